// engine: the page's side of the glitch worker (glitch_worker.js with the
// WebAssembly module, built into window.skewbitWorkerSource by scripts/build-web:
// a page opened from disk may start a worker only from a blob). Both canvases are
// handed to the worker, which paints them; the page's thread sends files to check,
// decoded photos, clip frames and keys, and hears back what was painted. What the
// module knows (key codes, picture limits, the tool's refusals) comes from it, not
// from a copy here.
'use strict';
window.skewbitEngine = (originalCanvas, glitchedCanvas, paint) => {
  const url = URL.createObjectURL(new Blob([window.skewbitWorkerSource], { type: 'text/javascript' }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);
  let nextId = 0;
  const waiting = new Map();
  const listeners = [];

  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'reply') {
      const done = waiting.get(m.id);
      waiting.delete(m.id);
      if (done) done(m);
    } else {
      for (const listen of listeners) listen(m);
    }
  };

  // Asks the worker for something; resolves with its reply (rejects on an error there).
  function ask(type, data = {}, transfer = []) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, (m) => (m.error ? reject(new Error(m.error)) : resolve(m)));
      worker.postMessage({ type, id, ...data }, transfer);
    });
  }

  // Tells the worker something, in order with everything asked, without waiting.
  function tell(type, data = {}, transfer = []) {
    worker.postMessage({ type, ...data }, transfer);
  }

  const engine = {
    canvas: glitchedCanvas,
    painter: '',
    keyCodes: {},
    ask,
    tell,
    // Notifications: { type: 'painted', keys, painted, values }.
    listen: (f) => listeners.push(f),
    // A fresh canvas in the glitched one's place, painted with canvas 2D (a WebGL
    // canvas that cannot show a picture: too big for its textures, context lost).
    async use2d() {
      const fresh = engine.canvas.cloneNode(false);
      engine.canvas.replaceWith(fresh);
      engine.canvas = fresh;
      const offscreen = fresh.transferControlToOffscreen();
      engine.painter = (await ask('canvas', { skewbit: offscreen }, [offscreen])).painter;
    },
  };
  const original = originalCanvas.transferControlToOffscreen();
  const glitched = glitchedCanvas.transferControlToOffscreen();
  engine.ready = ask('init', { original, skewbit: glitched, paint }, [original, glitched]).then((m) => {
    engine.painter = m.painter;
    engine.keyCodes = m.keyCodes;
    engine.values = m.values;
    return engine;
  });
  return engine;
};
