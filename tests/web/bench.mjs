// bench: the page on a 4000x3000 photo in headless Chromium (not a test). Side by
// side for the two ways the page paints: canvas 2D (the RGB output expanded to
// RGBA, then putImageData, as before WebGL) and WebGL (the RGB output uploaded
// straight into a texture): frames per second shown with a key every frame and
// with none, and the pass and the paint alone. Then the glitch pass in WebAssembly against the native pass
// (build/bench/glitch_bench) on the same size and values.
// Run: scripts/build-web && node tests/web/bench.mjs   (about two minutes); with
// SKEWBIT_BEFORE_PAGE=path/to/index.html, an older build of the page is measured too.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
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

// Frames per second the page shows over kSeconds (median of three stretches).
// Busy: a key every animation frame (left and right in turn, as a held key
// would), so every frame is a pass and a paint; idle: no key.
async function pageFps(page, busy) {
  if (busy) {
    await page.evaluate(() => {
      let right = false;
      const key = () => {
        right = !right;
        dispatchEvent(new KeyboardEvent('keydown', { key: right ? 'ArrowRight' : 'ArrowLeft' }));
        window.benchKeys = requestAnimationFrame(key);
      };
      key();
    });
  }
  const fps = [];
  for (let r = 0; r < 3; ++r) {
    const f0 = (await page.evaluate(() => skewbit.state())).frames;
    const t0 = Date.now();
    await new Promise((res) => setTimeout(res, (kSeconds * 1000) / 3));
    const f1 = (await page.evaluate(() => skewbit.state())).frames;
    fps.push((f1 - f0) / ((Date.now() - t0) / 1000));
  }
  if (busy) await page.evaluate(() => cancelAnimationFrame(window.benchKeys));
  await settle(page);
  return median(fps);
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
  console.log(`requestAnimationFrame rate of this headless Chromium: ${idleFps.toFixed(1)}/s`);

  const rows = [];
  let page = null;
  // The page as it was (built from an older commit), for the figure before.
  if (process.env.SKEWBIT_BEFORE_PAGE) {
    page = await browser.newPage();
    await page.goto(pathToFileURL(process.env.SKEWBIT_BEFORE_PAGE).href);
    await page.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
    await choosePhoto(page, photo);
    rows.push({ paint: 'before', idle: await pageFps(page, false), fps: await pageFps(page, true), pass: NaN, paintMs: NaN });
  }
  for (const paint of ['2d', 'webgl']) {
    if (page) await page.close();
    page = await openPage(browser, `?paint=${paint}`);
    const state = await choosePhoto(page, photo);
    if (state.message || state.width !== kWidth) throw new Error(`photo not taken: ${JSON.stringify(state)}`);
    const kind = (await page.evaluate(() => skewbit.state())).painter;
    const idle = await pageFps(page, false);
    const fps = await pageFps(page, true);
    const pass = median(await Promise.all([0, 1, 2].map(() => page.evaluate((n) => skewbit.timePasses(n), 10))));
    const paints = [];
    for (let r = 0; r < kRepeats; ++r) paints.push(await page.evaluate((n) => skewbit.timePaints(n), 10));
    rows.push({ paint: kind, idle, fps, pass, paintMs: median(paints) });
  }
  console.log(`\n| ${kWidth}x${kHeight} photo | frames/s, a key every frame | frames/s, no key | pass ms | paint ms | pass + paint ms |`);
  console.log('|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${{ before: 'before (pass every frame, canvas 2D)', '2d': 'canvas 2D', webgl: 'WebGL' }[r.paint]} | ${r.fps.toFixed(1)} | ${r.idle.toFixed(1)} | ${ms(r.pass)} | ` +
                `${ms(r.paintMs)} | ${ms(r.pass + r.paintMs)} |`);
  }
  const by = Object.fromEntries(rows.map((r) => [r.paint, r]));
  console.log(`WebGL / canvas 2D: frames/s with a key every frame ${(by.webgl.fps / by['2d'].fps).toFixed(2)}x, paint time ` +
              `${(by.webgl.paintMs / by['2d'].paintMs).toFixed(2)}x`);
  if (by.before) {
    console.log(`after (canvas 2D) / before: frames/s with a key every frame ${(by['2d'].fps / by.before.fps).toFixed(2)}x, ` +
                `with no key ${(by['2d'].idle / by.before.idle).toFixed(2)}x`);
  }
  console.log('');

  // The pass on a worker, so the page's thread stays free: the worker runs a key,
  // the pass and the RGBA copy, and hands the frame over as an ImageBitmap
  // (transferred, drawn by a bitmaprenderer canvas) or paints an OffscreenCanvas
  // itself; the page's thread only counts frames.
  const script = fs.readFileSync(path.join(repoRoot, 'build-web/skewbit.js'), 'utf8');
  for (const how of ['bitmap', 'offscreen']) {
    const r = await page.evaluate((script, how, w, h, seconds) => new Promise((resolve) => {
      const worker = `${script}
        createSkewbit().then((mod) => {
          let canvas = null;
          let right = false;
          const rgba = mod._skewbitBegin(${w}, ${h});
          const noise = mod.HEAPU8.subarray(rgba, rgba + ${w * h * 4});
          for (let i = 0, x = 7; i < noise.length; ++i) { x = (x * 1103515245 + 12345) >>> 0; noise[i] = x >>> 24; }
          mod._skewbitTakeRows(0, ${h});
          onmessage = async (e) => {
            if (e.data.canvas) canvas = e.data.canvas.getContext('2d');
            right = !right;
            mod._skewbitPress(right ? 358 : 356);
            mod._skewbitFrame();
            const view = new Uint8ClampedArray(mod.HEAPU8.buffer, mod._skewbitShownPixels(), ${w * h * 4});
            const frame = new ImageData(view, ${w}, ${h});
            if (canvas) {
              canvas.putImageData(frame, 0, 0);
              postMessage({});
            } else {
              const bitmap = await createImageBitmap(frame);
              postMessage({ bitmap }, [bitmap]);
            }
          };
          postMessage({ ready: true });
        });`;
      const url = URL.createObjectURL(new Blob([worker], { type: 'text/javascript' }));
      const w8 = new Worker(url);
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      document.body.append(c);
      const offscreen = how === 'offscreen' ? c.transferControlToOffscreen() : null;
      const ctx = offscreen ? null : c.getContext('bitmaprenderer');
      let n = 0;
      let busy = 0;
      let start = 0;
      w8.onmessage = (e) => {
        const t0 = performance.now();
        if (e.data.ready) {
          start = t0;
          if (offscreen) w8.postMessage({ canvas: offscreen }, [offscreen]);
          else w8.postMessage({});
          return;
        }
        if (e.data.bitmap) ctx.transferFromImageBitmap(e.data.bitmap);
        n++;
        busy += performance.now() - t0;
        if (t0 - start < seconds * 1000) {
          w8.postMessage({});
        } else {
          w8.terminate();
          c.remove();
          resolve({ fps: n / ((t0 - start) / 1000), busy: busy / n });
        }
      };
    }), script, how, kWidth, kHeight, kSeconds / 2);
    console.log(`pass on a worker, ${how === 'bitmap' ? 'ImageBitmap handed to the page' : 'OffscreenCanvas painted by the worker'}: ` +
                `${r.fps.toFixed(1)} frames/s with a key every frame; page's thread ${r.busy.toFixed(2)} ms a frame ` +
                `(canvas 2D on the page's thread: ${by['2d'].fps.toFixed(1)} frames/s, ${ms(by['2d'].pass + by['2d'].paintMs)} ms a frame)`);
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
