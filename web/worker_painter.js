// worker_painter: how the glitch worker paints the glitched canvas (an
// OffscreenCanvas) from the module's last frame; built into the worker's script
// before glitch_worker.js.
'use strict';
/* exported makePainter */

// The glitched canvas: canvas 2D (the RGB output expanded to RGBA, putImageData)
// or WebGL (the RGB bytes uploaded straight into a texture, drawn 1:1). WebGL only
// where it runs on a graphics card: a software renderer (SwiftShader, llvmpipe)
// took 5x longer than canvas 2D for a 4000x3000 upload (tests/web/bench.mjs).
// `want` ('2d' or 'webgl') overrides the choice. A canvas keeps the kind of
// context it first gave, so the choice is made once, on a probe canvas.
function makePainter(canvas, want, mod) {
  const kVertex = 'attribute vec2 p; varying vec2 t; void main() { t = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5); gl_Position = vec4(p, 0.0, 1.0); }';
  const kFragment = 'precision mediump float; uniform sampler2D s; varying vec2 t; void main() { gl_FragColor = vec4(texture2D(s, t).rgb, 1.0); }';
  const onGpu = () => {
    const probe = new OffscreenCanvas(1, 1).getContext('webgl');
    if (!probe) return false;
    const info = probe.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(probe.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
    probe.getExtension('WEBGL_lose_context')?.loseContext();
    return !/swiftshader|llvmpipe|softpipe|software/i.test(renderer);
  };
  const startGl = () => {
    const g = canvas.getContext('webgl', { alpha: false, antialias: false, depth: false, stencil: false,
                                          preserveDrawingBuffer: true });
    if (!g) return null;
    const shader = (type, text) => {
      const s = g.createShader(type);
      g.shaderSource(s, text);
      g.compileShader(s);
      return s;
    };
    const program = g.createProgram();
    g.attachShader(program, shader(g.VERTEX_SHADER, kVertex));
    g.attachShader(program, shader(g.FRAGMENT_SHADER, kFragment));
    g.linkProgram(program);
    if (!g.getProgramParameter(program, g.LINK_STATUS)) return null;
    g.useProgram(program);
    g.bindBuffer(g.ARRAY_BUFFER, g.createBuffer());
    g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), g.STATIC_DRAW);
    const at = g.getAttribLocation(program, 'p');
    g.enableVertexAttribArray(at);
    g.vertexAttribPointer(at, 2, g.FLOAT, false, 0, 0);
    g.bindTexture(g.TEXTURE_2D, g.createTexture());
    // Rows of packed RGB are 3*w bytes: no row padding.
    g.pixelStorei(g.UNPACK_ALIGNMENT, 1);
    for (const [k, v] of [[g.TEXTURE_MIN_FILTER, g.NEAREST], [g.TEXTURE_MAG_FILTER, g.NEAREST],
                          [g.TEXTURE_WRAP_S, g.CLAMP_TO_EDGE], [g.TEXTURE_WRAP_T, g.CLAMP_TO_EDGE]]) {
      g.texParameteri(g.TEXTURE_2D, k, v);
    }
    return g;
  };
  const gl = want === 'webgl' || (want !== '2d' && onGpu()) ? startGl() : null;
  // alpha: false spares the premultiplication (putImageData measured 10% faster).
  const ctx2d = gl ? null : canvas.getContext('2d', { alpha: false });
  let frame = null;  // canvas 2D: ImageData over the module's RGBA copy
  let texW = 0;
  let texH = 0;
  return {
    kind: gl ? 'webgl' : '2d',
    canvas,
    // Sizes the canvas for w x h frames; false when this canvas cannot show them
    // (then the page gives a fresh canvas for canvas 2D).
    resize(w, h) {
      frame = null;
      texW = texH = 0;
      canvas.width = w;
      canvas.height = h;
      if (gl) {
        const max = gl.getParameter(gl.MAX_TEXTURE_SIZE);
        if (w > max || h > max || gl.isContextLost() || gl.drawingBufferWidth !== w || gl.drawingBufferHeight !== h) {
          return false;
        }
      }
      return canvas.width === w && canvas.height === h;
    },
    paint(w, h) {
      if (gl) {
        const rgb = mod._skewbitShownRgb() >>> 0;
        if (!rgb) return;
        const pixels = new Uint8Array(mod.HEAPU8.buffer, rgb, w * h * 3);
        if (texW !== w || texH !== h) {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, w, h, 0, gl.RGB, gl.UNSIGNED_BYTE, pixels);
          texW = w;
          texH = h;
          gl.viewport(0, 0, w, h);
        } else {
          gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGB, gl.UNSIGNED_BYTE, pixels);
        }
        gl.drawArrays(gl.TRIANGLES, 0, 3);
        return;
      }
      const rgba = mod._skewbitShownPixels() >>> 0;
      if (!frame || frame.data.buffer !== mod.HEAPU8.buffer || frame.data.byteOffset !== rgba) {
        frame = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, rgba, w * h * 4), w, h);
      }
      ctx2d.putImageData(frame, 0, 0);
    },
    // Waits until the painting asked for so far is done (for timing it).
    finish() {
      if (gl) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      else ctx2d.getImageData(0, 0, 1, 1);
    },
  };
}

