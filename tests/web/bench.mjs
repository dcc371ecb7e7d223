// bench: the page on a 4000x3000 photo in headless Chromium (not a test). With a
// key on every display frame (a held key), how many of the display frames show a
// new glitched picture, and how far the keys' passes fall behind; the pass and the
// painting alone, and their share of a display frame. Both ways the worker paints:
// canvas 2D (the RGB output expanded to RGBA, then putImageData) and WebGL (the RGB
// output uploaded straight into a texture). Then a played 1080p clip, and the glitch
// pass in WebAssembly against the native pass (build/bench/glitch_bench).
// Run: scripts/build-web && node tests/web/bench.mjs   (about two minutes); with
// SKEWBIT_BEFORE_PAGE=path/to/index.html, an older build of the page is measured too.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { choosePhoto, launchBrowser, noisePicture, openPage, repoRoot, settle, tempDir, writePngRgb } from './harness.mjs';

const kWidth = 4000;
const kHeight = 3000;
const kSeconds = 6;
const kPasses = 30;
const kRepeats = 5;

// The two value sets of glitch_bench, the second reached with keys from the first.
const kSets = [
  { name: 'default', values: '100, 8, 200000', keys: [] },
  { name: 'o-10_i1_p2000', values: '-10, 1, 2000',
    keys: [...Array(11).fill('ArrowLeft'), ...Array(7).fill('ArrowDown'), ...Array(66).fill('a')] },
];

const ms = (x) => (Number.isNaN(x) ? '-' : x.toFixed(2));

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

// A held key over kSeconds (median of three stretches): a keydown on every display
// frame of the page (right and left in turn). Per second: display frames, new
// glitched pictures painted, keys pressed; and the keys not yet applied at the end.
async function heldKey(page) {
  await page.evaluate(() => {
    let right = false;
    window.benchDisplayFrames = 0;
    window.benchKeysPressed = 0;
    const key = () => {
      right = !right;
      window.benchDisplayFrames++;
      window.benchKeysPressed++;
      dispatchEvent(new KeyboardEvent('keydown', { key: right ? 'ArrowRight' : 'ArrowLeft' }));
      window.benchKeys = requestAnimationFrame(key);
    };
    key();
  });
  const read = () => page.evaluate(() => {
    const s = skewbit.state();
    return { display: window.benchDisplayFrames, pictures: s.painted === undefined ? s.frames : s.painted, pending: s.pending,
             t: performance.now() };
  });
  const runs = [];
  for (let r = 0; r < 3; ++r) {
    const a = await read();
    await new Promise((res) => setTimeout(res, (kSeconds * 1000) / 3));
    const b = await read();
    const seconds = (b.t - a.t) / 1000;
    runs.push({ display: (b.display - a.display) / seconds, pictures: (b.pictures - a.pictures) / seconds, behind: b.pending });
  }
  await page.evaluate(() => cancelAnimationFrame(window.benchKeys));
  await settle(page);
  const by = (k) => median(runs.map((r) => r[k]));
  return { display: by('display'), pictures: by('pictures'), behind: by('behind') };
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
  console.log(`requestAnimationFrame rate of this headless Chromium: ${idleFps.toFixed(1)}/s; load average ` +
              `${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`);

  const rows = [];
  let page = null;
  // The page as it was (built from an older commit), for the figure before.
  if (process.env.SKEWBIT_BEFORE_PAGE) {
    page = await browser.newPage();
    await page.goto(pathToFileURL(process.env.SKEWBIT_BEFORE_PAGE).href);
    await page.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
    await choosePhoto(page, photo);
    rows.push({ paint: 'before', ...(await heldKey(page)), pass: NaN, paintMs: NaN });
  }
  for (const paint of ['2d', 'webgl']) {
    if (page) await page.close();
    page = await openPage(browser, `?paint=${paint}`);
    const state = await choosePhoto(page, photo);
    if (state.message || state.width !== kWidth) throw new Error(`photo not taken: ${JSON.stringify(state)}`);
    const kind = (await page.evaluate(() => skewbit.state())).painter;
    const held = await heldKey(page);
    const pass = median(await Promise.all([0, 1, 2].map(() => page.evaluate((n) => skewbit.timePasses(n), 10))));
    const paints = [];
    for (let r = 0; r < kRepeats; ++r) paints.push(await page.evaluate((n) => skewbit.timePaints(n), 10));
    rows.push({ paint: kind, ...held, pass, paintMs: median(paints) });
  }
  const frameMs = 1000 / idleFps;
  const share = (x) => (Number.isNaN(x) ? '-' : `${x.toFixed(2)} ms (${Math.round((100 * x) / frameMs)} %)`);
  console.log(`\n| ${kWidth}x${kHeight} photo, a key every display frame | display frames/s | new pictures/s | pictures / display frames | keys behind at the end | pass (share of a display frame) | painting (share) |`);
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${{ before: 'before (page thread, canvas 2D)', '2d': 'worker, canvas 2D', webgl: 'worker, WebGL' }[r.paint]} | ` +
                `${r.display.toFixed(1)} | ${r.pictures.toFixed(1)} | ${(r.pictures / r.display).toFixed(2)} | ${r.behind} | ` +
                `${share(r.pass)} | ${share(r.paintMs)} |`);
  }
  const by = Object.fromEntries(rows.map((r) => [r.paint, r]));
  console.log(`WebGL / canvas 2D: new pictures/s ${(by.webgl.pictures / by['2d'].pictures).toFixed(2)}x, painting time ` +
              `${(by.webgl.paintMs / by['2d'].paintMs).toFixed(2)}x`);
  if (by.before) {
    console.log(`after (worker, canvas 2D) / before: new pictures/s ${(by['2d'].pictures / by.before.pictures).toFixed(2)}x`);
  }
  console.log('');

  // A 1080p clip at 30 frames a second, played: the frames the page glitched
  // against the frames the clip showed in that time (none missed by us).
  const clip = path.join(work, 'clip-1080p.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30', '-t', '6',
                          '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '4M', clip]);
  {
    const clipPage = await openPage(browser);
    await (await clipPage.$('input[type=file]')).uploadFile(clip);
    await clipPage.waitForFunction(() => skewbit.state().source === 'clip' && skewbit.state().frameIndex >= 1, { timeout: 30000 });
    const s0 = await clipPage.evaluate(() => skewbit.state());
    const t0 = Date.now();
    await new Promise((res) => setTimeout(res, 4000));
    const s1 = await clipPage.evaluate(() => skewbit.state());
    const seconds = (Date.now() - t0) / 1000;
    console.log(`1080p clip at 30 frames/s: the page glitched ${((s1.frames - s0.frames) / seconds).toFixed(1)} frames/s, ` +
                `clip frames ${s0.frameIndex}-${s1.frameIndex}, missed by the page: ${s1.missed - s0.missed} ` +
                `(${s0.missed} before, while the clip started)`);
    await clipPage.close();
  }
  console.log('');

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
