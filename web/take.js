// take: a clip's take, the key presses with the clip frame (from 0) each landed
// before, and the skewbit-render command that renders it again at full quality:
// skewbit-render --keys-at "12f:z z 40f:right" CLIP OUT. Pure; page.js keeps one.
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

  return { newTake, renderCommand };
})();
