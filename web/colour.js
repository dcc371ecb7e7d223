// colour: a photo's ICC profile, and a saved PNG that carries it. The page glitches
// the pixels as the file stores them (no colour conversion, as skewbit-render);
// the canvas shows those values as sRGB, which is what a canvas can show. So that
// the saved picture keeps the photo's own colours, its profile goes into the PNG
// (iCCP), as the tool writes the input's profile. Profiles are read from JPEG
// (APP2 ICC_PROFILE segments, in their order), PNG (iCCP, kept compressed) and
// WebP (ICCP); every length is checked against the end of the file.
'use strict';
window.skewbitColour = (() => {
  const latin1 = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));
  const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
  const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

  function jpegProfile(b) {
    const parts = [];
    let at = 2;
    while (at + 4 <= b.length && b[at] === 0xff) {
      const marker = b[at + 1];
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        at += 2;
        continue;
      }
      if (marker === 0xda || marker === 0xd9) break;  // the picture data: no more headers
      const length = (b[at + 2] << 8) | b[at + 3];
      if (length < 2 || at + 2 + length > b.length) break;
      if (marker === 0xe2 && length >= 16 && latin1(b, at + 4, 12) === 'ICC_PROFILE\0') {
        parts.push({ seq: b[at + 16], data: b.subarray(at + 18, at + 2 + length) });
      }
      at += 2 + length;
    }
    if (!parts.length) return null;
    parts.sort((x, y) => x.seq - y.seq);
    const data = new Uint8Array(parts.reduce((n, p) => n + p.data.length, 0));
    let o = 0;
    for (const p of parts) {
      data.set(p.data, o);
      o += p.data.length;
    }
    return { name: 'ICC profile', data };
  }

  function pngProfile(b) {
    for (let at = 8; at + 12 <= b.length;) {
      const length = be32(b, at);
      const type = latin1(b, at + 4, 4);
      if (at + 12 + length > b.length || type === 'IDAT') break;
      if (type === 'iCCP') {
        const body = b.subarray(at + 8, at + 8 + length);
        const nul = body.indexOf(0);
        if (nul < 1 || nul > 79 || body[nul + 1] !== 0) return null;
        return { name: latin1(body, 0, nul), compressed: body.slice(nul + 2) };
      }
      at += 12 + length;
    }
    return null;
  }

  function webpProfile(b) {
    for (let at = 12; at + 8 <= b.length;) {
      const length = le32(b, at + 4);
      if (at + 8 + length > b.length) break;
      if (latin1(b, at, 4) === 'ICCP') return { name: 'ICC profile', data: b.slice(at + 8, at + 8 + length) };
      at += 8 + length + (length & 1);
    }
    return null;
  }

  // The file's ICC profile, { name, data } or { name, compressed } (zlib), or null.
  function profileOf(buffer) {
    const b = new Uint8Array(buffer);
    if (b.length > 4 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return jpegProfile(b);
    if (b.length > 8 && be32(b, 0) === 0x89504e47 && be32(b, 4) === 0x0d0a1a0a) return pngProfile(b);
    if (b.length > 12 && latin1(b, 0, 4) === 'RIFF' && latin1(b, 8, 4) === 'WEBP') return webpProfile(b);
    return null;
  }

  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function chunk(type, body) {
    const out = new Uint8Array(12 + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
    return out;
  }

  async function deflate(data) {
    const stream = new Blob([data]).stream().pipeThrough(new CompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // The PNG `blob` with `profile` as its iCCP chunk, after IHDR; any colour chunk
  // the browser wrote (sRGB, gAMA, cHRM, cICP, iCCP) gives way to it.
  async function withProfile(blob, profile) {
    if (!profile) return blob;
    const b = new Uint8Array(await blob.arrayBuffer());
    const compressed = profile.compressed || (await deflate(profile.data));
    const name = Uint8Array.from(profile.name.slice(0, 79), (c) => c.charCodeAt(0) & 0xff);
    const body = new Uint8Array(name.length + 2 + compressed.length);
    body.set(name, 0);
    body.set(compressed, name.length + 2);
    const parts = [b.subarray(0, 8)];
    for (let at = 8; at + 12 <= b.length;) {
      const length = be32(b, at);
      const type = latin1(b, at + 4, 4);
      if (!['sRGB', 'gAMA', 'cHRM', 'cICP', 'iCCP'].includes(type)) parts.push(b.subarray(at, at + 12 + length));
      if (type === 'IHDR') parts.push(chunk('iCCP', body));
      at += 12 + length;
    }
    return new Blob(parts, { type: 'image/png' });
  }

  return { profileOf, withProfile };
})();
