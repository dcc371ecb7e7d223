// feeds: the sources that give frames, for sources.js: a clip (whatever the
// browser plays; looped, with its sound), an animated picture (GIF, WebP, PNG
// through ImageDecoder) and the camera. Their frames go to the worker as they are
// (VideoFrame, with the rotation the browser reports; the worker turns them
// upright, as skewbit-render does), each with the keys pressed since the frame
// before, noted in the clip's take. A feed that can no longer give frames (a camera
// unplugged, a clip that breaks or is cut short) says so once and stops a running
// recording. Also a clip's transport: pause, one frame on, restart.
'use strict';
window.skewbitFeeds = (app, leave) => {
  const { engine } = app;
  // At most this many video frames on their way to the worker; a frame that comes
  // while they are is skipped (a busy machine), and the take counts it as missed.
  const kFramesInFlight = 2;

  const tooBig = (name, w, h) => `“${name}” is ${w} x ${h} pixels: more than this browser can hold.`;

  // A <video> element for a clip or the camera, in the page (some browsers only
  // present frames of attached videos) but not shown: the canvases show it.
  function newVideo() {
    const video = document.createElement('video');
    video.className = 'feed';
    video.playsInline = true;
    video.loop = true;
    document.getElementById('feeds').append(video);
    return video;
  }

  // A video source that can no longer give frames (a camera unplugged, a clip
  // whose data is broken): one message, the recording stopped (its download
  // plays), the last picture kept.
  function ended(s, text) {
    if (s.gone || s.ended) return;
    s.ended = true;
    if (s.stream) for (const track of s.stream.getTracks()) track.stop();
    if (s.video) s.video.pause();
    app.recorder.stop();
    app.showMessage(text);
    app.sourceChanged();
  }

  // Waits for a video's first frame, or its failure.
  function videoReady(video) {
    return new Promise((resolve, reject) => {
      video.addEventListener('loadeddata', resolve, { once: true });
      video.addEventListener('error', () => reject(new Error('cannot play')), { once: true });
    });
  }

  const clock = (t) => `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, '0')}`;

  // A source of frames: keys wait in s.keys for the next frame; stop() lets go
  // of its video, camera tracks or decoder.
  function videoSource(props) {
    const s = { w: 0, h: 0, lastIndex: -1, keys: [], inFlight: 0, ...props };
    s.press = (code, name) => {
      if (!s.ended) s.keys.push({ code, name });
    };
    s.stop = () => {
      if (s.decoder) {
        clearTimeout(s.timer);
        s.decoder.close();
        return;
      }
      s.video.pause();
      if (s.stream) for (const track of s.stream.getTracks()) track.stop();
      if (s.url) URL.revokeObjectURL(s.url);
      s.video.removeAttribute('src');
      s.video.srcObject = null;
      s.video.remove();
    };
    return s;
  }

  // A clip: played, looped, its sound on. Frames are numbered from the clip's
  // first frame by their media time (the frame length is the shortest step seen).
  async function openClip(blob, name, mine) {
    const video = newVideo();
    const url = URL.createObjectURL(blob);
    const s = videoSource({ kind: 'clip', name, video, url, take: app.take.newTake(name), frameLength: 0 });
    video.src = url;
    try {
      await videoReady(video);
    } catch (e) {
      s.gone = true;
      video.remove();
      URL.revokeObjectURL(url);
      throw new Error(`“${name}” is not a clip this browser can play.`);
    }
    if (mine !== app.generation) {
      video.remove();
      return URL.revokeObjectURL(url);
    }
    video.addEventListener('error', () => {
      const why = video.error && video.error.message ? ` (${video.error.message})` : '';
      ended(s, `“${name}” could not be decoded past ${clock(video.currentTime)}${why}; the last frame stays.`);
    });
    startVideoSource(s);
    video.play().catch(() => {
      // Sound before any click is refused by some browsers: play muted until one.
      video.muted = true;
      video.play().catch(() => {});
      app.showMessage('The clip plays muted until you click the page.');
      addEventListener('pointerdown', () => { video.muted = false; }, { once: true });
    });
  }

  async function openCamera(mine) {
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: false });
    } catch (e) {
      const why = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError') ? 'permission was refused'
                : e && (e.name === 'NotFoundError' || e.name === 'OverconstrainedError') ? 'there is none'
                : 'it could not be started';
      throw new Error(`The camera is not available: ${why}. The last picture stays.`);
    }
    if (mine !== app.generation) return stream.getTracks().forEach((t) => t.stop());
    const video = newVideo();
    video.muted = true;
    video.srcObject = stream;
    const s = videoSource({ kind: 'camera', name: 'camera', video, stream, take: null });
    try {
      await Promise.all([videoReady(video), video.play()]);
    } catch (e) {
      stream.getTracks().forEach((t) => t.stop());
      video.remove();
      throw new Error('The camera is not available: it could not be started. The last picture stays.');
    }
    if (mine !== app.generation) {
      stream.getTracks().forEach((t) => t.stop());
      return video.remove();
    }
    for (const track of stream.getVideoTracks()) {
      track.addEventListener('ended', () => ended(s, 'The camera stopped (unplugged, or taken by another program); the last picture stays.'));
    }
    startVideoSource(s);
  }

  // The new video source replaces the last one once its first frame is here.
  function startVideoSource(s) {
    leave();
    app.setSource(s);
    s.next = () => s.video.requestVideoFrameCallback((now, meta) => onVideoFrame(s, meta));
    s.next();
  }

  // An animated picture (GIF, WebP, PNG) through the browser's ImageDecoder: its
  // decoder when the file has more than one frame, else null (a photo).
  async function animation(blob) {
    if (typeof ImageDecoder === 'undefined' || !/^image\/(gif|webp|png|apng)$/.test(blob.type)) return null;
    let decoder;
    try {
      if (!(await ImageDecoder.isTypeSupported(blob.type))) return null;
      decoder = new ImageDecoder({ data: await blob.arrayBuffer(), type: blob.type });
      await decoder.tracks.ready;
      await decoder.completed;
      const track = decoder.tracks.selectedTrack;
      if (track && track.animated && track.frameCount > 1) return decoder;
    } catch (e) {}
    if (decoder) decoder.close();
    return null;
  }

  // An animated picture plays as a clip: frames numbered exactly, each shown for
  // its own duration, looped.
  function openAnimation(decoder, name) {
    const s = videoSource({ kind: 'clip', name, decoder, take: app.take.newTake(name), frameLength: 1, paused: false,
                            timer: 0, count: decoder.tracks.selectedTrack.frameCount });
    leave();
    app.setSource(s);
    showAnimationFrame(s, 0);
  }

  async function showAnimationFrame(s, i) {
    clearTimeout(s.timer);
    let image;
    try {
      ({ image } = await s.decoder.decode({ frameIndex: i }));
    } catch (e) {
      ended(s, `“${s.name}”: frame ${i} could not be decoded; the last frame stays.`);
      return;
    }
    if (s.gone) return image.close();
    const ms = (image.duration || 100000) / 1000;
    await sendFrame(s, image, () => i);
    if (!s.paused && !s.gone) s.timer = setTimeout(() => showAnimationFrame(s, (i + 1) % s.count), ms);
  }

  // One frame of a clip or the camera as the browser presents it.
  function onVideoFrame(s, meta) {
    if (s.gone || s.ended) return;
    s.next();
    if (s.pauseAfterFrame) {
      s.pauseAfterFrame = false;
      s.video.pause();
    }
    cutShort(s, meta.mediaTime);
    let frame;
    try {
      frame = new VideoFrame(s.video);
    } catch (e) {
      return;
    }
    sendFrame(s, frame, () => {
      if (s.lastIndex < 0) s.firstTime = meta.mediaTime;
      return frameIndex(s, meta.mediaTime);
    });
  }

  // An input frame of a stream to the worker, with the keys since the frame before
  // (noted in the take); resolves once it is painted. indexOf() gives its number,
  // once a restart (a new size, Restart take) has started the stream again.
  async function sendFrame(s, frame, indexOf) {
    if (s.inFlight >= kFramesInFlight) return frame.close();
    const swap = frame.rotation === 90 || frame.rotation === 270;
    const w = swap ? frame.visibleRect.height : frame.visibleRect.width;
    const h = swap ? frame.visibleRect.width : frame.visibleRect.height;
    const restart = !!(w !== s.w || h !== s.h || s.restart || (app.capture && app.capture.restart));
    if (restart) {
      s.w = w;
      s.h = h;
      s.restart = false;
      s.lastIndex = -1;
      if (s.take) s.take = app.take.newTake(s.name);
      if (app.capture) {
        app.capture.restart = false;
        app.capture.started = true;
      }
    }
    const index = indexOf();
    if (s.take) {
      if (index <= s.lastIndex) s.take.ended = true;  // looped (or sought back): the take is its first play
      else if (index > s.lastIndex + 1) s.take.missed += index - s.lastIndex - 1;
    }
    s.lastIndex = index;
    const keys = s.keys;
    s.keys = [];
    if (s.take && !s.take.ended) for (const { name } of keys) s.take.keys.push({ frame: index, key: name });
    const capture = app.capture && app.capture.started && app.capture.left > 0;
    if (capture) app.capture.left--;
    s.inFlight++;
    let reply;
    try {
      reply = await engine.ask('frame', { frame, w, h, index, restart, capture, keys: keys.map((k) => k.code) }, [frame]);
    } catch (e) {
      // The worker could not take the frame (its pixels gone with a source the
      // browser dropped): the source ends here, with the reason.
      ended(s, `“${s.name}”: frame ${index} could not be glitched (${e.message}); the last picture stays.`);
      return;
    } finally {
      s.inFlight--;
    }
    if (s.gone) return;
    if (reply.why) {
      if (reply.why === 'webgl') {
        await engine.use2d();
        s.restart = true;
        return;
      }
      ended(s, tooBig(s.name, w, h));
      return;
    }
    app.framePainted(reply, keys.map((k) => k.name));
    app.showTake(s);
  }

  // A clip that loops well before the end its header gives was cut short (the
  // browser plays what there is, and loops, without a word): said once, and a
  // running recording stops there, with one play of what there is.
  function cutShort(s, mediaTime) {
    const v = s.video;
    if (s.kind !== 'clip' || s.toldShort || s.restart || s.lastTime === undefined || mediaTime >= s.lastTime) return;
    if (!Number.isFinite(v.duration) || s.lastTime + Math.max(0.25, 2 * (s.frameLength || 0)) >= v.duration) return;
    s.toldShort = true;
    app.recorder.stop();
    app.showMessage(`“${s.name}” is cut short: it ends at ${clock(s.lastTime)} of its ${clock(v.duration)}; ` +
                    'what there is goes on playing.');
  }

  function frameIndex(s, mediaTime) {
    const t = mediaTime - s.firstTime;
    if (s.lastTime !== undefined && mediaTime > s.lastTime) {
      const step = mediaTime - s.lastTime;
      if (!s.frameLength || step < s.frameLength) s.frameLength = step;
    }
    s.lastTime = mediaTime;
    if (s.kind === 'camera') return s.lastIndex + 1;
    return s.frameLength ? Math.round(t / s.frameLength) : 0;
  }

  // ---- A clip's transport: pause, one frame on, back to the first frame as a new take

  function pause() {
    const s = app.source;
    if (!s || s.kind !== 'clip' || s.ended) return;
    if (s.decoder) {
      s.paused = !s.paused;
      if (s.paused) clearTimeout(s.timer);
      else showAnimationFrame(s, (s.lastIndex + 1) % s.count);
      return;
    }
    if (s.video.paused) s.video.play().catch(() => {});
    else s.video.pause();
  }

  function step() {
    const s = app.source;
    if (!s || s.kind !== 'clip' || s.ended) return;
    if (s.decoder) {
      s.paused = true;
      showAnimationFrame(s, (s.lastIndex + 1) % s.count);
      return;
    }
    const v = s.video;
    if (!s.frameLength) {
      // No frame length known yet: play up to the next frame.
      s.pauseAfterFrame = true;
      v.play().catch(() => {});
      return;
    }
    v.pause();
    // The middle of the next frame, so rounding cannot land on this one again.
    v.currentTime = s.firstTime + (s.lastIndex + 1.5) * s.frameLength;
  }

  function restart() {
    const s = app.source;
    if (!s || s.kind !== 'clip' || s.ended) return;
    s.restart = true;
    if (s.decoder) showAnimationFrame(s, 0);
    else s.video.currentTime = 0;
  }

  const paused = (s) => !!(s && (s.video ? s.video.paused : s.paused));

  return { openClip, openCamera, animation, openAnimation, pause, step, restart, paused };
};
