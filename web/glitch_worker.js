// glitch_worker: the page's glitch engine, off the page's thread (a worker, built
// by scripts/build-web after skewbit.js and worker_painter.js into one script). It holds the WebAssembly
// module (one stream: its input frame, Glitcher and history) and paints both
// canvases, handed over as OffscreenCanvas. Messages are handled one at a time, in
// the order sent: a key of a photo gets its own pass at once (as skewbit-render
// --keys), and the newest picture is painted at the next display frame; a clip or
// camera frame comes with the keys pressed before it, gets one pass and is painted.
'use strict';
/* global createSkewbit, makePainter */

// Decoded photos are read into the module in strips of about this many pixels.
const kStripPixels = 1 << 22;

let mod = null;
let untouched = null;    // #original: 2D context of its OffscreenCanvas
let painter = null;      // #skewbit
let stream = null;       // { w, h, rgba, kind: 'photo' | 'video' }
let keysDone = 0;        // photo keys applied (each with its pass)
let painted = 0;         // pictures painted
let dirty = false;       // a photo picture waits for the next display frame
let frameAsked = false;

function values() {
  return { offset: mod._skewbitOffset(), interval: mod._skewbitInterval(), paint: mod._skewbitPaint() };
}

// Starts a stream of w x h frames: both canvases sized, the module's stream begun.
// The reason it cannot be, or ''.
function begin(w, h, kind) {
  stream = null;
  dirty = false;
  untouched.canvas.width = w;
  untouched.canvas.height = h;
  if (untouched.canvas.width !== w || untouched.canvas.height !== h) return 'canvas';
  if (!painter.resize(w, h)) return painter.kind === 'webgl' ? 'webgl' : 'canvas';
  const rgba = mod._skewbitBegin(w, h) >>> 0;
  if (!rgba) return 'memory';
  stream = { w, h, rgba, kind };
  return '';
}

function end() {
  stream = null;
  dirty = false;
  mod._skewbitBegin(0, 0);
}

function showPhoto() {
  dirty = true;
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    if (!stream || !dirty) return;
    dirty = false;
    painter.paint(stream.w, stream.h);
    painted++;
    postMessage({ type: 'painted', keys: keysDone, painted, values: values() });
  });
}

// A decoded photo (an ImageBitmap, upright): drawn on the untouched canvas strip by
// strip, each strip read into the module, then its first pass.
function openPhoto({ bitmap, w, h }) {
  const why = begin(w, h, 'photo');
  if (why) {
    bitmap.close();
    end();
    return { why };
  }
  try {
    untouched.clearRect(0, 0, w, h);
    const rows = Math.max(1, Math.floor(kStripPixels / w));
    for (let y = 0; y < h; y += rows) {
      const n = Math.min(rows, h - y);
      untouched.drawImage(bitmap, 0, y, w, n, 0, y, w, n);
      mod.HEAPU8.set(untouched.getImageData(0, y, w, n).data, stream.rgba + y * w * 4);
      mod._skewbitTakeRows(y, n);
    }
  } catch (e) {
    end();
    return { why: 'memory' };
  } finally {
    bitmap.close();
  }
  mod._skewbitFrame();
  showPhoto();
  return { values: values() };
}

// The EXIF orientation that turns a VideoFrame upright: its rotation (clockwise)
// first, then its horizontal flip.
function frameOrientation(frame) {
  const turn = ((frame.rotation || 0) % 360 + 360) % 360;
  const flip = !!frame.flip;
  return { 0: flip ? 2 : 1, 90: flip ? 5 : 6, 180: flip ? 4 : 3, 270: flip ? 7 : 8 }[turn] || 1;
}

