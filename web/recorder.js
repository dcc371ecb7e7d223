// recorder: the take's outputs. "Record" records the glitched canvas (and the
// source's sound, when it has any) with MediaRecorder: MP4 where the browser
// records it (what phones' photo apps and most sites want), else WebM, whose
// duration the browser leaves out and which is written in here; the second press,
// or a source that ends, stops and downloads skewbit-YYYY-MM-DD-HHMMSS.mp4/.webm.
// "Save PNG" downloads the current glitched frame with the photo's ICC profile.
// `?record=webm` asks for WebM where both are there.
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

// WebM as MediaRecorder writes it, with the Segment's Info given a Duration (in
// the ticks of its TimecodeScale, milliseconds by default). Only the first element sizes are
// read; a file laid out otherwise (a SeekHead, whose offsets would move) is left
// as it is.
window.skewbitWebmWithDuration = async (blob, ms) => {
  const b = new Uint8Array(await blob.arrayBuffer());
  // An EBML element's id (its marker bits kept) and its size, at `at`.
  const vint = (at, keepMarker) => {
    const first = b[at];
    let width = 1;
    while (width <= 8 && !(first & (0x80 >> (width - 1)))) width++;
    if (width > 8 || at + width > b.length) return null;
    let value = keepMarker ? first : first & (0xff >> width);
    let unknown = value === (0xff >> width);
    for (let i = 1; i < width; ++i) {
      value = value * 256 + b[at + i];
      unknown = unknown && b[at + i] === 0xff;
    }
    return { value, width, unknown };
  };
  const element = (at) => {
    const id = vint(at, true);
    const size = id && vint(at + id.width, false);
    return id && size ? { id: id.value, at, head: id.width + size.width, size } : null;
  };
  const ebml = element(0);
  if (!ebml || ebml.id !== 0x1a45dfa3) return blob;
  const segment = element(ebml.head + ebml.size.value);
  if (!segment || segment.id !== 0x18538067) return blob;
  for (let at = segment.at + segment.head; at < b.length;) {
    const e = element(at);
    if (!e || e.size.unknown || e.id === 0x114d9b74 || e.id === 0x1f43b675) return blob;  // SeekHead, Cluster
    if (e.id === 0x1549a966) {  // Info
      const end = at + e.head + e.size.value;
      let scale = 1000000;  // nanoseconds a tick, unless TimecodeScale says otherwise
      for (let c = at + e.head; c < end;) {
        const child = element(c);
        if (!child) return blob;
        if (child.id === 0x4489) return blob;  // a Duration already
        if (child.id === 0x2ad7b1 && child.size.value <= 6) {
          scale = 0;
          for (let i = 0; i < child.size.value; ++i) scale = scale * 256 + b[c + child.head + i];
          if (!scale) return blob;
        }
        c += child.head + child.size.value;
      }
      const duration = new Uint8Array(11);
      duration.set([0x44, 0x89, 0x88]);
      new DataView(duration.buffer).setFloat64(3, (ms * 1000000) / scale);
      const size = e.size.value + duration.length;
      const sizeWidth = e.size.width;
      if (size >= 2 ** (7 * sizeWidth) - 1) return blob;
      const head = b.slice(at, at + e.head);
      for (let i = 0, v = size; i < sizeWidth; ++i, v = Math.floor(v / 256)) head[e.head - 1 - i] = v & 0xff;
      head[e.head - sizeWidth] |= 0x80 >> (sizeWidth - 1);
      // The Segment's own size grows too, unless it is left unknown (as when live).
      const before = b.slice(0, at);
      if (!segment.size.unknown) {
        let v = segment.size.value + duration.length;
        const w = segment.size.width;
        const o = segment.at + segment.head - w;
        for (let i = w - 1; i >= 0; --i, v = Math.floor(v / 256)) before[o + i] = v & 0xff;
        before[o] |= 0x80 >> (w - 1);
      }
      return new Blob([before, head, b.subarray(at + e.head, end), duration, b.subarray(end)], { type: blob.type });
    }
    at += e.head + e.size.value;
  }
  return blob;
};

window.skewbitRecorder = ({ button, canvas, audioTracks, showMessage }) => {
  const want = new URLSearchParams(location.search).get('record');
  const kMp4 = ['video/mp4;codecs=avc1', 'video/mp4'];
  const kMp4Sound = ['video/mp4;codecs=avc1,opus', 'video/mp4;codecs=avc1,mp4a.40.2', 'video/mp4'];
  const kWebm = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];
  const kWebmSound = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'];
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
    const stream = canvas().captureStream();
    const sound = audioTracks();
    for (const track of sound) stream.addTrack(track);
    const [mp4, webm] = sound.length ? [kMp4Sound, kWebmSound] : [kMp4, kWebm];
    const type = (want === 'webm' ? [...webm, ...mp4] : [...mp4, ...webm]).find((t) => MediaRecorder.isTypeSupported(t));
    const chunks = [];
    let rec;
    try {
      rec = new MediaRecorder(stream, type ? { mimeType: type } : {});
    } catch (e) {
      showMessage(`This browser cannot record this: ${e.message}`);
      return;
    }
    const mime = rec.mimeType || type || 'video/webm';
    rec.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
    rec.onstop = async () => {
      const ms = performance.now() - rec.startedAt;
      for (const track of stream.getVideoTracks()) track.stop();
      let blob = new Blob(chunks, { type: mime });
      if (!mime.startsWith('video/mp4')) blob = await window.skewbitWebmWithDuration(blob, ms);
      window.skewbitDownload(blob, datedName(mime));
    };
    rec.start(1000);
    rec.startedAt = performance.now();
    recorder = rec;
    started = rec.startedAt;
    button.classList.add('recording');
    button.setAttribute('aria-pressed', 'true');
    showTime();
    clock = setInterval(showTime, 250);
  }

  // Stops a running recording and downloads it; nothing when none runs.
  function stop() {
    if (!recorder) return;
    clearInterval(clock);
    recorder.stop();
    recorder = null;
    button.classList.remove('recording');
    button.setAttribute('aria-pressed', 'false');
    button.textContent = label;
  }

  button.addEventListener('click', () => (recorder ? stop() : start()));
  return { stop, recording: () => !!recorder, seconds: () => (recorder ? (performance.now() - started) / 1000 : 0) };
};
