// painter: paints the glitched frame (packed RGB in the module's memory) on the
// #skewbit canvas. WebGL uploads the RGB bytes straight into a texture and draws
// it 1 pixel = 1 pixel; canvas 2D paints the module's RGBA copy with putImageData.
// WebGL is used where it runs on a graphics card: a software renderer (SwiftShader,
// llvmpipe) took 5x longer than canvas 2D for a 4000x3000 upload (tests/web/bench.mjs),
// so there, where WebGL is missing, or for a picture larger than its textures,
// canvas 2D paints. `want` ('2d' or 'webgl') overrides the choice. The canvas keeps
// its drawing buffer, so Save PNG, recording and read-backs see the frame.
'use strict';
window.skewbitPainter = (canvas, want) => {
  const kVertex = 'attribute vec2 p; varying vec2 t; void main() { t = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5); gl_Position = vec4(p, 0.0, 1.0); }';
  const kFragment = 'precision mediump float; uniform sampler2D s; varying vec2 t; void main() { gl_FragColor = vec4(texture2D(s, t).rgb, 1.0); }';

  let gl = null;
  let ctx2d = null;
  let frame = null;       // canvas 2D: ImageData over the module's RGBA copy
  let texW = 0;
  let texH = 0;

  function startGl() {
    const opts = { alpha: false, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: true };
    const g = canvas.getContext('webgl', opts);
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
    const info = g.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(g.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
    if (want !== 'webgl' && /swiftshader|llvmpipe|softpipe|software/i.test(renderer)) {
      g.getExtension('WEBGL_lose_context')?.loseContext();
      return null;
    }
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
  }

  // A canvas keeps the kind of context it first gave, so a switch to canvas 2D
  // puts a fresh canvas in the old one's place.
  function use2d() {
    if (gl) {
      const fresh = canvas.cloneNode(false);
      canvas.replaceWith(fresh);
      canvas = fresh;
      gl = null;
      painter.canvas = canvas;
    }
    if (!ctx2d) ctx2d = canvas.getContext('2d');
  }

  const painter = {
    canvas,
    kind: '2d',
    // Sizes the canvas for w x h frames; false when the browser cannot hold it.
    resize(w, h) {
      frame = null;
      texW = texH = 0;
      if (gl && (w > gl.getParameter(gl.MAX_TEXTURE_SIZE) || h > gl.getParameter(gl.MAX_TEXTURE_SIZE) ||
                 gl.isContextLost())) use2d();
      canvas.width = w;
      canvas.height = h;
      painter.kind = gl ? 'webgl' : '2d';
      return canvas.width === w && canvas.height === h;
    },
    // Paints the module's last frame: w x h.
    paint(mod, w, h) {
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
  if (want !== '2d') gl = startGl();
  if (!gl) {
    // A canvas that gave a WebGL context gives no 2D one: start from a fresh canvas.
    if (want !== '2d') {
      const fresh = canvas.cloneNode(false);
      canvas.replaceWith(fresh);
      canvas = fresh;
      painter.canvas = canvas;
    }
    use2d();
  }
  painter.kind = gl ? 'webgl' : '2d';
  return painter;
};