// One input frame of a clip or the camera (a VideoFrame, closed here): into the
// module upright, shown on the untouched canvas, the keys before it applied, one
// pass, painted. `capture`: the input and output RGB are sent back (tests).
async function glitchFrame({ frame, w, h, keys, restart, capture, index }) {
  let why = '';
  try {
    if (restart || !stream || stream.kind !== 'video' || stream.w !== w || stream.h !== h) why = begin(w, h, 'video');
    if (!why) {
      const orientation = frameOrientation(frame);
      const sw = frame.visibleRect.width;
      const sh = frame.visibleRect.height;
      const at = mod._skewbitStoredFrame(sw, sh, orientation) >>> 0;
      let copied = false;
      if (at) {
        try {
          await frame.copyTo(new Uint8Array(mod.HEAPU8.buffer, at, sw * sh * 4), { format: 'RGBA' });
          copied = true;
        } catch (e) {}
      }
      if (copied && orientation !== 1) mod._skewbitTakeTurned(sw, sh, orientation);
      else if (copied) mod._skewbitTakeRows(0, h);
      if (copied) {
        untouched.putImageData(new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, stream.rgba, w * h * 4), w, h), 0, 0);
      } else {
        // A frame whose pixels cannot be copied out: drawn (upright) and read back.
        untouched.drawImage(frame, 0, 0, w, h);
        mod.HEAPU8.set(untouched.getImageData(0, 0, w, h).data, stream.rgba);
        mod._skewbitTakeRows(0, h);
      }
    }
  } finally {
    frame.close();
  }
  if (why) {
    end();
    return { why };
  }
  for (const key of keys) mod._skewbitPress(key);
  mod._skewbitFrame();
  painter.paint(w, h);
  painted++;
  const reply = { index, painted, values: values() };
  if (capture) {
    const copy = (ptr) => new Uint8Array(mod.HEAPU8.buffer, ptr >>> 0, w * h * 3).slice().buffer;
    reply.input = copy(mod._skewbitInputRgb());
    reply.output = copy(mod._skewbitShownRgb());
  }
  return reply;
}

// A canvas's pixels as RGBA (tests read back what was painted).
function pixels({ which }) {
  const canvas = which === 'original' ? untouched.canvas : painter.canvas;
  const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
  if (!canvas.width || !canvas.height) return { width: 0, height: 0, rgba: new ArrayBuffer(0) };
  copy.drawImage(canvas, 0, 0);
  return { width: canvas.width, height: canvas.height, rgba: copy.getImageData(0, 0, canvas.width, canvas.height).data.buffer };
}

// skewbit-render's header-first damage checks on a file's bytes: its refusal, or ''.
// (With a size instead: the refusal of a picture over the loader's limits.)
function damage(bytes) {
  const data = new Uint8Array(bytes);
  if (!data.length) return '';
  const at = mod._malloc(data.length) >>> 0;
  if (!at) return '';
  try {
    mod.HEAPU8.set(data, at);
    const why = mod._skewbitPictureDamage(at, data.length) >>> 0;
    return why ? mod.UTF8ToString(why) : '';
  } finally {
    mod._free(at);
  }
}

const handlers = {
  init({ original, skewbit, paint }) {
    untouched = original.getContext('2d', { willReadFrequently: true });
    painter = makePainter(skewbit, paint, mod);
    const keyCodes = {};
    ['left', 'up', 'right', 'down', 'a', 'z'].forEach((name, i) => { keyCodes[name] = mod._skewbitKeyCode(i); });
    return { painter: painter.kind, keyCodes, values: values() };
  },
  // A fresh canvas for canvas 2D, where the WebGL one cannot show a picture.
  canvas({ skewbit }) {
    painter = makePainter(skewbit, '2d', mod);
    return { painter: painter.kind };
  },
  check({ bytes, w, h }) {
    if (bytes) return { why: damage(bytes) };
    const why = mod._skewbitSizeRefusal(w, h) >>> 0;
    return { why: why ? mod.UTF8ToString(why) : '' };
  },
  photo: openPhoto,
  frame: glitchFrame,
  key({ code }) {
    if (stream && stream.kind === 'photo') {
      mod._skewbitPress(code);
      mod._skewbitFrame();
      keysDone++;
      showPhoto();
    } else {
      keysDone++;
      postMessage({ type: 'painted', keys: keysDone, painted, values: values() });
    }
  },
  end,
  pixels,
  async save() {
    const blob = await painter.canvas.convertToBlob({ type: 'image/png' });
    return { blob };
  },
  timePasses: ({ count }) => ({ ms: stream ? mod._skewbitTimePasses(count) : 0 }),
  // Times `count` paints of the shown frame (upload and draw), in milliseconds.
  timePaints({ count }) {
    if (!stream || count <= 0) return { ms: 0 };
    const start = performance.now();
    for (let i = 0; i < count; ++i) painter.paint(stream.w, stream.h);
    painter.finish();
    return { ms: (performance.now() - start) / count };
  },
};

// Replies carry the request's id; ArrayBuffers in a reply are handed over, not copied.
let queue = createSkewbit().then((m) => { mod = m; });
onmessage = (e) => {
  const { id, type } = e.data;
  queue = queue.then(async () => {
    let reply;
    try {
      reply = (await handlers[type](e.data)) || {};
    } catch (err) {
      reply = { error: String(err && err.message ? err.message : err) };
    }
    if (id === undefined) return;
    const transfer = ['input', 'output', 'rgba'].map((k) => reply[k]).filter((b) => b instanceof ArrayBuffer);
    postMessage({ type: 'reply', id, ...reply }, transfer);
  });
};
