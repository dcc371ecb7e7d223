// harness: what the page's tests and benchmark share. Starts Debian's Chromium
// headless (puppeteer-core, a fresh profile each time), opens build-web/index.html
// from disk, reads canvases back, writes fixture pictures and runs the built
// skewbit-render for the expected pictures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { PNG } from 'pngjs';
import puppeteer from 'puppeteer-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const pageUrl = pathToFileURL(path.join(repoRoot, 'build-web/index.html')).href;
export const renderTool = process.env.SKEWBIT_RENDER || path.join(repoRoot, 'build/bin/skewbit-render');

// Chromium from $CHROMIUM, else the first of Debian's names on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error('chromium not found on PATH (set CHROMIUM, or run scripts/install-deps)');
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The environment of a program a test starts: a home of its own inside `dir`
// (HOME, XDG_RUNTIME_DIR and the XDG folders), so that what it writes for itself
// (profile, caches, its sound client's runtime folder) goes with the test's folder
// and never reaches the user's home, whether or not the session has a runtime folder.
export function privateHome(dir) {
  const sub = (name, mode) => {
    const p = path.join(dir, name);
    fs.mkdirSync(p, { recursive: true, mode });
    return p;
  };
  return {
    ...process.env,
    HOME: sub('home'), XDG_RUNTIME_DIR: sub('runtime', 0o700), XDG_CONFIG_HOME: sub('config'),
    XDG_CACHE_HOME: sub('cache'), XDG_DATA_HOME: sub('data'), XDG_STATE_HOME: sub('state'),
  };
}

// A headless Chromium with its own profile and home folder, removed by close().
// Clips play with sound without a click; `extra` adds flags (the fake camera).
export async function launchBrowser(extra = []) {
  const own = tempDir('skewbit-chromium-');
  const args = ['--disable-gpu', '--enable-unsafe-swiftshader', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
                `--user-data-dir=${path.join(own, 'profile')}`, ...extra];
  // Chromium's sandbox refuses to start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args, defaultViewport: { width: 1100, height: 700 },
    env: privateHome(own),
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(own, { recursive: true, force: true });
  };
  return browser;
}

// Opens the page from disk (`query` as "?paint=2d"); resolves once the bundled
// photograph is glitching.
export async function openPage(browser, query = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(pageUrl + query);
  await page.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
  return page;
}

// Gives the page a picture through its file chooser (or, with how 'drop', by
// dragging the file onto the page) and waits until that picture has been
// painted, or until the page shows a message.
export async function choosePhoto(page, file, how = 'chooser') {
  const before = await page.evaluate(() => skewbit.state());
  if (how === 'drop') {
    const cdp = await page.createCDPSession();
    const data = { items: [], files: [file], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await cdp.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
    }
    await cdp.detach();
  } else {
    const input = await page.$('input[type=file]');
    await input.uploadFile(file);
  }
  const name = path.basename(file);
  await page.waitForFunction(
    (name, message) => {
      const s = skewbit.state();
      return (s.photo === name && s.frames > 0) || (s.message && s.message !== message);
    },
    { timeout: 60000 }, name, before.message);
  return page.evaluate(() => skewbit.state());
}

// Waits until every key press so far has had its pass and was painted.
export async function settle(page) {
  await page.waitForFunction(() => skewbit.state().pending === 0, { timeout: 30000 });
  // One more animation frame, so the painted frame follows the last key.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

// A canvas's pixels as packed RGB (alpha checked: the page paints opaque pixels).
// A WebGL canvas is read through a canvas 2D copy of it.
export async function canvasRgb(page, id) {
  const { width, height, b64 } = await page.evaluate((id) => {
    let c = document.getElementById(id);
    if (!c.getContext('2d')) {
      const copy = document.createElement('canvas');
      copy.width = c.width;
      copy.height = c.height;
      copy.getContext('2d').drawImage(c, 0, 0);
      c = copy;
    }
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, b64: btoa(s) };
  }, id);
  return { width, height, data: rgbaToRgb(Buffer.from(b64, 'base64'), `canvas #${id}`) };
}

function rgbaToRgb(rgba, what) {
  const rgb = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    if (rgba[i + 3] !== 255) throw new Error(`${what}: pixel ${i / 4} has alpha ${rgba[i + 3]}`);
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

export function readPngRgb(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  return { width: png.width, height: png.height, data: rgbaToRgb(png.data, file) };
}

// Writes packed RGB as an 8-bit RGB PNG with no colour chunks, so the browser's
// decode needs no colour conversion.
export function writePngRgb(file, { width, height, data }) {
  const png = new PNG({ width, height, colorType: 2, inputHasAlpha: false });
  png.data = Buffer.from(data);
  fs.writeFileSync(file, PNG.sync.write(png, { colorType: 2, inputHasAlpha: false }));
}

// A picture of seeded noise: every channel independent, so any channel taken from
// the wrong pixel shows.
export function noisePicture(width, height, seed) {
  const data = Buffer.alloc(width * height * 3);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < data.length; ++i) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    data[i] = x & 0xff;
  }
  return { width, height, data };
}

