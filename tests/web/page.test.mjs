// The page in real headless Chromium, opened from disk: photos given through the
// file chooser, real key presses and on-screen buttons, the `skewbit` canvas read
// back and compared pixel for pixel with skewbit-render's output for the same
// photo and keys; the bundled photograph, refused files, and Save PNG.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import {
  allowDownloads, assertSamePixels, blankPng, browserTreePssMiB, canvasRgb, choosePhoto, downloaded, iccProfile,
  kPuppeteerKey, launchBrowser, lyingFiles, lyingPng, noisePicture, openPage, pngChunk, pngColourChunks, readPngRgb,
  renderTool, renderWithTool, repoRoot, settle, tempDir, toolRefusal, writePngRgb,
} from './harness.mjs';

// The window's end-to-end key sequence: the band shrinks by ten steps, offset and
// interval move, then the band grows back over pixels whose blue it kept.
const kWindowSequence = 'a a a a a a a a a a right right left up up down z z z';

let browser;
let page;
let work;

before(async () => {
  work = tempDir('skewbit-web-test-');
  browser = await launchBrowser();
  page = await openPage(browser);
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Presses `keys` (skewbit-render's names) as real key presses, as taps on the
// on-screen buttons, or held: a run of the same key is one key held down while
// the browser repeats it (keydown with repeat set), then released.
async function press(keys, via = 'keys') {
  const list = keys.split(' ').filter(Boolean);
  for (let i = 0; i < list.length; ++i) {
    const key = list[i];
    if (via === 'buttons') {
      const box = await (await page.$(`#pads button[data-key="${key}"]`)).boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    } else if (via === 'held') {
      await page.keyboard.down(kPuppeteerKey[key]);
      while (list[i + 1] === key) {
        await page.keyboard.down(kPuppeteerKey[key]);
        ++i;
      }
      await page.keyboard.up(kPuppeteerKey[key]);
    } else {
      await page.keyboard.press(kPuppeteerKey[key]);
    }
  }
  await settle(page);
}

describe('the glitched canvas equals skewbit-render for the same photo and keys', () => {
  // Each case is a new photo, so each also shows that a photo starts with the start
  // values and a cleared history.
  const cases = [
    { name: 'the window e2e sequence', w: 450, h: 338, keys: kWindowSequence, values: [110, 9, 179000] },
    { name: 'no keys (start values)', w: 97, h: 61, keys: '', values: [100, 8, 200000] },
    {
      name: 'stops on a small photo: band beyond the picture, interval at 1, offset negative',
      w: 40, h: 30, keys: 'z a a down down down down down down down down down left left left left left left left left left left left left',
      values: [-20, 1, 194000],
    },
    { name: 'on-screen buttons, tapped', w: 300, h: 250, keys: 'a a a a a right up z z', via: 'buttons', values: [110, 9, 191000] },
    { name: 'held keys repeat', w: 321, h: 207, keys: 'a a a a a a a a right right right z z z z down down', via: 'held', values: [130, 6, 188000] },
    { name: 'photo dropped on the page', w: 450, h: 338, keys: kWindowSequence, from: 'drop', values: [110, 9, 179000] },
    { name: 'painted by WebGL', w: 450, h: 338, keys: kWindowSequence, paint: 'webgl', values: [110, 9, 179000] },
  ];
  for (const [i, c] of cases.entries()) {
    test(c.name, async () => {
      const photo = path.join(work, `pattern-${i}.png`);
      writePngRgb(photo, noisePicture(c.w, c.h, 7 + i));
      if (c.paint) {
        await page.close();
        page = await openPage(browser, `?paint=${c.paint}`);
        assert.equal((await page.evaluate(() => skewbit.state())).painter, c.paint);
      }
      const state = await choosePhoto(page, photo, c.from);
      assert.equal(state.message, '');
      assert.equal(state.photo, path.basename(photo));
      assert.equal(`${state.width}x${state.height}`, `${c.w}x${c.h}`);
      await press(c.keys, c.via);
      const shown = await page.$$eval('#values output', (o) => o.map((e) => Number(e.textContent)));
      assert.deepEqual(shown, c.values, 'offset, interval, paint shown');
      assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(photo, c.keys || ''), c.name);
    });
  }
});

test('a 12 MP photo under held keys loses no key: the picture after them equals skewbit-render --keys', async () => {
  const photo = path.join(work, 'twelve-mp.png');
  writePngRgb(photo, noisePicture(4000, 3000, 12));
  const state = await choosePhoto(page, photo);
  assert.equal(`${state.width}x${state.height}`, '4000x3000');
  // Real key events as fast as they can be sent, faster than a pass each.
  const keys = [...Array(25).fill('z'), ...Array(20).fill('right'), ...Array(5).fill('down'), ...Array(10).fill('a')].join(' ');
  await press(keys, 'held');
  assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(photo, keys), '12 MP photo after 60 keys');
});

test('with no photo given, the bundled photograph is glitched', async () => {
  const fresh = await openPage(browser);
  try {
    const state = await fresh.evaluate(() => skewbit.state());
    assert.equal(state.photo, 'original.jpg');
    assert.equal(`${state.width}x${state.height}`, '451x300');
    // The browser's JPEG decoder may differ from FreeImage's by a level, so the
    // tool glitches exactly the pixels the page decoded.
    const decoded = path.join(work, 'bundled-decoded.png');
    writePngRgb(decoded, await canvasRgb(fresh, 'original'));
    await fresh.keyboard.press('ArrowRight');
    await fresh.keyboard.press('z');
    await settle(fresh);
    assertSamePixels(await canvasRgb(fresh, 'skewbit'), renderWithTool(decoded, 'right z'), 'bundled photograph');
    assert.deepEqual(fresh.errors, []);
  } finally {
    await fresh.close();
  }
});

describe('files that are not usable pictures get one message, and the page keeps working', () => {
  const cases = [
    { file: 'notes.txt', bytes: () => Buffer.from('not a picture at all\n'), message: /not a picture/ },
    { file: 'empty.png', bytes: () => Buffer.alloc(0), message: /not a picture/ },
    // One pixel more than 16384 x 16384, and a picture whose sides are fine but not their product.
    { file: 'huge.png', bytes: () => blankPng(16385, 16385), message: 'tool' },
    { file: 'wide.png', bytes: () => blankPng(300000, 1000), message: 'tool' },
    // A header that lies: refused at once, with skewbit-render's own reason.
    { file: 'lie.png', bytes: lyingPng, message: 'tool', withinMs: 1000 },
  ];
  for (const c of cases) {
    test(c.file, async () => {
      const photo = path.join(work, 'pattern-keep.png');
      writePngRgb(photo, noisePicture(64, 48, 99));
      await choosePhoto(page, photo);
      const bad = path.join(work, c.file);
      fs.writeFileSync(bad, c.bytes());
      const started = Date.now();
      const state = await choosePhoto(page, bad);
      if (c.withinMs) assert.ok(Date.now() - started < c.withinMs, `refused after ${Date.now() - started} ms`);
      if (c.message === 'tool') assert.equal(state.message, `${c.file}: ${toolRefusal(bad)}`);
      else assert.match(state.message, c.message);
      assert.equal(state.photo, 'pattern-keep.png', 'the last photo stays');
      // Still live: keys still glitch the kept photo.
      await press('right up');
      assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(photo, 'right up'), 'kept photo');
    });
  }
});

