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

// A canvas's pixels as packed RGB (alpha checked: the page paints opaque pixels),
// read in the page's worker from the canvas it paints.
export async function canvasRgb(page, id) {
  const { width, height, rgba } = await page.evaluate((id) => skewbit.canvasPixels(id), id);
  return { width, height, data: rgbaToRgb(Buffer.from(rgba, 'base64'), `canvas #${id}`) };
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

// Files whose headers lie about their size, each a few hundred bytes at most (the
// tool refuses every one from its header).
export function lyingFiles(dir) {
  const u16 = (n) => [n & 0xff, n >> 8];
  const u24 = (n) => [n & 0xff, (n >> 8) & 0xff, n >> 16];
  const be32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
  // One pixel of colour 0 in LZW with 2-bit roots: clear, 0, end.
  const onePixelLzw = Buffer.from([2, 2, 0x44, 0x01, 0]);
  const gifFrame = (w, h) => Buffer.from([0x2c, ...u16(0), ...u16(0), ...u16(w), ...u16(h), 0x80, 0, 0, 0, 255, 255, 255,
                                          ...onePixelLzw]);
  const gif = (w, h, frames) => Buffer.concat([Buffer.from('GIF89a', 'latin1'), Buffer.from([...u16(w), ...u16(h), 0, 0, 0]),
                                               ...frames, Buffer.from([0x3b])]);
  const files = {};
  // A 16x16 JPEG whose frame header says 16384 x 16384.
  const jpeg = path.join(dir, 'small.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=16x16', '-frames:v', '1', jpeg]);
  const j = fs.readFileSync(jpeg);
  fs.rmSync(jpeg);
  const sof = j.indexOf(Buffer.from([0xff, 0xc0]));
  j.writeUInt16BE(16384, sof + 5);
  j.writeUInt16BE(16384, sof + 7);
  files['lie.jpg'] = j;
  // A GIF whose screen is 16384 x 16384, with three 1x1 frames.
  files['lie-screen.gif'] = gif(16384, 16384, [gifFrame(1, 1), gifFrame(1, 1), gifFrame(1, 1)]);
  // A GIF with a 1x1 screen and one 16384 x 16384 frame in 3 bytes of LZW.
  files['lie-frame.gif'] = gif(1, 1, [gifFrame(16384, 16384)]);
  // An animated WebP whose canvas says 16384 x 16384, with two 8x8 frames (the
  // lossless bitstream of an 8x8 still, in ANMF chunks).
  const webp = path.join(dir, 'small.webp');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=8x8', '-frames:v', '1',
                          '-c:v', 'libwebp', '-lossless', '1', webp]);
  const still = fs.readFileSync(webp);
  fs.rmSync(webp);
  const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
  const riffChunk = (type, body) => Buffer.concat([Buffer.from(type, 'latin1'), le32(body.length), body,
                                                   Buffer.alloc(body.length & 1)]);
  const vp8l = still.subarray(12);  // its VP8L chunk, whole
  const anmf = riffChunk('ANMF', Buffer.concat([Buffer.from([...u24(0), ...u24(0), ...u24(7), ...u24(7), ...u24(100), 0]),
                                                vp8l]));
  const body = Buffer.concat([Buffer.from('WEBP', 'latin1'),
                              riffChunk('VP8X', Buffer.from([0x02, 0, 0, 0, ...u24(16383), ...u24(16383)])),
                              riffChunk('ANIM', Buffer.from([0, 0, 0, 0, 0, 0])), anmf, anmf]);
  files['lie.webp'] = Buffer.concat([Buffer.from('RIFF', 'latin1'), le32(body.length), body]);
  // An APNG whose canvas says 16384 x 16384, with two 1x1 frames.
  const ihdr = Buffer.concat([be32(16384), be32(16384), Buffer.from([8, 0, 0, 0, 0])]);
  const fctl = (seq) => Buffer.concat([be32(seq), be32(1), be32(1), be32(0), be32(0), Buffer.from([0, 1, 0, 10, 0, 0])]);
  const row = zlib.deflateSync(Buffer.from([0, 128]));
  files['lie.apng'] = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
    pngChunk('acTL', Buffer.concat([be32(2), be32(0)])), pngChunk('fcTL', fctl(0)), pngChunk('IDAT', row),
    pngChunk('fcTL', fctl(1)), pngChunk('fdAT', Buffer.concat([be32(2), row])), pngChunk('IEND', Buffer.alloc(0))]);
  return Object.entries(files).map(([name, bytes]) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  });
}

