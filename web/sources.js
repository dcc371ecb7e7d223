// sources: what the page glitches, one source at a time: a photo (chooser, drop, or
// the bundled photograph), or a feed of frames (feeds.js: a clip, an animated
// picture, the camera). Every picture file is checked by the tool's header-first
// damage checks before the browser decodes it; a refused file gets one message and
// the last source stays. Each source is one stream with one frame history in the
// worker.
'use strict';
window.skewbitSources = (app) => {
  const { engine } = app;
  const feeds = window.skewbitFeeds(app, leave);

  // ---- Photos

  // Width and height from the picture's header: the <img> element knows them
  // before (and without) decoding every pixel.
  function pictureSize(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ img, w: img.naturalWidth, h: img.naturalHeight });
      img.onerror = () => reject(new Error('not a picture'));
      img.src = url;
    });
  }

  // The decoded pixels as the file holds them, turned upright by the photo's
  // orientation tag (as skewbit-render does): no colour conversion, alpha not
  // multiplied in. Formats createImageBitmap does not take from a file (SVG) come
  // through the <img> element.
  async function decoded(blob, img) {
    const options = { imageOrientation: 'from-image', colorSpaceConversion: 'none', premultiplyAlpha: 'none' };
    try {
      return await createImageBitmap(blob, options);
    } catch (e) {
      return createImageBitmap(img, options);
    }
  }

  const tooBig = (name, w, h) => `“${name}” is ${w} x ${h} pixels: more than this browser can hold.`;

  async function openPhoto(blob, name, mine, icc) {
    const url = URL.createObjectURL(blob);
    try {
      let size;
      try {
        size = await pictureSize(url);
      } catch (e) {
        throw new Error(`“${name}” is not a picture this browser can read.`);
      }
      const { img, w, h } = size;
      if (mine !== app.generation) return;
      if (!w || !h) throw new Error(`“${name}” has no size of its own in pixels.`);
      const { why } = await engine.ask('check', { w, h });
      if (why) throw new Error(`${name}: ${why}`);
      let bitmap;
      try {
        bitmap = await decoded(blob, img);
      } catch (e) {
        throw new Error(`“${name}” could not be decoded.`);
      }
      if (mine !== app.generation) return bitmap.close();
      // The decoded size is the one drawn (the header's, turned upright).
      const { width: dw, height: dh } = bitmap;
      if (dw * dh !== w * h) {
        bitmap.close();
        throw new Error(`“${name}” could not be decoded.`);
      }
      // The last source ends here: the worker holds one stream.
      leave();
      app.status(`opening “${name}”`);
      let reply = await engine.ask('photo', { bitmap, w: dw, h: dh }, [bitmap]);
      if (reply.why === 'webgl') {
        await engine.use2d();
        reply = await engine.ask('photo', { bitmap: await decoded(blob, img), w: dw, h: dh });
      }
      app.status('');
      if (reply.why) throw new Error(tooBig(name, dw, dh));
      const s = { kind: 'photo', name, w: dw, h: dh, icc };
      s.press = (code) => {
        app.keysSent++;
        engine.tell('key', { code });
      };
      app.setSource(s);
      app.values(reply.values);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // The source on screen is let go (a clip's video, the camera's tracks, an
  // animation's decoder stop).
  function leave() {
    const s = app.source;
    app.setSource(null);
    if (!s) return;
    s.gone = true;
    if (s.stop) s.stop();
  }

  // ---- Opening

  // Opens a file as a photo, or as a clip when it is a video (or an animated
  // picture). Pictures are checked first, by the tool's own damage checks.
  async function openFile(file) {
    const mine = ++app.generation;
    await engine.ready;
    try {
      if (/^video\//.test(file.type)) return await feeds.openClip(file, file.name, mine);
      const bytes = await file.arrayBuffer();
      const profile = window.skewbitColour.profileOf(bytes);
      const { why } = await engine.ask('check', { bytes }, [bytes]);
      if (mine !== app.generation) return;
      if (why) throw new Error(`${file.name}: ${why}`);
      const decoder = await feeds.animation(file);
      if (mine !== app.generation) return decoder && decoder.close();
      if (decoder) feeds.openAnimation(decoder, file.name);
      else await openPhoto(file, file.name, mine, profile);
    } catch (e) {
      if (mine === app.generation) app.showMessage(e.message);
    }
  }

  async function camera() {
    const mine = ++app.generation;
    await engine.ready;
    try {
      await feeds.openCamera(mine);
    } catch (e) {
      if (mine === app.generation) app.showMessage(e.message);
    }
  }

  const { pause, step, restart, paused } = feeds;
  return { openFile, camera, pause, step, restart, paused };
};
