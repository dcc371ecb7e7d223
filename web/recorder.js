// recorder: #record. Records the glitched canvas (and the source's sound, when it
// has any) with MediaRecorder, WebM where the browser records it, else MP4; the
// second press stops and downloads the take as skewbit-YYYY-MM-DD-HHMMSS.webm/.mp4.
// Also the page's one download helper (Save PNG uses it too).
'use strict';
window.skewbitDownload = (blob, name) => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
};

window.skewbitRecorder = ({ button, canvas, audioTracks, showMessage }) => {
  const kTypes = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm',
                  'video/mp4;codecs=avc1,mp4a.40.2', 'video/mp4'];
  let recorder = null;
  let started = 0;
  let clock = 0;
  const label = button.textContent;

  const two = (n) => String(n).padStart(2, '0');
  function datedName(type) {
    const d = new Date();
    return `skewbit-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-` +
           `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.${type.startsWith('video/mp4') ? 'mp4' : 'webm'}`;
  }

  function showTime() {
    const s = Math.floor((performance.now() - started) / 1000);
    button.textContent = `■ Stop ${Math.floor(s / 60)}:${two(s % 60)}`;
  }

  function start() {
    if (typeof MediaRecorder === 'undefined') {
      showMessage('This browser cannot record (no MediaRecorder).');
      return;
    }
    const type = kTypes.find((t) => MediaRecorder.isTypeSupported(t));
    const stream = canvas().captureStream();
    for (const track of audioTracks()) stream.addTrack(track);
    const chunks = [];
    try {
      recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
    } catch (e) {
      showMessage(`This browser cannot record this: ${e.message}`);
      return;
    }
    const mime = recorder.mimeType || type || 'video/webm';
    recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
    recorder.onstop = () => {
      for (const track of stream.getVideoTracks()) track.stop();
      window.skewbitDownload(new Blob(chunks, { type: mime }), datedName(mime));
    };
    recorder.start(1000);
    started = performance.now();
    button.classList.add('recording');
    button.setAttribute('aria-pressed', 'true');
    showTime();
    clock = setInterval(showTime, 250);
  }

  function stop() {
    clearInterval(clock);
    recorder.stop();
    recorder = null;
    button.classList.remove('recording');
    button.setAttribute('aria-pressed', 'false');
    button.textContent = label;
  }

  button.addEventListener('click', () => (recorder ? stop() : start()));
  return { recording: () => !!recorder, seconds: () => (recorder ? (performance.now() - started) / 1000 : 0) };
};