// The proportional set size (PSS) of the browser's whole process tree, in MiB.
export function browserTreePssMiB(browser) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
    } catch {}
  }
  let kib = 0;
  const visit = (pid) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kib += Number(m[1]);
    } catch {}
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(browser.process().pid);
  return kib / 1024;
}

// A small valid ICC profile (v2, an RGB display: matrix and gamma curves), its
// description `name`, for pictures that carry one.
export function iccProfile(name) {
  const s15 = (x) => { const b = Buffer.alloc(4); b.writeInt32BE(Math.round(x * 65536)); return b; };
  const xyz = (x, y, z) => Buffer.concat([Buffer.from('XYZ \0\0\0\0', 'latin1'), s15(x), s15(y), s15(z)]);
  const curve = Buffer.from([0x63, 0x75, 0x72, 0x76, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x33, 0, 0]);  // gamma 2.2
  const desc = (() => {
    const ascii = Buffer.from(`${name}\0`, 'latin1');
    const head = Buffer.alloc(12);
    head.write('desc', 0, 'latin1');
    head.writeUInt32BE(ascii.length, 8);
    const body = Buffer.concat([head, ascii, Buffer.alloc(4 + 4 + 2 + 1 + 67)]);
    return Buffer.concat([body, Buffer.alloc((4 - (body.length % 4)) % 4)]);
  })();
  const text = Buffer.from('text\0\0\0\0No copyright: made by the test\0\0', 'latin1');
  const tags = [['desc', desc], ['wtpt', xyz(0.9642, 1, 0.8249)], ['rXYZ', xyz(0.5151, 0.2412, -0.0011)],
                ['gXYZ', xyz(0.292, 0.6922, 0.0419)], ['bXYZ', xyz(0.1571, 0.0666, 0.7841)], ['rTRC', curve],
                ['gTRC', curve], ['bTRC', curve], ['cprt', text]];
  const table = Buffer.alloc(4 + 12 * tags.length);
  table.writeUInt32BE(tags.length, 0);
  let at = 128 + table.length;
  const bodies = [];
  tags.forEach(([sig, data], i) => {
    table.write(sig, 4 + 12 * i, 'latin1');
    table.writeUInt32BE(at, 8 + 12 * i);
    table.writeUInt32BE(data.length, 12 + 12 * i);
    bodies.push(data);
    at += data.length;
  });
  const header = Buffer.alloc(128);
  header.writeUInt32BE(at, 0);
  header.writeUInt32BE(0x02100000, 8);
  header.write('mntrRGB XYZ ', 12, 'latin1');
  header.writeUInt16BE(2026, 24);
  header.writeUInt16BE(1, 26);
  header.writeUInt16BE(1, 28);
  header.write('acsp', 36, 'latin1');
  s15(0.9642).copy(header, 68);
  s15(1).copy(header, 72);
  s15(0.8249).copy(header, 76);
  return Buffer.concat([header, table, ...bodies]);
}

// The iCCP chunk of a PNG file: { name, profile } (inflated), or null; and
// whether the file has other colour chunks.
export function pngColourChunks(file) {
  const b = fs.readFileSync(file);
  const found = { iccp: null, others: [] };
  for (let at = 8; at + 12 <= b.length;) {
    const length = b.readUInt32BE(at);
    const type = b.toString('latin1', at + 4, at + 8);
    const body = b.subarray(at + 8, at + 8 + length);
    if (type === 'iCCP') {
      const nul = body.indexOf(0);
      found.iccp = { name: body.toString('latin1', 0, nul), profile: zlib.inflateSync(body.subarray(nul + 2)) };
    } else if (['sRGB', 'gAMA', 'cHRM', 'cICP'].includes(type)) {
      found.others.push(type);
    }
    at += 12 + length;
  }
  return found;
}