describe('files whose headers lie about their size are refused within a second, the browser under 1 GiB', () => {
  const dir = tempDir('skewbit-web-lies-');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const file of lyingFiles(dir)) {
    test(`${path.basename(file)} (${fs.statSync(file).size} bytes)`, async () => {
      const photo = path.join(work, 'pattern-kept.png');
      writePngRgb(photo, noisePicture(64, 48, 98));
      await choosePhoto(page, photo);
      const started = Date.now();
      const state = await choosePhoto(page, file);
      const ms = Date.now() - started;
      assert.equal(state.message, `${path.basename(file)}: ${toolRefusal(file)}`);
      assert.ok(ms < 1000, `refused after ${ms} ms`);
      assert.equal(state.photo, 'pattern-kept.png', 'the last photo stays');
      const mib = browserTreePssMiB(browser);
      assert.ok(mib < 1024, `the browser's processes hold ${mib.toFixed(0)} MiB`);
      await press('right');
      assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(photo, 'right'), 'kept photo');
    });
  }
});

test('Save PNG downloads the glitched copy as shown', async () => {
  const photo = path.join(work, 'to-save.png');
  writePngRgb(photo, noisePicture(200, 150, 5));
  await choosePhoto(page, photo);
  await press('a a z right');
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  await allowDownloads(browser, downloads);
  await page.click('#save');
  const saved = await downloaded(downloads, /^to-save-skewbit\.png$/);
  const canvas = await canvasRgb(page, 'skewbit');
  assertSamePixels(readPngRgb(saved), canvas, 'saved PNG');
  assertSamePixels(canvas, renderWithTool(photo, 'a a z right'), 'saved picture');
});