// skewbit-render's picture for `photo` after `keys` (space-separated names; "" for none).
export function renderWithTool(photo, keys) {
  const out = path.join(tempDir('skewbit-render-'), 'out.png');
  const keyArgs = keys ? ['--keys', keys] : [];
  execFileSync(renderTool, ['--quiet', ...keyArgs, photo, out], { stdio: ['ignore', 'inherit', 'inherit'] });
  const picture = readPngRgb(out);
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  return picture;
}

// Index of the first pixel where two RGB pictures differ, or -1.
export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 0;
  for (let i = 0; i < a.data.length; ++i) if (a.data[i] !== b.data[i]) return Math.floor(i / 3);
  return -1;
}

// Fails, naming the first differing pixel, unless `actual` equals `expected`.
export function assertSamePixels(actual, expected, what) {
  assert.equal(`${actual.width}x${actual.height}`, `${expected.width}x${expected.height}`, `${what}: size`);
  const at = firstDifference(actual, expected);
  if (at >= 0) {
    const dump = (p) => [...p.data.subarray(3 * at, 3 * at + 3)].join(',');
    assert.fail(`${what}: pixel ${at % actual.width},${Math.floor(at / actual.width)} is ${dump(actual)}, ` +
                `expected ${dump(expected)}`);
  }
}

// The page's keys as puppeteer names them.
export const kPuppeteerKey = { left: 'ArrowLeft', right: 'ArrowRight', up: 'ArrowUp', down: 'ArrowDown', a: 'a', z: 'z' };

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
export function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A 69-byte PNG whose header promises 16384 x 16384 8-bit grey pixels, with a
// few bytes of compressed data where 268 MB of rows would be needed.
export function lyingPng() {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(16384, 0);
  ihdr.writeUInt32BE(16384, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 0;  // grey
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
                        pngChunk('IDAT', zlib.deflateSync(Buffer.alloc(64))), pngChunk('IEND', Buffer.alloc(0))]);
}

// skewbit-render's refusal of `file`: what follows "skewbit-render: FILE: ".
export function toolRefusal(file) {
  const out = path.join(tempDir('skewbit-render-'), 'out.png');
  try {
    execFileSync(renderTool, ['--quiet', file, out], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  } catch (e) {
    return e.stderr.trim().replace(`skewbit-render: ${file}: `, '');
  } finally {
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  }
  throw new Error(`skewbit-render took ${file}`);
}

// A valid black 1-bit grey PNG of any size, small on disk: for pictures over the limits.
export function blankPng(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 1;  // bit depth
  ihdr[9] = 0;  // grey
  const row = Buffer.alloc(1 + Math.ceil(width / 8));  // filter byte 0, then black
  const rows = Buffer.alloc(row.length * height);
  const idat = zlib.deflateSync(rows, { level: 9 });
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
                        pngChunk('IDAT', idat), pngChunk('IEND', Buffer.alloc(0))]);
}

// Frames of packed RGB (all one size) as a lossless FFV1 clip at 25 frames a
// second: the page's own input frames, read back, for skewbit-render to replay.
export function clipFromFrames(frames, file) {
  const { width, height } = frames[0];
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${width}x${height}`,
                          '-r', '25', '-i', '-', '-c:v', 'ffv1', '-pix_fmt', 'bgr0', file],
               { input: Buffer.concat(frames.map((f) => f.data)), stdio: ['pipe', 'inherit', 'inherit'] });
}

// skewbit-render's frames for `clip` with `keysAt` ("" for none), read back.
export function renderClipWithTool(clip, keysAt) {
  const dir = path.join(tempDir('skewbit-render-'), 'frames');
  const args = ['--quiet', ...(keysAt ? ['--keys-at', keysAt] : []), clip, '--frames-dir', dir];
  execFileSync(renderTool, args, { stdio: ['ignore', 'inherit', 'inherit'] });
  const frames = fs.readdirSync(dir).sort().map((f) => readPngRgb(path.join(dir, f)));
  fs.rmSync(path.dirname(dir), { recursive: true, force: true });
  return frames;
}

// The frames the page captured (skewbit.capture), as { width, height, data } pairs.
export async function capturedFrames(page) {
  const n = await page.evaluate(() => skewbit.captured());
  const frames = [];
  for (let i = 0; i < n; ++i) {
    const f = await page.evaluate((i) => skewbit.capturedFrame(i), i);
    const picture = (b64) => ({ width: f.w, height: f.h, data: Buffer.from(b64, 'base64') });
    frames.push({ index: f.index, keys: f.keys, input: picture(f.input), output: picture(f.output) });
  }
  return frames;
}

// Waits until a file appears in `dir` and stops growing; returns its path.
export async function downloaded(dir, pattern, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last = -1;
  while (Date.now() < end) {
    const name = fs.readdirSync(dir).find((f) => pattern.test(f));
    if (name) {
      const size = fs.statSync(path.join(dir, name)).size;
      if (size > 0 && size === last) return path.join(dir, name);
      last = size;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`no download matching ${pattern} in ${dir}`);
}

// Lets the browser save downloads into `dir`.
export async function allowDownloads(browser, dir) {
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
}
