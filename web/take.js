// take: a clip's take, the key presses with the clip frame (from 0) each landed
// before, and the skewbit-render command that renders it again at full quality:
// skewbit-render --keys-at "12f:z z 40f:right" CLIP OUT (pure); and its view: the
// line beside "Copy render command", and the button.
'use strict';
window.skewbitTake = (() => {
  // ended: the clip looped (the take is its first play); missed: frames the page
  // never saw while it played.
  function newTake(name) {
    return { name, keys: [], ended: false, missed: 0 };
  }

  // A word for the shell: bare when it is safe, else in single quotes; a name
  // that starts with '-' gets './' so it is not read as an option.
  function shellWord(text) {
    const word = text.startsWith('-') ? `./${text}` : text;
    return /^[\w.,+@%/:=-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
  }

  // Keys of one frame in the order pressed; OUT is the clip's name with
  // "-skewbit" and a video extension the tool writes (the clip's own where it can).
  function renderCommand(take) {
    const groups = [];
    for (const { frame, key } of take.keys) {
      const last = groups[groups.length - 1];
      if (last && last.frame === frame) last.keys.push(key);
      else groups.push({ frame, keys: [key] });
    }
    const keysAt = groups.map((g) => `${g.frame}f:${g.keys.join(' ')}`).join(' ');
    const ext = (take.name.match(/\.(webm|mp4|mkv|mov|gif)$/i) || [null, 'webm'])[1].toLowerCase();
    const out = take.name.replace(/\.[^.]*$/, '') + `-skewbit.${ext}`;
    return ['skewbit-render', ...(keysAt ? ['--keys-at', `"${keysAt}"`] : []), shellWord(take.name), shellWord(out)]
      .join(' ');
  }

  // The take's line and the copy button, for the source `app.source`.
  function view(app) {
    const $ = (id) => document.getElementById(id);
    function show(s) {
      $('command').hidden = !s || !s.take;
      if (!s || !s.take) return;
      $('take').textContent = s.take.ended ? 'take: the first play (the clip has looped since)'
                            : s.take.missed ? `take: ${s.take.missed} frames were missed: the command may differ`
                            : `take: frame ${s.lastIndex}`;
    }
    $('copy').addEventListener('click', async () => {
      const s = app.source;
      if (!s || !s.take) return;
      const text = renderCommand(s.take);
      $('command-text').value = text;
      try {
        await navigator.clipboard.writeText(text);
        app.status('render command copied');
      } catch (e) {
        $('command-text').select();
        app.status('select the command and copy it');
      }
    });
    return { show };
  }

  return { newTake, renderCommand, view };
})();