describe('Save PNG carries the photo\'s ICC profile', () => {
  const profile = iccProfile('Skewbit test RGB');
  // The profile in each format's own place: JPEG APP2 segments (two, in order),
  // PNG iCCP (compressed), WebP ICCP (with VP8X saying so).
  const withProfile = {
    jpg: (png, file) => {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', png, '-q:v', '2', file]);
      const jpeg = fs.readFileSync(file);
      const segment = (seq, part) => {
        const body = Buffer.concat([Buffer.from('ICC_PROFILE\0', 'latin1'), Buffer.from([seq, 2]), part]);
        return Buffer.concat([Buffer.from([0xff, 0xe2, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
      };
      const half = Math.floor(profile.length / 2);
      // Written out of order, so the reader must put them back in sequence.
      return Buffer.concat([jpeg.subarray(0, 2), segment(2, profile.subarray(half)), segment(1, profile.subarray(0, half)),
                            jpeg.subarray(2)]);
    },
    png: (png) => {
      const b = fs.readFileSync(png);
      const body = Buffer.concat([Buffer.from('Skewbit test RGB\0\0', 'latin1'), zlib.deflateSync(profile)]);
      return Buffer.concat([b.subarray(0, 33), pngChunk('iCCP', body), b.subarray(33)]);
    },
    webp: (png, file) => {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', png, '-c:v', 'libwebp', '-lossless', '1', file]);
      const still = fs.readFileSync(file);
      const chunk = (type, body) => {
        const head = Buffer.alloc(8);
        head.write(type, 0, 'latin1');
        head.writeUInt32LE(body.length, 4);
        return Buffer.concat([head, body, Buffer.alloc(body.length & 1)]);
      };
      const w = 1 + (still.readUInt32LE(21) & 0x3fff);
      const h = 1 + ((still.readUInt32LE(21) >> 14) & 0x3fff);
      const size = Buffer.from([(w - 1) & 0xff, ((w - 1) >> 8) & 0xff, (w - 1) >> 16, (h - 1) & 0xff, ((h - 1) >> 8) & 0xff, (h - 1) >> 16]);
      const body = Buffer.concat([Buffer.from('WEBP', 'latin1'), chunk('VP8X', Buffer.concat([Buffer.from([0x20, 0, 0, 0]), size])),
                                  chunk('ICCP', profile), still.subarray(12)]);
      const riff = Buffer.alloc(8);
      riff.write('RIFF', 0, 'latin1');
      riff.writeUInt32LE(body.length, 4);
      return Buffer.concat([riff, body]);
    },
  };
  for (const [ext, make] of Object.entries(withProfile)) {
    test(ext, async () => {
      const png = path.join(work, `profiled-source-${ext}.png`);
      writePngRgb(png, noisePicture(120, 80, 31));
      const file = path.join(work, `profiled.${ext}`);
      fs.writeFileSync(file, make(png, file));
      const state = await choosePhoto(page, file);
      assert.equal(state.message, '');
      assert.equal(state.photo, `profiled.${ext}`);
      await press('z right');
      const downloads = tempDir('skewbit-web-save-');
      try {
        await allowDownloads(browser, downloads);
        await page.click('#save');
        const saved = await downloaded(downloads, new RegExp(`^profiled-skewbit\\.png$`));
        const colour = pngColourChunks(saved);
        assert.ok(colour.iccp, 'an iCCP chunk');
        assert.equal(colour.iccp.name, ext === 'png' ? 'Skewbit test RGB' : 'ICC profile');
        assert.deepEqual(colour.iccp.profile, profile, 'the photo\'s own profile');
        assert.deepEqual(colour.others, [], 'no other colour chunk');
        assertSamePixels(readPngRgb(saved), await canvasRgb(page, 'skewbit'), 'saved PNG');
      } finally {
        fs.rmSync(downloads, { recursive: true, force: true });
      }
    });
  }
  test('a photo with no profile saves a PNG with none', async () => {
    const png = path.join(work, 'plain.png');
    writePngRgb(png, noisePicture(50, 40, 3));
    await choosePhoto(page, png);
    const downloads = tempDir('skewbit-web-save-');
    try {
      await allowDownloads(browser, downloads);
      await page.click('#save');
      assert.equal(pngColourChunks(await downloaded(downloads, /^plain-skewbit\.png$/)).iccp, null);
    } finally {
      fs.rmSync(downloads, { recursive: true, force: true });
    }
  });
});

test('screenshot of the page (README)', async () => {
  const shot = await openPage(browser);
  try {
    await shot.setViewport({ width: 960, height: 500 });
    const keys = [...Array(40).fill('a'), 'right', 'right', 'right', ...Array(20).fill('z'), 'up', 'up'];
    for (const key of keys) await shot.keyboard.press(kPuppeteerKey[key]);
    await settle(shot);
    assert.deepEqual(await shot.$$eval('#values output', (o) => o.map((e) => Number(e.textContent))), [130, 10, 140000]);
    await shot.screenshot({ path: path.join(repoRoot, 'build-web/screenshot.png') });
  } finally {
    await shot.close();
  }
});

// A JPEG with an EXIF orientation tag (APP1 right after the start marker).
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,
                            0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

test('a phone photo (EXIF orientation 6) is glitched upright, as skewbit-render does by default', async () => {
  const png = path.join(work, 'phone.png');
  writePngRgb(png, noisePicture(64, 40, 21));
  const plain = path.join(work, 'phone-plain.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', png, '-q:v', '2', plain]);
  const turned = path.join(work, 'phone-turned.jpg');
  fs.writeFileSync(turned, withOrientation(fs.readFileSync(plain), 6));
  await choosePhoto(page, plain);
  const stored = await canvasRgb(page, 'original');
  const state = await choosePhoto(page, turned);
  assert.equal(`${state.width}x${state.height}`, '40x64');
  const upright = await canvasRgb(page, 'original');
  // Orientation 6: the stored picture turned a quarter clockwise.
  for (let y = 0; y < upright.height; ++y) {
    for (let x = 0; x < upright.width; ++x) {
      const from = 3 * ((stored.height - 1 - x) * stored.width + y);
      const to = 3 * (y * upright.width + x);
      assert.deepEqual([...upright.data.subarray(to, to + 3)], [...stored.data.subarray(from, from + 3)], `pixel ${x},${y}`);
    }
  }
  await press('z right');
  const decoded = path.join(work, 'phone-upright.png');
  writePngRgb(decoded, upright);
  assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(decoded, 'z right'), 'upright phone photo');
});

// A PNG with an EXIF orientation chunk (eXIf) after its header.
function pngWithOrientation(png, orientation) {
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,
                            0, 0, 0, 0]);
  return Buffer.concat([png.subarray(0, 33), pngChunk('eXIf', tiff), png.subarray(33)]);
}

