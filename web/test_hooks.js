// test_hooks: what the page's tests and benchmark read (window.skewbit): the
// page's state, the frames of a stream read back as they were glitched, each
// canvas's pixels as painted, and the pass and the paint timed in the worker.
'use strict';
window.skewbitTestHooks = (app) => {
  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  window.skewbit = {
    state: () => {
      const s = app.source;
      return {
        ready: !!app.engine.painter,
        source: s && s.kind,
        photo: s && s.name,
        width: s ? s.w : 0,
        height: s ? s.h : 0,
        pending: app.pending(),
        frames: app.frames,
        painted: app.painted,
        frameLength: s && s.frameLength,
        frameIndex: s && s.lastIndex,
        missed: s && s.take ? s.take.missed : 0,
        ended: !!(s && s.ended),
        paused: app.sources.paused(s),
        painter: app.engine.painter,
        recording: app.recorder.recording(),
        message: app.message(),
      };
    },
    timePasses: async (count) => (await app.engine.ask('timePasses', { count })).ms,
    timePaints: async (count) => (await app.engine.ask('timePaints', { count })).ms,
    // Reads back the first `count` frames of the next stream of a clip or the
    // camera (input and glitched RGB, the keys applied before each); with restart,
    // the next frame starts that stream.
    capture: (count, restart) => { app.capture = { left: count, restart, started: false, frames: [] }; },
    captured: () => (app.capture ? app.capture.frames.length : 0),
    capturedFrame: (i) => {
      const f = app.capture.frames[i];
      return { w: f.w, h: f.h, keys: f.keys, index: f.index, input: toBase64(f.input), output: toBase64(f.output) };
    },
    // A canvas ('original' or 'skewbit') as painted: { width, height, rgba (base64) }.
    canvasPixels: async (id) => {
      const { width, height, rgba } = await app.engine.ask('pixels', { which: id });
      return { width, height, rgba: toBase64(new Uint8Array(rgba)) };
    },
  };
};
