// bench: the page on a 4000x3000 photo in headless Chromium (not a test). Prints
// the frames per second the page paints, and the glitch pass alone in WebAssembly
// against the native pass (build/bench/glitch_bench) on the same size and values.
// Run: scripts/build-web && node tests/web/bench.mjs   (about a minute)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { choosePhoto, launchBrowser, noisePicture, openPage, repoRoot, settle, tempDir, writePngRgb } from './harness.mjs';

const kWidth = 4000;
const kHeight = 3000;
const kSeconds = 5;
const kPasses = 30;
const kRepeats = 5;

// The two value sets of glitch_bench, the second reached with keys from the first.
const kSets = [
  { name: 'default', values: '100, 8, 200000', keys: [] },
  { name: 'o-10_i1_p2000', values: '-10, 1, 2000',
    keys: [...Array(11).fill('ArrowLeft'), ...Array(7).fill('ArrowDown'), ...Array(66).fill('a')] },
];

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Native times in ms from glitch_bench's closing table (medians): memcpy of the
// same bytes, the pass on its best path and on the portable path, by value set.
function nativeTimes() {
  const exe = process.env.GLITCH_BENCH || path.join(repoRoot, 'build/bench/glitch_bench');
  if (!fs.existsSync(exe)) return null;
  const text = execFileSync(exe, [`--benchmark_filter=^(memcpy|glitchPass|glitchPass.portable.)/${kWidth}x${kHeight}/`],
                            { encoding: 'utf8', maxBuffer: 1 << 24, stdio: ['ignore', 'pipe', 'ignore'] });
  const times = {};
  const row = new RegExp(`^\\| ${kWidth}x${kHeight} \\| (\\S+) \\| ([\\d.]+) ms \\| ([\\d.]+) ms \\| [\\d.]+x \\| \\S+ \\| ([\\d.]+)x \\|`);
  for (const line of text.split('\n')) {
    const m = line.match(row);
    if (m) times[m[1]] = { memcpy: +m[2], best: +m[3], portable: +m[4] * +m[2] };
  }
  return times;
}

const work = tempDir('skewbit-web-bench-');
const photo = path.join(work, 'photo-4000x3000.png');
writePngRgb(photo, noisePicture(kWidth, kHeight, 3));

const browser = await launchBrowser();
try {
  // The browser's own frame rate with nothing to do, for scale.
  const blank = await browser.newPage();
  const idleFps = await blank.evaluate((seconds) => new Promise((resolve) => {
    let n = 0;
    const end = performance.now() + seconds * 1000;
    const step = (t) => (t < end ? (n++, requestAnimationFrame(step)) : resolve(n / seconds));
    requestAnimationFrame(step);
  }), 2);
  await blank.close();

  const page = await openPage(browser);
  const state = await choosePhoto(page, photo);
  if (state.message || state.width !== kWidth) throw new Error(`photo not taken: ${JSON.stringify(state)}`);

  const fps = [];
  for (let r = 0; r < 3; ++r) {
    const f0 = (await page.evaluate(() => skewbit.state())).frames;
    const t0 = Date.now();
    await new Promise((res) => setTimeout(res, kSeconds * 1000 / 3));
    const f1 = (await page.evaluate(() => skewbit.state())).frames;
    fps.push((f1 - f0) / ((Date.now() - t0) / 1000));
  }
  console.log(`page on ${kWidth}x${kHeight}: ${median(fps).toFixed(1)} frames/s (runs ${fps.map((f) => f.toFixed(1)).join(', ')}); ` +
              `requestAnimationFrame rate of this headless Chromium: ${idleFps.toFixed(1)}/s`);

  const native = nativeTimes();
  for (const set of kSets) {
    for (const key of set.keys) await page.keyboard.press(key);
    await settle(page);
    const wasm = [];
    for (let r = 0; r < kRepeats; ++r) wasm.push(await page.evaluate((n) => skewbit.timePasses(n), kPasses));
    const w = median(wasm);
    let line = `glitch pass ${kWidth}x${kHeight} (${set.values}): wasm ${w.toFixed(2)} ms`;
    const n = native && native[set.name];
    if (n) {
      line += `; native ${n.best.toFixed(2)} ms (best path), ${n.portable.toFixed(2)} ms (portable path), ` +
              `memcpy ${n.memcpy.toFixed(2)} ms; wasm / native = ${(w / n.best).toFixed(2)}x (best), ` +
              `${(w / n.portable).toFixed(2)}x (portable); wasm / native memcpy = ${(w / n.memcpy).toFixed(2)}x`;
    } else {
      line += '; no build/bench/glitch_bench for the native figure';
    }
    console.log(line);
  }
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