// Lossless, so the page and the tool decode the same pixels: the two must agree
// exactly once skewbit-render turns pictures upright by default.
const toolTurnsUpright = /autorotate/.test(execFileSync(renderTool, ['--help'], { encoding: 'utf8' }));
test('a PNG with EXIF orientation 6: the same pixels in the page and in skewbit-render',
     { skip: !toolTurnsUpright && 'this skewbit-render does not turn pictures upright yet' }, async () => {
  const plain = path.join(work, 'tagged-plain.png');
  writePngRgb(plain, noisePicture(64, 40, 23));
  const tagged = path.join(work, 'tagged.png');
  fs.writeFileSync(tagged, pngWithOrientation(fs.readFileSync(plain), 6));
  const state = await choosePhoto(page, tagged);
  assert.equal(`${state.width}x${state.height}`, '40x64');
  await press('z z right');
  assertSamePixels(await canvasRgb(page, 'skewbit'), renderWithTool(tagged, 'z z right'), 'EXIF-tagged PNG');
});

// Where the glitched picture lies on screen: the canvas's box, and in it the
// picture as drawn (scaled down to fit, from the top left), with the share of it
// inside the window.
async function glitchedInView(page) {
  return page.evaluate(() => {
    const c = document.getElementById('skewbit');
    const box = c.getBoundingClientRect();
    const scale = Math.min(1, box.width / c.width, box.height / c.height);
    const w = c.width * scale;
    const h = c.height * scale;
    const seen = Math.max(0, Math.min(box.left + w, innerWidth) - Math.max(box.left, 0)) *
                 Math.max(0, Math.min(box.top + h, innerHeight) - Math.max(box.top, 0));
    return { shown: `${Math.round(w)}x${Math.round(h)}`, inView: seen / (w * h), scrolls: document.scrollingElement.scrollHeight > innerHeight };
  });
}

