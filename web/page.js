// page: Skewbit's page. Sources: a photo (file chooser, drop, or the bundled
// photograph), a clip (whatever the browser plays; it loops with its sound) or the
// camera. Each source is one stream with one frame history in the WebAssembly
// module: frame i is the pass over input frame i. A photo is glitched when it
// opens and after each key (an idle pass would give the same pixels), each queued
// key followed by its own pass, as skewbit-render --keys; a clip or camera
// frame gets the keys pressed since the last frame, then its pass, as --keys-at.
'use strict';
(() => {
  // The picture limits of the window's loader: at most 16384 x 16384 pixels, and
  // the RGB byte count must fit a 32-bit int.
  const kMaxPixels = 268435456;
  const kMaxBytes = 2147483647;
  // The window's key codes (arrows as GLUT's special keys, letters as themselves).
  const kKeyCodes = { left: 356, up: 357, right: 358, down: 359, a: 97, z: 122 };
  const kKeyNames = { ArrowLeft: 'left', ArrowUp: 'up', ArrowRight: 'right', ArrowDown: 'down', a: 'a', z: 'z' };
  // A photo's frame applies queued keys (each with its pass) for at most this long.
  const kKeyBudgetMs = 25;
  // Touch buttons repeat like a held key.
  const kRepeatDelayMs = 400;
  const kRepeatEveryMs = 60;
  // Decoded pixels are handed over in strips of about this many pixels, with the
  // page's events and painting let through between strips (about 40 ms each).
  const kStripPixels = 1 << 22;

  const $ = (id) => document.getElementById(id);
  const original = $('original');
  const originalCtx = original.getContext('2d', { willReadFrequently: true });
  const message = $('message');
  const status = $('status');
  const painter = window.skewbitPainter($('skewbit'), new URLSearchParams(location.search).get('paint'));

  let mod = null;        // the WebAssembly module, once ready
  let source = null;     // { kind: 'photo' | 'clip' | 'camera', name, w, h, ... } being glitched
  let queue = [];        // keys waiting for their pass
  let generation = 0;    // the newest source asked for; an older one finishing late is dropped
  let frames = 0;        // frames painted for the current stream
  let changed = false;   // a key or a new photo since the last frame
  let capture = null;    // tests: { left, restart, frames: [] } the next frames read back

  const ready = createSkewbit().then((m) => { mod = m; });

  function showMessage(text) {
    message.textContent = text;
    message.hidden = !text;
  }

  // ---- Photos

  // Width and height from the picture's header: the <img> element knows them
  // before (and without) decoding every pixel.
  function pictureSize(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ img, w: img.naturalWidth, h: img.naturalHeight });
      img.onerror = () => reject(new Error('not a picture'));
      img.src = url;
    });
  }

  // The decoded pixels as the file holds them, turned upright by the photo's
  // orientation tag (as skewbit-render does): no colour conversion, alpha not
  // multiplied in. Formats createImageBitmap does not take (SVG) come from <img>.
  async function decoded(blob, img) {
    try {
      return await createImageBitmap(blob, { imageOrientation: 'from-image', colorSpaceConversion: 'none',
                                             premultiplyAlpha: 'none' });
    } catch (e) {
      return img;
    }
  }

  // skewbit-render's header-first damage checks, on the file's bytes: its refusal
  // text, or '' (before the browser spends time on a header that lies).
  async function damage(blob) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (!bytes.length) return '';
    const at = mod._malloc(bytes.length) >>> 0;
    if (!at) return '';
    try {
      mod.HEAPU8.set(bytes, at);
      const why = mod._skewbitPictureDamage(at, bytes.length) >>> 0;
      return why ? mod.UTF8ToString(why) : '';
    } finally {
      mod._free(at);
    }
  }

  async function openPhoto(blob, name, mine) {
    const url = URL.createObjectURL(blob);
    try {
      const why = await damage(blob);
      if (mine !== generation) return;
      if (why) throw new Error(`${name}: ${why}`);
      let size;
      try {
        size = await pictureSize(url);
      } catch (e) {
        throw new Error(`“${name}” is not a picture this browser can read.`);
      }
      const { img, w, h } = size;
      if (mine !== generation) return;
      if (!w || !h) throw new Error(`“${name}” has no size of its own in pixels.`);
      if (w * h > kMaxPixels || w * h * 3 > kMaxBytes) {
        throw new Error(`“${name}” is ${w} x ${h} pixels: larger than Skewbit takes ` +
                        '(at most 268,435,456 pixels, as 16384 x 16384).');
      }
      const picture = await decoded(blob, img);
      if (mine !== generation) return;
      // The decoded size is the one drawn (the header's, turned upright).
      const dw = picture.naturalWidth || picture.width;
      const dh = picture.naturalHeight || picture.height;
      if (dw * dh !== w * h) throw new Error(`“${name}” could not be decoded.`);
      await loadPhoto(picture, dw, dh, name, mine);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Sizes both canvases and starts a stream of w x h frames in the module: the
  // address its RGBA input frames are written to.
  function beginStream(w, h, name) {
    const tooBig = new Error(`“${name}” is ${w} x ${h} pixels: more than this browser can hold.`);
    original.width = w;
    original.height = h;
    if (original.width !== w || original.height !== h || !painter.resize(w, h)) {
      mod._skewbitBegin(0, 0);
      throw tooBig;
    }
    originalCtx.imageSmoothingEnabled = false;
    const rgba = mod._skewbitBegin(w, h) >>> 0;
    if (!rgba) throw tooBig;
    queue = [];
    frames = 0;
    return rgba;
  }

  // Draws the decoded photo on the "untouched" canvas, and moves its pixels into
  // the module as the packed RGB input of a new stream.
  async function loadPhoto(picture, w, h, name, mine) {
    // The last source ends here: the module holds one stream.
    leaveSource(source);
    source = null;
    try {
      const rgba = beginStream(w, h, name);
      originalCtx.clearRect(0, 0, w, h);
      // Strip by strip: drawn (a decode may be deferred to the draw), read, packed.
      const rows = Math.max(1, Math.floor(kStripPixels / w));
      for (let y = 0; y < h; y += rows) {
        const n = Math.min(rows, h - y);
        originalCtx.drawImage(picture, 0, y, w, n, 0, y, w, n);
        mod.HEAPU8.set(originalCtx.getImageData(0, y, w, n).data, rgba + y * w * 4);
        mod._skewbitTakeRows(y, n);
        if (y + n < h) {
          status.textContent = `opening “${name}”: ${Math.floor((100 * (y + n)) / h)}%`;
          await nextTask();
          if (mine !== generation) return;
        }
      }
    } catch (e) {
      original.width = original.height = 0;
      painter.resize(0, 0);
      if (mine === generation) mod._skewbitBegin(0, 0);
      throw new Error(`“${name}” is ${w} x ${h} pixels: more than this browser can hold.`);
    } finally {
      status.textContent = '';
      if (picture.close) picture.close();
    }
    source = { kind: 'photo', name, w, h };
    changed = true;
    sourceChanged();
  }

  // One animation frame of a photo: each waiting key is applied and followed by
  // its pass (as many as fit the budget); with none waiting, one pass. Then paint.
  function tick() {
    requestAnimationFrame(tick);
    if (!source || source.kind !== 'photo') return;
    const start = performance.now();
    // With no key and no new photo the pass would give the same pixels again (the
    // pixels it blanks keep what the last pass left), so the frame stays as it is.
    if (!queue.length && !changed) {
      frames++;
      return;
    }
    do {
      if (queue.length) mod._skewbitPress(kKeyCodes[queue.shift()]);
      mod._skewbitFrame();
    } while (queue.length && performance.now() - start < kKeyBudgetMs);
    painter.paint(mod, source.w, source.h);
    showValues();
    frames++;
    changed = false;
  }
  requestAnimationFrame(tick);

  // ---- Clips and the camera

  // A <video> element for a clip or the camera, in the page (some browsers only
  // present frames of attached videos) but not shown: the canvases show it.
  function newVideo() {
    const video = document.createElement('video');
    video.className = 'feed';
    video.playsInline = true;
    video.loop = true;
    $('feeds').append(video);
    return video;
  }

  function leaveSource(s) {
    if (!s) return;
    s.gone = true;
    if (s.decoder) {
      clearTimeout(s.timer);
      s.decoder.close();
      return;
    }
    if (!s.video) return;
    s.video.pause();
    if (s.stream) for (const track of s.stream.getTracks()) track.stop();
    if (s.url) URL.revokeObjectURL(s.url);
    s.video.removeAttribute('src');
    s.video.srcObject = null;
    s.video.remove();
  }

  // Waits for a video's first frame, or its failure.
  function videoReady(video) {
    return new Promise((resolve, reject) => {
      video.addEventListener('loadeddata', resolve, { once: true });
      video.addEventListener('error', () => reject(new Error('cannot play')), { once: true });
    });
  }

  // A clip: played, looped, its sound on. Frames are numbered from the clip's
  // first frame by their media time (the frame length is the shortest step seen).
  async function openClip(blob, name, mine) {
    const video = newVideo();
    const url = URL.createObjectURL(blob);
    const s = { kind: 'clip', name, video, url, w: 0, h: 0, take: newTake(name), frameLength: 0 };
    video.src = url;
    try {
      await videoReady(video);
    } catch (e) {
      leaveSource(s);
      throw new Error(`“${name}” is not a clip this browser can play.`);
    }
    if (mine !== generation) return leaveSource(s);
    startVideoSource(s);
    video.play().catch(() => {
      // Sound before any click is refused by some browsers: play muted until one.
      video.muted = true;
      video.play().catch(() => {});
      showMessage('The clip plays muted until you click the page.');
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
    if (mine !== generation) return stream.getTracks().forEach((t) => t.stop());
    const video = newVideo();
    video.muted = true;
    video.srcObject = stream;
    const s = { kind: 'camera', name: 'camera', video, stream, w: 0, h: 0, take: null };
    try {
      await Promise.all([videoReady(video), video.play()]);
    } catch (e) {
      leaveSource(s);
      throw new Error('The camera is not available: it could not be started. The last picture stays.');
    }
    if (mine !== generation) return leaveSource(s);
    startVideoSource(s);
  }

  // The new video source replaces the last one once its first frame is here.
  function startVideoSource(s) {
    leaveSource(source);
    source = s;
    s.next = () => s.video.requestVideoFrameCallback((now, meta) => onVideoFrame(s, meta));
    s.next();
    sourceChanged();
  }

  // Starts a new stream for a source's frame when its size changed (a turned
  // phone) or a restart was asked for. False when the size is refused.
  function streamFor(s, w, h) {
    if (w === s.w && h === s.h && !s.restart && !(capture && capture.restart)) return true;
    try {
      s.rgba = beginStream(w, h, s.name);
    } catch (e) {
      showMessage(e.message);
      return false;
    }
    s.w = w;
    s.h = h;
    s.restart = false;
    if (capture) {
      capture.restart = false;
      capture.started = true;
    }
    s.lastIndex = -1;
    if (s.take) s.take = newTake(s.name);
    showMessage('');
    return true;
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
    const s = { kind: 'clip', name, decoder, w: 0, h: 0, take: newTake(name), frameLength: 1, lastIndex: -1,
                paused: false, timer: 0, count: decoder.tracks.selectedTrack.frameCount };
    leaveSource(source);
    source = s;
    sourceChanged();
    showAnimationFrame(s, 0);
  }

  async function showAnimationFrame(s, i) {
    clearTimeout(s.timer);
    let image;
    try {
      ({ image } = await s.decoder.decode({ frameIndex: i }));
    } catch (e) {
      if (!s.gone) showMessage(`“${s.name}”: frame ${i} could not be decoded.`);
      return;
    }
    if (s.gone) return image.close();
    const w = image.displayWidth;
    const h = image.displayHeight;
    if (streamFor(s, w, h)) glitchFrame(s, image, w, h, i);
    const ms = (image.duration || 100000) / 1000;
    image.close();
    if (!s.paused) s.timer = setTimeout(() => showAnimationFrame(s, (i + 1) % s.count), ms);
  }

  // One input frame of a clip or the camera: drawn on the "untouched" canvas, read
  // into the module, the keys since the last frame applied, one pass, painted.
  function onVideoFrame(s, meta) {
    if (s.gone) return;
    s.next();
    if (s.pauseAfterFrame) {
      s.pauseAfterFrame = false;
      s.video.pause();
    }
    const w = s.video.videoWidth;
    const h = s.video.videoHeight;
    let frame = null;
    if (!s.noCopy) {
      try {
        frame = new VideoFrame(s.video);
      } catch (e) {
        s.noCopy = true;
      }
    }
    // Frames are glitched in the order they came, each once its pixels are in.
    s.work = (s.work || Promise.resolve()).then(async () => {
      if (s.gone || !streamFor(s, w, h)) return frame && frame.close();
      if (s.lastIndex < 0) s.firstTime = meta.mediaTime;
      const index = frameIndex(s, meta.mediaTime);
      if (frame) {
        // The frame's pixels as RGBA straight into the module (no canvas read-back,
        // which took 11 ms for 1080p); the untouched canvas shows those pixels.
        try {
          await frame.copyTo(new Uint8Array(mod.HEAPU8.buffer, s.rgba, w * h * 4), { format: 'RGBA' });
        } catch (e) {
          s.noCopy = true;
        }
        frame.close();
      }
      if (s.gone || s.w !== w || s.h !== h) return;
      glitchFrame(s, s.noCopy ? s.video : null, w, h, index);
    });
  }

  // Input frame `index` of a stream: drawn from `picture` and read into the module
  // (null: its RGBA pixels are there already, and are drawn from there), the keys
  // since the last frame applied and noted in the take, one pass, painted.
  function glitchFrame(s, picture, w, h, index) {
    if (s.take) {
      if (index <= s.lastIndex) s.take.ended = true;  // looped (or sought back): the take is its first play
      else if (index > s.lastIndex + 1) s.take.missed += index - s.lastIndex - 1;
    }
    s.lastIndex = index;
    if (picture) {
      originalCtx.drawImage(picture, 0, 0, w, h);
      mod.HEAPU8.set(originalCtx.getImageData(0, 0, w, h).data, s.rgba);
    } else {
      // Already in the module (before the pass's RGBA copy takes its place).
      originalCtx.putImageData(new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, s.rgba, w * h * 4), w, h), 0, 0);
    }
    mod._skewbitTakeRows(0, h);
    const keys = queue;
    queue = [];
    for (const key of keys) mod._skewbitPress(kKeyCodes[key]);
    if (s.take && !s.take.ended) for (const key of keys) s.take.keys.push({ frame: index, key });
    mod._skewbitFrame();
    painter.paint(mod, w, h);
    showValues();
    frames++;
    if (capture && capture.started && capture.left > 0) captureFrame(w, h, keys, index);
    showTake(s);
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

  // ---- The take: key presses by the clip frame they landed before

  const { newTake, renderCommand } = window.skewbitTake;

  function showTake(s) {
    const command = $('command');
    command.hidden = !s || !s.take;
    if (!s || !s.take) return;
    $('take').textContent = s.take.ended ? 'take: the first play (the clip has looped since)'
                          : s.take.missed ? `take: ${s.take.missed} frames were missed: the command may differ`
                          : `take: frame ${s.lastIndex}`;
  }

  // ---- Controls

  function showValues() {
    $('offset').textContent = mod._skewbitOffset();
    $('interval').textContent = mod._skewbitInterval();
    $('paint').textContent = mod._skewbitPaint();
  }

  // A new source is live: controls that depend on its kind follow.
  function sourceChanged() {
    showMessage('');
    $('save').disabled = false;
    $('record').disabled = false;
    const clip = source && source.kind === 'clip';
    for (const id of ['pause', 'step', 'restart']) $(id).hidden = !clip;
    $('pause').textContent = '❚❚ Pause';
    showTake(source);
  }

  function press(name) {
    if (source) queue.push(name);
  }

  // Opens a file as a photo, or as a clip when it is a video (or the browser's
  // picture decoder cannot read it but its video player can).
  async function openFile(file) {
    const mine = ++generation;
    await ready;
    try {
      if (/^video\//.test(file.type)) return await openClip(file, file.name, mine);
      const decoder = await animation(file);
      if (mine !== generation) return decoder && decoder.close();
      if (decoder) openAnimation(decoder, file.name);
      else await openPhoto(file, file.name, mine);
    } catch (e) {
      if (mine === generation) showMessage(e.message);
    }
  }

  // The window's keys; a held key repeats as the browser repeats keydown. Letters
  // count only unshifted, as in the window, and shortcuts are left to the browser.
  addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const name = kKeyNames[e.key];
    if (!name) return;
    e.preventDefault();
    press(name);
  });

  // On-screen keys: a press on touch or mouse repeats while held; Enter or Space on
  // a focused button presses once.
  for (const button of document.querySelectorAll('#pads button')) {
    const name = button.dataset.key;
    let delay = 0;
    let repeat = 0;
    const stop = () => {
      clearTimeout(delay);
      clearInterval(repeat);
      delay = repeat = 0;
    };
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      stop();
      press(name);
      delay = setTimeout(() => { repeat = setInterval(() => press(name), kRepeatEveryMs); }, kRepeatDelayMs);
    });
    for (const end of ['pointerup', 'pointercancel', 'pointerleave']) button.addEventListener(end, stop);
    button.addEventListener('click', (e) => { if (e.detail === 0) press(name); });
    button.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  $('file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    if (file) openFile(file);
    e.target.value = '';
  });

  addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer.files[0];
    if (file) openFile(file);
  });

  $('camera').addEventListener('click', async () => {
    const mine = ++generation;
    await ready;
    try {
      await openCamera(mine);
    } catch (e) {
      if (mine === generation) showMessage(e.message);
    }
  });

  // A clip's transport: pause, one frame on, back to the first frame as a new take.
  $('pause').addEventListener('click', () => {
    if (!source || source.kind !== 'clip') return;
    if (source.decoder) {
      source.paused = !source.paused;
      if (source.paused) clearTimeout(source.timer);
      else showAnimationFrame(source, (source.lastIndex + 1) % source.count);
      $('pause').textContent = source.paused ? '▶ Play' : '❚❚ Pause';
      return;
    }
    const v = source.video;
    if (v.paused) v.play().catch(() => {});
    else v.pause();
    $('pause').textContent = v.paused ? '▶ Play' : '❚❚ Pause';
  });
  $('step').addEventListener('click', () => {
    if (!source || source.kind !== 'clip') return;
    $('pause').textContent = '▶ Play';
    if (source.decoder) {
      source.paused = true;
      showAnimationFrame(source, (source.lastIndex + 1) % source.count);
      return;
    }
    const v = source.video;
    if (!source.frameLength) {
      // No frame length known yet: play up to the next frame.
      source.pauseAfterFrame = true;
      v.play().catch(() => {});
      return;
    }
    v.pause();
    // The middle of the next frame, so rounding cannot land on this one again.
    v.currentTime = source.firstTime + (source.lastIndex + 1.5) * source.frameLength;
  });
  $('restart').addEventListener('click', () => {
    if (!source || source.kind !== 'clip') return;
    source.restart = true;
    if (source.decoder) showAnimationFrame(source, 0);
    else source.video.currentTime = 0;
  });

  $('copy').addEventListener('click', async () => {
    if (!source || !source.take) return;
    const text = renderCommand(source.take);
    $('command-text').value = text;
    try {
      await navigator.clipboard.writeText(text);
      status.textContent = 'render command copied';
    } catch (e) {
      $('command-text').select();
      status.textContent = 'select the command and copy it';
    }
  });

  const recorder = window.skewbitRecorder({
    button: $('record'),
    canvas: () => painter.canvas,
    audioTracks: () => {
      if (!source || source.kind !== 'clip' || !source.video.captureStream) return [];
      return source.video.captureStream().getAudioTracks();
    },
    showMessage,
  });

  // Save PNG: the glitched frame as shown, named after the source.
  $('save').addEventListener('click', () => {
    if (!source) return;
    const name = source.name.replace(/\.[^.]*$/, '') + '-skewbit.png';
    painter.canvas.toBlob((blob) => {
      if (!blob) {
        showMessage('The glitched copy could not be made into a PNG (not enough memory?).');
        return;
      }
      window.skewbitDownload(blob, name);
    }, 'image/png');
  });

  // The bundled photograph, when no photo is given.
  function bundledPhoto() {
    const [head, data] = window.skewbitBundledPhoto.split(',');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return new File([bytes], 'original.jpg', { type: head.slice(5).split(';')[0] });
  }
  openFile(bundledPhoto());

  // ---- What the tests and the benchmark read

  function captureFrame(w, h, keys, index) {
    const copy = (ptr) => new Uint8Array(mod.HEAPU8.buffer, ptr, w * h * 3).slice();
    capture.frames.push({ w, h, keys, index, input: copy(mod._skewbitInputRgb() >>> 0),
                          output: copy(mod._skewbitShownRgb() >>> 0) });
    capture.left--;
  }

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  window.skewbit = {
    state: () => ({
      ready: !!mod,
      source: source && source.kind,
      photo: source && source.name,
      width: source ? source.w : 0,
      height: source ? source.h : 0,
      pending: queue.length,
      frames,
      frameLength: source && source.frameLength,
      frameIndex: source && source.lastIndex,
      missed: source && source.take ? source.take.missed : 0,
      paused: !!(source && (source.video ? source.video.paused : source.paused)),
      painter: painter.kind,
      recording: recorder.recording(),
      message: message.hidden ? '' : message.textContent,
    }),
    timePasses: (count) => (source ? mod._skewbitTimePasses(count) : 0),
    // Times `count` paints of the shown frame (upload and draw), in milliseconds.
    timePaints: (count) => {
      if (!source || count <= 0) return 0;
      const start = performance.now();
      for (let i = 0; i < count; ++i) painter.paint(mod, source.w, source.h);
      painter.finish();
      return (performance.now() - start) / count;
    },
    // Reads back the first `count` frames of the next stream of a clip or the
    // camera (input and glitched RGB, the keys applied before each); with restart,
    // the next frame starts that stream.
    capture: (count, restart) => { capture = { left: count, restart, frames: [] }; },
    captured: () => (capture ? capture.frames.length : 0),
    capturedFrame: (i) => {
      const f = capture.frames[i];
      return { w: f.w, h: f.h, keys: f.keys, index: f.index, input: toBase64(f.input), output: toBase64(f.output) };
    },
  };
})();
