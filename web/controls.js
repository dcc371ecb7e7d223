// controls: the page's controls and keys. The window's keys (arrows, a, z; a held
// key repeats as the browser repeats keydown), the on-screen pads (a held pad
// repeats too), the values shown, the file chooser, drop and the camera button,
// and a clip's transport. Key codes come from the module (engine.keyCodes).
'use strict';
window.skewbitControls = (app, sources) => {
  const $ = (id) => document.getElementById(id);
  const kKeyNames = { ArrowLeft: 'left', ArrowUp: 'up', ArrowRight: 'right', ArrowDown: 'down', a: 'a', z: 'z' };
  // Touch pads repeat like a held key.
  const kRepeatDelayMs = 400;
  const kRepeatEveryMs = 60;

  function press(name) {
    const s = app.source;
    if (s && s.press) s.press(app.engine.keyCodes[name], name);
  }

  function showValues(v) {
    $('offset').textContent = v.offset;
    $('interval').textContent = v.interval;
    $('paint').textContent = v.paint;
  }

  // Letters count only unshifted, as in the window, and shortcuts are left to the browser.
  addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const name = kKeyNames[e.key];
    if (!name) return;
    e.preventDefault();
    press(name);
  });

  // A press on touch or mouse repeats while held; Enter or Space on a focused pad presses once.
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
    if (file) sources.openFile(file);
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
    if (file) sources.openFile(file);
  });
  $('camera').addEventListener('click', () => sources.camera());

  const showPause = () => { $('pause').textContent = sources.paused(app.source) ? '▶ Play' : '❚❚ Pause'; };
  $('pause').addEventListener('click', () => {
    sources.pause();
    showPause();
  });
  $('step').addEventListener('click', () => {
    sources.step();
    $('pause').textContent = '▶ Play';
  });
  $('restart').addEventListener('click', () => sources.restart());

  // The controls that depend on the source's kind follow it.
  function sourceChanged(s) {
    const clip = !!(s && s.kind === 'clip' && !s.ended);
    $('save').disabled = !s;
    $('record').disabled = !s || !!s.ended;
    for (const id of ['pause', 'step', 'restart']) $(id).hidden = !clip;
    showPause();
  }

  return { showValues, sourceChanged };
};