describe('on laptop and desktop windows the glitched picture is in view without scrolling', () => {
  const photos = [
    { name: 'landscape-4000x3000.png', w: 4000, h: 3000 },
    { name: 'portrait-1200x1800.png', w: 1200, h: 1800 },
  ];
  for (const [width, height] of [[1366, 768], [1440, 900], [1920, 1080]]) {
    test(`${width}x${height}`, async () => {
      const desk = await browser.newPage();
      try {
        await desk.setViewport({ width, height });
        await desk.goto((await page.evaluate(() => location.href)).replace(/\?.*$/, ''));
        await desk.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
        const seen = [{ photo: 'original.jpg', ...(await glitchedInView(desk)) }];
        for (const p of photos) {
          const file = path.join(work, p.name);
          if (!fs.existsSync(file)) writePngRgb(file, noisePicture(p.w, p.h, 11));
          await choosePhoto(desk, file);
          seen.push({ photo: p.name, ...(await glitchedInView(desk)) });
        }
        for (const s of seen) {
          assert.ok(s.inView >= 0.6, `${s.photo}: ${Math.round(100 * s.inView)} % in view (${s.shown})`);
          assert.equal(s.scrolls, false, `${s.photo}: the page scrolls`);
        }
        // Big pictures are scaled to the space there is, not left tiny.
        assert.ok(Number(seen[1].shown.split('x')[0]) > width * 0.4, `4000x3000 shown at ${seen[1].shown}`);
        if (width === 1366) {
          const file = path.join(work, 'bundled-shot.jpg');
          fs.writeFileSync(file, Buffer.from(await desk.evaluate(() => window.skewbitBundledPhoto.split(',')[1]), 'base64'));
          await choosePhoto(desk, file);
          for (const key of [...Array(40).fill('a'), 'right', 'right', 'right', ...Array(20).fill('z'), 'up', 'up']) {
            await desk.keyboard.press(kPuppeteerKey[key]);
          }
          await settle(desk);
          if (process.env.SKEWBIT_SCREENSHOTS) await desk.screenshot({ path: path.join(repoRoot, 'docs/web.png') });
        }
      } finally {
        await desk.close();
      }
    });
  }
});

test('on a 390-pixel-wide phone the glitched picture comes first, both fit the width, the touch buttons stay', async () => {
  const phone = await browser.newPage();
  try {
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await phone.goto((await page.evaluate(() => location.href)).replace(/\?.*$/, ''));
    await phone.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
    for (const key of [...Array(30).fill('a'), 'right', 'right', ...Array(12).fill('z')]) {
      const box = await (await phone.$(`#pads button[data-key="${key}"]`)).boundingBox();
      await phone.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    }
    await settle(phone);
    const layout = await phone.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return {
        glitched: box('#skewbit').toJSON(), untouched: box('#original').toJSON(),
        scrollWidth: document.scrollingElement.scrollWidth,
        pads: [...document.querySelectorAll('#pads button')].map((b) => b.getBoundingClientRect().width > 0),
      };
    });
    assert.ok(layout.glitched.bottom <= layout.untouched.top, 'the glitched picture comes first');
    for (const which of ['glitched', 'untouched']) {
      assert.ok(layout[which].width > 300 && layout[which].right <= 390, `${which} fits: ${JSON.stringify(layout[which])}`);
    }
    assert.ok(layout.scrollWidth <= 390, `no sideways scrolling: ${layout.scrollWidth}`);
    assert.deepEqual(layout.pads, Array(6).fill(true));
    if (process.env.SKEWBIT_SCREENSHOTS) await phone.screenshot({ path: path.join(repoRoot, 'docs/web-phone.png'), fullPage: true });
  } finally {
    await phone.close();
  }
});
