// page: Skewbit's page. Decodes a photo in the browser (file chooser, drop, or the
// bundled photograph), hands its RGB pixels to the WebAssembly glitch pass and
// paints the glitched copy every animation frame (photos too big for that: after
// each key and once a second). Keys are queued and each one is followed by its own
// pass, so the frame history matches skewbit-render --keys for the same presses.
'use strict';
(() => {
  // The picture limits of the window's loader: at most 16384 x 16384 pixels, and
  // the RGB byte count must fit a 32-bit int.
  const kMaxPixels = 268435456;
  const kMaxBytes = 2147483647;
  // The window's key codes (arrows as GLUT's special keys, letters as themselves).
  const kKeyCodes = { left: 356, up: 357, right: 358, down: 359, a: 97, z: 122 };
  const kKeyNames = { ArrowLeft: 'left', ArrowUp: 'up', ArrowRight: 'right', ArrowDown: 'down', a: 'a', z: 'z' };
  // A frame applies queued keys (each with its pass) for at most this long.
  const kKeyBudgetMs = 25;
  // Touch buttons repeat like a held key.
  const kRepeatDelayMs = 400;
  const kRepeatEveryMs = 60;
  // Decoded pixels are handed over in strips of about this many pixels, with the
  // page's events and painting let through between strips (about 40 ms each).
  const kStripPixels = 1 << 22;
  // A frame whose pass and paint take longer than this is too slow to repeat
  // when nothing changed: such photos are recomputed after a key and otherwise
  // once a second (an idle pass gives the same pixels), so a huge photo does not
  // hog the tab, and a frame that was slow only once is soon measured again.
  const kSlowFrameMs = 50;
  const kSlowIdleEveryMs = 1000;

  const $ = (id) => document.getElementById(id);
  const original = $('original');
  const glitched = $('skewbit');
  const glitchedCtx = glitched.getContext('2d');
  const message = $('message');
  const status = $('status');

  let mod = null;        // the WebAssembly module, once ready
  let photo = null;      // { name, w, h } of the photo being glitched
  let frame = null;      // ImageData over the module's RGBA output
  let queue = [];        // keys waiting for their pass
  let generation = 0;    // the newest load; an older one finishing late is dropped
  let frames = 0;        // frames painted for the current photo
  let frameMs = 0;       // what the last frame's passes and paint took
  let frameAt = 0;       // when it ran
  let changed = false;   // a key or a new photo since the last frame

  const ready = createSkewbit().then((m) => { mod = m; });

  function showMessage(text) {
    message.textContent = text;
    message.hidden = !text;
  }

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

  // The decoded pixels as the file holds them: no colour conversion, alpha not
  // multiplied in. Formats createImageBitmap does not take (SVG) come from <img>.
  async function decoded(blob, img) {
    try {
      return await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (e) {
      return img;
    }
  }

  async function openPhoto(blob, name) {
    const mine = ++generation;
    await ready;
    const url = URL.createObjectURL(blob);
    try {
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
      const source = await decoded(blob, img);
      if (mine !== generation) return;
      // The decoded size is the one drawn (the same as the header's, turned by
      // the photo's orientation tag when it has one).
      const dw = source.naturalWidth || source.width;
      const dh = source.naturalHeight || source.height;
      if (dw * dh !== w * h) throw new Error(`“${name}” could not be decoded.`);
      await load(source, dw, dh, name, mine);
    } catch (e) {
      if (mine === generation) showMessage(e.message);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Draws the decoded picture on the "untouched" canvas, and moves its pixels into
  // the module as the packed RGB source of a new frame history.
  async function load(source, w, h, name, mine) {
    photo = null;
    frame = null;
    queue = [];
    const tooBig = new Error(`“${name}” is ${w} x ${h} pixels: more than this browser can hold.`);
    const drop = () => {
      if (mine === generation) mod._skewbitBegin(0, 0);
      original.width = original.height = 0;
      glitched.width = glitched.height = 0;
    };
    original.width = w;
    original.height = h;
    const ctx = original.getContext('2d', { willReadFrequently: true });
    if (!ctx || original.width !== w || original.height !== h) {
      drop();
      throw tooBig;
    }
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, w, h);

    const rgba = mod._skewbitBegin(w, h) >>> 0;
    if (!rgba) {
      drop();
      throw tooBig;
    }
    // Strip by strip: drawn (a decode may be deferred to the draw), read, packed.
    const rows = Math.max(1, Math.floor(kStripPixels / w));
    try {
      for (let y = 0; y < h; y += rows) {
        const n = Math.min(rows, h - y);
        ctx.drawImage(source, 0, y, w, n, 0, y, w, n);
        const strip = ctx.getImageData(0, y, w, n);
        mod.HEAPU8.set(strip.data, rgba + y * w * 4);
        mod._skewbitTakeRows(y, n);
        if (y + n < h) {
          status.textContent = `opening “${name}”: ${Math.floor((100 * (y + n)) / h)}%`;
          await nextTask();
          if (mine !== generation) return;
        }
      }
    } catch (e) {
      drop();
      throw tooBig;
    } finally {
      status.textContent = '';
      if (source.close) source.close();
    }
    glitched.width = w;
    glitched.height = h;
    photo = { name, w, h };
    frames = 0;
    frameMs = 0;
    changed = true;
    showMessage('');
    $('save').disabled = false;
  }

  function paint() {
    const rgba = mod._skewbitShownPixels() >>> 0;
    const bytes = photo.w * photo.h * 4;
    if (!frame || frame.data.buffer !== mod.HEAPU8.buffer || frame.data.byteOffset !== rgba) {
      frame = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, rgba, bytes), photo.w, photo.h);
    }
    glitchedCtx.putImageData(frame, 0, 0);
  }

  function showValues() {
    $('offset').textContent = mod._skewbitOffset();
    $('interval').textContent = mod._skewbitInterval();
    $('paint').textContent = mod._skewbitPaint();
  }

  // One animation frame: each waiting key is applied and followed by its pass
  // (as many as fit the budget); with none waiting, one pass. Then paint.
  function tick() {
    requestAnimationFrame(tick);
    if (!photo) return;
    const start = performance.now();
    if (!queue.length && !changed && frameMs > kSlowFrameMs && start - frameAt < kSlowIdleEveryMs) return;
    do {
      if (queue.length) mod._skewbitPress(kKeyCodes[queue.shift()]);
      mod._skewbitFrame();
    } while (queue.length && performance.now() - start < kKeyBudgetMs);
    paint();
    showValues();
    frames++;
    changed = false;
    frameAt = start;
    frameMs = performance.now() - start;
  }
  requestAnimationFrame(tick);

  function press(name) {
    if (photo) queue.push(name);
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
    if (file) openPhoto(file, file.name);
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
    if (file) openPhoto(file, file.name);
  });

  // Save PNG: the glitched copy as shown, named after the photo.
  $('save').addEventListener('click', () => {
    if (!photo) return;
    const name = photo.name.replace(/\.[^.]*$/, '') + '-skewbit.png';
    glitched.toBlob((blob) => {
      if (!blob) {
        showMessage('The glitched copy could not be made into a PNG (not enough memory?).');
        return;
      }
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = name;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    }, 'image/png');
  });

  // The bundled photograph, when no photo is given.
  function bundledPhoto() {
    const [head, data] = window.skewbitBundledPhoto.split(',');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return new Blob([bytes], { type: head.slice(5).split(';')[0] });
  }
  openPhoto(bundledPhoto(), 'original.jpg');

  // What the tests and the benchmark read: the page's state, and the pass timed alone.
  window.skewbit = {
    state: () => ({
      ready: !!mod,
      photo: photo && photo.name,
      width: photo ? photo.w : 0,
      height: photo ? photo.h : 0,
      pending: queue.length,
      frames,
      message: message.hidden ? '' : message.textContent,
    }),
    timePasses: (count) => (photo ? mod._skewbitTimePasses(count) : 0),
  };
})();
