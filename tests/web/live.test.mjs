// The page's live sources in real headless Chromium, opened from disk: a clip
// stepped frame by frame with keys between frames, and the fake camera, each read
// back frame by frame and compared with skewbit-render --keys-at replaying the
// page's own input frames (one history over the stream); the copied render
// command; #record's download read by ffprobe; a refused or missing camera.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  allowDownloads, assertSamePixels, canvasRgb, capturedFrames, clipFromFrames, downloaded, kPuppeteerKey,
  launchBrowser, openPage, pageUrl, renderClipWithTool, tempDir,
} from './harness.mjs';

const kFakeCamera = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

let browser;
let work;

before(async () => {
  work = tempDir('skewbit-web-live-');
  browser = await launchBrowser(kFakeCamera);
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A 2 s test pattern at 25 frames a second, VP9 lossless, with a tone (Opus).
function makeClip(file, { audio = true, size = '160x120' } = {}) {
  const args = ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25`];
  if (audio) args.push('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-c:a', 'libopus');
  args.push('-t', '2', '-c:v', 'libvpx-vp9', '-lossless', '1', '-pix_fmt', 'yuv420p', file);
  execFileSync('ffmpeg', args, { stdio: ['ignore', 'inherit', 'inherit'] });
}

async function openClip(page, file) {
  await (await page.$('input[type=file]')).uploadFile(file);
  await page.waitForFunction(() => skewbit.state().source === 'clip' && skewbit.state().frameIndex >= 2,
                             { timeout: 20000 });
}

// The keys of captured frames as --keys-at text, frames counted from 0.
function keysAtOf(frames) {
  return frames.filter((f) => f.keys.length).map((f) => `${f.index}f:${f.keys.join(' ')}`).join(' ');
}

function assertFollowsTool(frames, keysAt, what) {
  assert.deepEqual(frames.map((f) => f.index), frames.map((f, i) => i), `${what}: frames numbered from 0, none missed`);
  const clip = path.join(work, 'inputs.mkv');
  clipFromFrames(frames.map((f) => f.input), clip);
  const expected = renderClipWithTool(clip, keysAt);
  assert.equal(expected.length, frames.length, `${what}: frame count`);
  frames.forEach((f, i) => assertSamePixels(f.output, expected[i], `${what}: frame ${i}`));
  fs.rmSync(clip);
  return expected;
}

test('a clip stepped frame by frame equals skewbit-render --keys-at, and the copied command is that command', async () => {
  const file = path.join(work, 'test clip.webm');
  makeClip(file);
  const page = await openPage(browser);
  try {
    await openClip(page, file);
    await page.click('#pause');
    await page.evaluate(() => skewbit.capture(1000));
    await page.click('#restart');
    await page.waitForFunction(() => skewbit.captured() === 1, { timeout: 10000 });
    // Keys before chosen frames: several on one frame, some at the stops of a small picture.
    const keysBefore = { 1: 'z', 3: 'right right', 7: 'a a a a', 12: 'down down down down down down down down', 18: 'z z left', 25: 'up' };
    const shown = [];
    const kFrames = 32;
    for (let i = 0; i < kFrames; ++i) {
      if (i > 0) {  // frame 0 came with the restart
        for (const key of (keysBefore[i] || '').split(' ').filter(Boolean)) await page.keyboard.press(kPuppeteerKey[key]);
        await page.click('#step');
        await page.waitForFunction((n) => skewbit.captured() === n, { timeout: 10000 }, i + 1);
      }
      shown.push({ input: await canvasRgb(page, 'original'), output: await canvasRgb(page, 'skewbit') });
    }
    const frames = await capturedFrames(page);
    assert.equal(frames.length, kFrames);
    const keysAt = keysAtOf(frames);
    assert.equal(keysAt, '1f:z 3f:right right 7f:a a a a 12f:down down down down down down down down 18f:z z left 25f:up');
    const expected = assertFollowsTool(frames, keysAt, 'clip');
    // The canvases show exactly those frames.
    shown.forEach((s, i) => {
      assertSamePixels(s.input, frames[i].input, `untouched canvas, frame ${i}`);
      assertSamePixels(s.output, expected[i], `glitched canvas, frame ${i}`);
    });
    await page.click('#copy');
    const command = await page.$eval('#command-text', (e) => e.value);
    assert.equal(command, `skewbit-render --keys-at "${keysAt}" 'test clip.webm' 'test clip-skewbit.webm'`);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

// A 64x48 clip stored as a phone stores a portrait one: 12 frames of random 8x8
// black and white blocks (exact through any decoder's YUV to RGB), VP9 lossless in
// MP4, with a rotation tag (`rotate` as ffmpeg writes it: 270 is a phone's -90).
function rotatedClip(file, rotate) {
  const w = 64;
  const h = 48;
  const frames = Buffer.alloc(w * h * 3 * 12);
  let x = 12345 + rotate;
  for (let f = 0; f < 12; ++f) {
    for (let by = 0; by < h / 8; ++by) {
      for (let bx = 0; bx < w / 8; ++bx) {
        x = (x * 1103515245 + 12345) >>> 0;
        const v = (x >>> 16) & 1 ? 255 : 0;
        for (let y = 0; y < 8; ++y) frames.fill(v, 3 * (f * w * h + (by * 8 + y) * w + bx * 8), 3 * (f * w * h + (by * 8 + y) * w + bx * 8 + 8));
      }
    }
  }
  const stored = `${file}.stored.mp4`;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${w}x${h}`, '-r', '25', '-i', '-',
                          '-c:v', 'libvpx-vp9', '-lossless', '1', '-pix_fmt', 'yuv420p', stored], { input: frames });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', stored, '-c', 'copy', '-metadata:s:v:0', `rotate=${rotate}`, file]);
  fs.rmSync(stored);
}

