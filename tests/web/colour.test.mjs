// colour.test: how Chromium shows the tool's MP4 of a BT.709 clip, beside how it
// shows the clip itself: a frame of each drawn from a <video> to a canvas, the
// patches' colours within 3 levels. (The glitch is set to leave flat patches flat:
// no band, no channel offset, markers far apart.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchBrowser, renderTool, tempDir } from './harness.mjs';

// The colour Chromium shows at (x, y) of the clip's frame at 0.2 s.
async function shownColours(browser, file, points) {
  const page = await browser.newPage();
  // A page from the clip's own folder, so that it may load the clip.
  const html = path.join(path.dirname(file), 'show.html');
  fs.writeFileSync(html, '<video muted playsinline></video><canvas></canvas>');
  await page.goto(pathToFileURL(html).href);
  const colours = await page.evaluate(async (url, points) => {
    const video = document.querySelector('video');
    video.src = url;
    await new Promise((resolve, reject) => {
      video.onloadeddata = resolve;
      video.onerror = () => reject(new Error('cannot play ' + url + ': ' + (video.error && video.error.message)));
    });
    video.currentTime = 0.2;
    await new Promise((resolve) => { video.onseeked = resolve; });
    const canvas = document.querySelector('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d');
    g.drawImage(video, 0, 0);
    return points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, pathToFileURL(file).href, points);
  await page.close();
  return colours;
}

test('Chromium shows the tool\'s MP4 of a BT.709 clip as it shows the clip', { timeout: 120000 }, async () => {
  const work = tempDir('skewbit-colour-');
  try {
    const input = path.join(work, 'bt709.mp4'), output = path.join(work, 'glitched.mp4');
    // 75 % green and an orange, made in BT.709 and tagged so, as a phone writes them.
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y',
      '-f', 'lavfi', '-i', 'color=c=0x00BF00:s=640x720:r=25:d=1',
      '-f', 'lavfi', '-i', 'color=c=0xE67828:s=640x720:r=25:d=1',
      '-filter_complex', 'hstack,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p',
      '-c:v', 'libx264', '-crf', '10', '-color_primaries', 'bt709', '-color_trc', 'bt709',
      '-colorspace', 'bt709', '-color_range', 'tv', input]);
    execFileSync(renderTool, ['--paint', '0', '--offset', '0', '--interval', '2000', '--crf', '10', input, output]);
    const points = [[320, 360], [960, 360], [200, 600], [1100, 100]];
    // file:// pages count as one origin only with this flag; else the canvas is tainted.
    const browser = await launchBrowser(['--allow-file-access-from-files']);
    try {
      const shownIn = await shownColours(browser, input, points);
      const shownOut = await shownColours(browser, output, points);
      for (let i = 0; i < points.length; ++i)
        for (let c = 0; c < 3; ++c)
          assert.ok(Math.abs(shownIn[i][c] - shownOut[i][c]) <= 3,
            `at ${points[i]}: the clip shows as ${shownIn[i]}, the tool's output as ${shownOut[i]}`);
      // The input is shown as what it is: 75 % green stays green.
      assert.ok(shownIn[0][1] > 180 && shownIn[0][0] < 10, `75 % green shown as ${shownIn[0]}`);
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
