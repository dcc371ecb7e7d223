// page: Skewbit's page, wired together. The glitch runs in a worker (engine.js,
// glitch_worker.js), which paints both canvases; here, on the page's thread, the
// sources (sources.js) hand it files, photos and frames, the controls (controls.js)
// hand it keys, the take and recording (take.js, recorder.js) follow what it
// painted, and the tests read it (test_hooks.js). `app` is the state they share:
// the one source on screen, and what the worker has painted of it.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const message = $('message');
  const query = new URLSearchParams(location.search);
  const engine = window.skewbitEngine($('original'), $('skewbit'), query.get('paint'));

  const app = {
    engine,
    take: window.skewbitTake,
    source: null,      // { kind: 'photo' | 'clip' | 'camera', name, w, h, press(code, name), ... }
    generation: 0,     // the newest source asked for; an older one finishing late is dropped
    frames: 0,         // pictures painted for the current source
    painted: 0,        // pictures the worker has painted in all
    keysSent: 0,       // photo keys sent to the worker, and applied there
    keysDone: 0,
    capture: null,     // tests: { left, restart, frames: [] } the next frames read back
    showMessage(text) {
      message.textContent = text;
      message.hidden = !text;
    },
    message: () => (message.hidden ? '' : message.textContent),
    status(text) { $('status').textContent = text; },
    values: (v) => controls.showValues(v),
    pending() {
      const s = app.source;
      return app.keysSent - app.keysDone + (s && s.keys ? s.keys.length : 0);
    },
    setSource(s) {
      app.source = s;
      app.frames = 0;
      if (s) app.showMessage('');
      app.sourceChanged();
    },
    sourceChanged() {
      controls.sourceChanged(app.source);
      takeView.show(app.source);
    },
    showTake: (s) => takeView.show(s),
    // A clip or camera frame is painted: `keys` (names) were applied before it.
    framePainted(reply, keys) {
      app.frames++;
      app.painted = reply.painted;
      controls.showValues(reply.values);
      const c = app.capture;
      if (c && reply.input) {
        const { w, h } = app.source;
        c.frames.push({ w, h, keys, index: reply.index, input: new Uint8Array(reply.input), output: new Uint8Array(reply.output) });
      }
    },
  };

  engine.listen((m) => {
    if (m.type !== 'painted') return;
    app.keysDone = m.keys;
    app.painted = m.painted;
    if (app.source && app.source.kind === 'photo') app.frames++;
    controls.showValues(m.values);
  });

  app.sources = window.skewbitSources(app);
  const controls = window.skewbitControls(app, app.sources);
  const takeView = app.take.view(app);
  app.recorder = window.skewbitRecorder({
    button: $('record'),
    canvas: () => engine.canvas,
    audioTracks: () => {
      const s = app.source;
      if (!s || s.kind !== 'clip' || !s.video || !s.video.captureStream) return [];
      return s.video.captureStream().getAudioTracks();
    },
    showMessage: app.showMessage,
  });

  // Save PNG: the glitched frame as painted, with the photo's ICC profile, named
  // after the source.
  $('save').addEventListener('click', async () => {
    const s = app.source;
    if (!s) return;
    const name = s.name.replace(/\.[^.]*$/, '') + '-skewbit.png';
    let blob;
    try {
      blob = (await engine.ask('save')).blob;
    } catch (e) {}
    if (!blob) {
      app.showMessage('The glitched copy could not be made into a PNG (not enough memory?).');
      return;
    }
    window.skewbitDownload(await window.skewbitColour.withProfile(blob, s.icc), name);
  });

  window.skewbitTestHooks(app);

  // The bundled photograph, when no photo is given.
  function bundledPhoto() {
    const [head, data] = window.skewbitBundledPhoto.split(',');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return new File([bytes], 'original.jpg', { type: head.slice(5).split(';')[0] });
  }
  engine.ready.then(() => app.sources.openFile(bundledPhoto()));
})();