// Steps a clip frame by frame from its first, with keys before chosen frames,
// and returns the captured frames.
async function stepThrough(page, count, keysBefore) {
  await page.click('#pause');
  await page.evaluate(() => skewbit.capture(1000));
  await page.click('#restart');
  await page.waitForFunction(() => skewbit.captured() === 1, { timeout: 10000 });
  for (let i = 1; i < count; ++i) {
    for (const key of (keysBefore[i] || '').split(' ').filter(Boolean)) await page.keyboard.press(kPuppeteerKey[key]);
    await page.click('#step');
    await page.waitForFunction((n) => skewbit.captured() === n, { timeout: 10000 }, i + 1);
  }
  return capturedFrames(page);
}

describe('a clip with a rotation tag is glitched upright: every frame equals skewbit-render --frames-dir on the same clip', () => {
  for (const { rotate, size } of [{ rotate: 270, size: '48x64' }, { rotate: 90, size: '48x64' }, { rotate: 180, size: '64x48' }]) {
    test(`rotate ${rotate}`, async () => {
      const file = path.join(work, `portrait-${rotate}.mp4`);
      rotatedClip(file, rotate);
      const page = await openPage(browser);
      try {
        await openClip(page, file);
        const frames = await stepThrough(page, 12, { 2: 'z z z', 5: 'right up', 9: 'a' });
        const keysAt = keysAtOf(frames);
        assert.equal(keysAt, '2f:z z z 5f:right up 9f:a');
        const expected = renderClipWithTool(file, keysAt);
        assert.equal(expected.length, 12);
        assert.equal(`${expected[0].width}x${expected[0].height}`, size);
        frames.forEach((f, i) => assertSamePixels(f.output, expected[i], `frame ${i}`));
        // The canvases show the frame upright too.
        assertSamePixels(await canvasRgb(page, 'original'), frames[11].input, 'untouched canvas');
        assertSamePixels(await canvasRgb(page, 'skewbit'), expected[11], 'glitched canvas');
        await page.click('#copy');
        assert.equal(await page.$eval('#command-text', (e) => e.value),
                     `skewbit-render --keys-at "${keysAt}" portrait-${rotate}.mp4 portrait-${rotate}-skewbit.mp4`);
        assert.deepEqual(page.errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

test('the camera: 30 frames and their glitched copies follow the rule with one history', async () => {
  const page = await openPage(browser);
  try {
    await page.click('#camera');
    await page.waitForFunction(() => skewbit.state().source === 'camera' && skewbit.state().frames > 2, { timeout: 20000 });
    await page.evaluate(() => skewbit.capture(36, true));
    await page.waitForFunction(() => skewbit.captured() >= 1, { timeout: 10000 });
    // Keys while the camera runs: they land between frames, wherever they fall.
    for (const key of ['z', 'right', 'a', 'a', 'up', 'z']) {
      await page.keyboard.press(kPuppeteerKey[key]);
      await page.waitForFunction((n) => skewbit.captured() >= n, { timeout: 10000 }, 4);
      await new Promise((r) => setTimeout(r, 60));
    }
    await page.waitForFunction(() => skewbit.captured() === 36, { timeout: 20000 });
    const frames = await capturedFrames(page);
    assert.ok(new Set(frames.map((f) => f.input.data.toString('base64'))).size > 30, 'the camera moved');
    const keysAt = keysAtOf(frames);
    assert.equal(frames.flatMap((f) => f.keys).join(' '), 'z right a a up z');
    assertFollowsTool(frames, keysAt, 'camera');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

// ffprobe's view of a recording: its streams (frames counted) and its duration.
function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format', '-of', 'json', file],
                                 { encoding: 'utf8' }));
}

describe('#record for 3 s downloads a dated clip that ffprobe decodes, with its duration', () => {
  const cases = [
    { name: 'a clip with sound', clip: { audio: true }, audio: true, ext: 'mp4' },
    { name: 'the camera', camera: true, audio: false, ext: 'mp4' },
    { name: 'WebM asked for, from a clip with sound', clip: { audio: true }, audio: true, ext: 'webm', query: '?record=webm' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const downloads = tempDir('skewbit-web-rec-');
      const page = await openPage(browser, c.query);
      try {
        await allowDownloads(browser, downloads);
        if (c.camera) {
          await page.click('#camera');
          await page.waitForFunction(() => skewbit.state().source === 'camera', { timeout: 20000 });
        } else {
          const file = path.join(work, 'sound.webm');
          makeClip(file, c.clip);
          await openClip(page, file);
        }
        await page.click('#record');
        assert.equal((await page.evaluate(() => skewbit.state())).recording, true);
        await page.waitForFunction(() => /Stop 0:02/.test(document.getElementById('record').textContent),
                                   { timeout: 10000 });
        await page.keyboard.press('z');
        await page.waitForFunction(() => /Stop 0:03/.test(document.getElementById('record').textContent),
                                   { timeout: 10000 });
        await page.click('#record');
        const file = await downloaded(downloads, new RegExp(`^skewbit-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.${c.ext}$`));
        const info = probe(file);
        const duration = Number(info.format.duration);
        assert.ok(duration >= 2.5 && duration < 6, `duration: ${info.format.duration}`);
        const video = info.streams.find((s) => s.codec_type === 'video');
        assert.ok(video && Number(video.nb_read_frames) > 10, `video frames: ${video && video.nb_read_frames}`);
        const audio = info.streams.find((s) => s.codec_type === 'audio');
        assert.equal(!!audio, c.audio, 'an audio stream exactly when the source has sound');
        if (audio) assert.ok(Number(audio.nb_read_frames) > 0, 'audio frames');
      } finally {
        await page.close();
        fs.rmSync(downloads, { recursive: true, force: true });
      }
    });
  }
});

test('a camera that ends while recording: one message, the recording stops and its download plays', async () => {
  const downloads = tempDir('skewbit-web-rec-');
  const page = await browser.newPage();
  try {
    // The fake camera through a track generator the test can end, as an unplugged
    // camera ends its track.
    await page.evaluateOnNewDocument(() => {
      const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = async (constraints) => {
        const track = (await real(constraints)).getVideoTracks()[0];
        const generator = new MediaStreamTrackGenerator({ kind: 'video' });
        const unplug = new AbortController();
        new MediaStreamTrackProcessor({ track }).readable.pipeTo(generator.writable, { signal: unplug.signal })
          .catch(() => track.stop());
        window.unplugCamera = () => unplug.abort();
        return new MediaStream([generator]);
      };
    });
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(pageUrl);
    await page.waitForFunction(() => window.skewbit && skewbit.state().frames > 0, { timeout: 30000 });
    await allowDownloads(browser, downloads);
    await page.click('#camera');
    await page.waitForFunction(() => skewbit.state().source === 'camera' && skewbit.state().frames > 2, { timeout: 20000 });
    await page.click('#record');
    await page.waitForFunction(() => /Stop 0:02/.test(document.getElementById('record').textContent), { timeout: 10000 });
    await page.evaluate(() => window.unplugCamera());
    await page.waitForFunction(() => skewbit.state().message !== '', { timeout: 10000 });
    const state = await page.evaluate(() => skewbit.state());
    assert.match(state.message, /The camera stopped/);
    assert.equal(state.recording, false, 'the recording stopped');
    assert.equal(state.ended, true);
    const file = await downloaded(downloads, /^skewbit-.*\.(mp4|webm)$/);
    const info = probe(file);
    assert.ok(Number(info.format.duration) >= 1.5, `duration: ${info.format.duration}`);
    assert.ok(Number(info.streams.find((s) => s.codec_type === 'video').nb_read_frames) > 5);
    // The last picture stays; nothing more comes.
    const frames = state.frames;
    await page.keyboard.press('ArrowRight');
    assert.equal((await page.evaluate(() => skewbit.state())).frames, frames);
    assert.equal((await canvasRgb(page, 'skewbit')).width, state.width);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
});

describe('a clip whose data breaks while recording: one message, the recording stops and its download plays', () => {
  // A 6 s VP9 clip cut short, or with its later part overwritten: it plays for
  // about 3.6 s, then breaks.
  const damage = {
    truncated: (b) => b.subarray(0, Math.floor(b.length * 0.6)),
    corrupt: (b) => {
      const c = Buffer.from(b);
      for (let i = Math.floor(c.length * 0.6); i < Math.floor(c.length * 0.95); ++i) c[i] = (i * 7919) & 0xff;
      return c;
    },
  };
  for (const [how, spoil] of Object.entries(damage)) {
    test(how, async () => {
      const good = path.join(work, `good-${how}.webm`);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '6',
                              '-c:v', 'libvpx-vp9', '-b:v', '2M', good]);
      const file = path.join(work, `${how}.webm`);
      fs.writeFileSync(file, spoil(fs.readFileSync(good)));
      const downloads = tempDir('skewbit-web-rec-');
      const page = await openPage(browser);
      try {
        await allowDownloads(browser, downloads);
        await (await page.$('input[type=file]')).uploadFile(file);
        await page.waitForFunction(() => skewbit.state().source === 'clip' && skewbit.state().frames > 0, { timeout: 20000 });
        await page.click('#record');
        await page.waitForFunction(() => skewbit.state().message !== '', { timeout: 30000 });
        const state = await page.evaluate(() => skewbit.state());
        assert.match(state.message, new RegExp(`^“${how}\\.webm” (could not be decoded past 0:0\\d|` +
                                               'is cut short: it ends at 0:0\\d of its 0:06)'));
        assert.equal(await page.$$eval('#message', (m) => m.length), 1);
        assert.equal(state.recording, false, 'the recording stopped');
        // Its glitched frames stay on screen, at the clip's size.
        assert.equal(`${state.width}x${state.height}`, '320x240');
        assert.equal((await canvasRgb(page, 'skewbit')).width, 320);
        const info = probe(await downloaded(downloads, /^skewbit-.*\.(mp4|webm)$/));
        assert.ok(Number(info.format.duration) >= 2, `duration: ${info.format.duration}`);
        assert.deepEqual(page.errors, []);
      } finally {
        await page.close();
        fs.rmSync(downloads, { recursive: true, force: true });
      }
    });
  }
});

describe('a refused or missing camera: one message, the last picture stays live', () => {
  const cases = [
    { name: 'refused', flags: ['--use-fake-device-for-media-stream', '--deny-permission-prompts'], message: /permission was refused/ },
    { name: 'missing', flags: [], message: /The camera is not available/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const other = await launchBrowser(c.flags);
      try {
        const page = await openPage(other);
        await page.click('#camera');
        await page.waitForFunction(() => skewbit.state().message !== '', { timeout: 20000 });
        const state = await page.evaluate(() => skewbit.state());
        assert.match(state.message, c.message);
        assert.equal(state.photo, 'original.jpg');
        assert.equal(await page.$$eval('#message', (m) => m.length), 1);
        await page.keyboard.press('ArrowRight');
        await page.waitForFunction((n) => skewbit.state().frames > n && skewbit.state().pending === 0,
                                   { timeout: 10000 }, state.frames);
        assert.equal(await page.$eval('#offset', (e) => e.textContent), '110');
        assert.deepEqual(page.errors, []);
      } finally {
        await other.close();
      }
    });
  }
});

test('an animated GIF plays as a clip: its frames, stepped, equal skewbit-render --keys-at', async () => {
  const file = path.join(work, 'anim.gif');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=80x60:rate=10', '-t', '1.2', file],
               { stdio: ['ignore', 'inherit', 'inherit'] });
  const page = await openPage(browser);
  try {
    await (await page.$('input[type=file]')).uploadFile(file);
    await page.waitForFunction(() => skewbit.state().source === 'clip' && skewbit.state().frames > 1, { timeout: 20000 });
    const frames = await stepThrough(page, 12, { 2: 'z z', 5: 'left', 9: 'a down' });
    const keysAt = keysAtOf(frames);
    assert.equal(keysAt, '2f:z z 5f:left 9f:a down');
    assertFollowsTool(frames, keysAt, 'animated GIF');
    await page.click('#copy');
    assert.equal(await page.$eval('#command-text', (e) => e.value), `skewbit-render --keys-at "${keysAt}" anim.gif anim-skewbit.gif`);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});
