// skewbit_web: the page's bridge to the glitch pass, compiled to WebAssembly and
// run in the page's worker. One stream at a time (a photo, a clip, the camera):
// its packed RGB input frame, a Glitcher (one output buffer and its frame history,
// zeroed once per stream, key stops by the picture's size) and an RGBA copy of the
// output for canvas 2D. A clip's or camera's frames replace the input frame in
// turn, turned upright first when the browser hands them over as stored. Also the
// key codes the page sends. Allocation failure is reported (null / 0), never an
// abort, so a huge photo only gets a message.
#include "controls.h"
#include "glitch.h"
#include "glitcher.h"
#include "orientation.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace {

struct Photo {
    int w = 0;
    int h = 0;
    unsigned char* rgb = nullptr;   // w*h*3, the untouched photo
    unsigned char* rgba = nullptr;  // w*h*4, the page's input first, then the shown frame
    unsigned char* stored = nullptr;  // a frame as stored, before it is turned upright
    size_t storedBytes = 0;
    Glitcher glitcher;
};

// The page has one stream; a new one replaces it.
Photo* photo = nullptr;

// RGB to opaque RGBA, n pixels. Runs every frame over the whole picture, so it is
// vectorised: four pixels per shuffle (the load reads 16 of the 12 bytes it uses,
// so the last pixels, where that would pass the end, go one by one).
void expandToRgba(const unsigned char* from, unsigned char* to, size_t n) {
    size_t i = 0;
#ifdef __wasm_simd128__
    const v128_t opaque = wasm_i8x16_splat(-1);
    for (; i + 6 <= n; i += 4, from += 12, to += 16) {
        const v128_t rgb = wasm_v128_load(from);
        wasm_v128_store(to, wasm_i8x16_shuffle(rgb, opaque, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16));
    }
#endif
    for (; i < n; ++i, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 255;
    }
}

// Opaque RGBA to packed RGB, n pixels (alpha dropped): every clip and camera frame
// goes through it, so four pixels per shuffle; the 16-byte store writes 4 bytes
// past the 12 it means (the next pixels overwrite them), so the last pixels go
// one by one.
void packToRgb(const unsigned char* from, unsigned char* to, size_t n) {
    size_t i = 0;
#ifdef __wasm_simd128__
    for (; i + 6 <= n; i += 4, from += 16, to += 12) {
        const v128_t rgba = wasm_v128_load(from);
        wasm_v128_store(to, wasm_i8x16_shuffle(rgba, rgba, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15));
    }
#endif
    for (; i < n; ++i, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

void dropPhoto() {
    if (!photo) return;
    std::free(photo->rgb);
    std::free(photo->rgba);
    std::free(photo->stored);
    delete photo;
    photo = nullptr;
}

}  // namespace

extern "C" {

// Starts a stream of w x h frames with the start values and a zeroed history, and
// returns the w*h*4 bytes the page fills with each decoded RGBA input frame (then
// calls skewbitTakeRows). Returns null when the size is refused or memory runs out.
EMSCRIPTEN_KEEPALIVE unsigned char* skewbitBegin(int w, int h) {
    dropPhoto();
    if (w <= 0 || h <= 0) return nullptr;
    const int64_t pixels = int64_t(w) * h;
    if (pixels > (int64_t(1) << 28) || pixels * 3 > INT32_MAX) return nullptr;
    const size_t n = size_t(pixels);
    Photo* p = new (std::nothrow) Photo;
    if (!p) return nullptr;
    p->w = w;
    p->h = h;
    p->rgb = static_cast<unsigned char*>(std::malloc(3 * n));
    p->rgba = static_cast<unsigned char*>(std::malloc(4 * n));
    // The Glitcher's buffer is a std::vector, whose failure would abort: check
    // first that the memory can be had (the freed block is what it then gets).
    void* probe = std::malloc(3 * n);
    if (!p->rgb || !p->rgba || !probe) {
        std::free(probe);
        std::free(p->rgb);
        std::free(p->rgba);
        delete p;
        return nullptr;
    }
    std::free(probe);
    p->glitcher = Glitcher(GlitchParams{});
    p->glitcher.begin(w, h);
    photo = p;
    return p->rgba;
}

// Packs rows y..y+rows-1 of the RGBA pixels the page wrote into the RGB source
// (alpha dropped). The page hands a big photo over in strips, so it stays live.
EMSCRIPTEN_KEEPALIVE void skewbitTakeRows(int y, int rows) {
    if (!photo || y < 0 || rows <= 0 || y >= photo->h) return;
    if (rows > photo->h - y) rows = photo->h - y;
    const size_t first = size_t(y) * size_t(photo->w);
    packToRgb(photo->rgba + 4 * first, photo->rgb + 3 * first, size_t(rows) * size_t(photo->w));
}

// Where the page writes an input frame of `storedW` x `storedH` RGBA pixels that
// `orientation` (EXIF's 1-8) turns upright into the stream's size: the stream's
// own RGBA input when it needs no turn, else a buffer of its own (then call
// skewbitTakeTurned). Null when the sizes do not match or memory runs out.
EMSCRIPTEN_KEEPALIVE unsigned char* skewbitStoredFrame(int storedW, int storedH, int orientation) {
    if (!photo || storedW <= 0 || storedH <= 0) return nullptr;
    const bool swap = ofOrientationSwapsSides(orientation);
    if ((swap ? storedH : storedW) != photo->w || (swap ? storedW : storedH) != photo->h) return nullptr;
    if (orientation <= 1 || orientation > 8) return photo->rgba;
    const size_t bytes = size_t(photo->w) * size_t(photo->h) * 4;
    if (photo->storedBytes != bytes) {
        std::free(photo->stored);
        photo->stored = static_cast<unsigned char*>(std::malloc(bytes));
        photo->storedBytes = photo->stored ? bytes : 0;
    }
    return photo->stored;
}

// Turns the stored frame upright into the stream's RGBA input and packs all of it
// into the RGB source, as skewbit-render turns a clip by its display matrix.
EMSCRIPTEN_KEEPALIVE void skewbitTakeTurned(int storedW, int storedH, int orientation) {
    if (!photo || !photo->stored || orientation <= 1 || orientation > 8) return;
    if (size_t(storedW) * size_t(storedH) * 4 != photo->storedBytes) return;
    ofOrientPixels(photo->stored, ptrdiff_t(storedW) * 4, storedW, storedH, 4, orientation, photo->rgba,
                   ptrdiff_t(photo->w) * 4);
    packToRgb(photo->rgba, photo->rgb, size_t(photo->w) * size_t(photo->h));
}

// The window's key codes, in the page's order: left, up, right, down, a, z
// (-1 past the end), so the page holds no copy of them.
EMSCRIPTEN_KEEPALIVE int skewbitKeyCode(int i) {
    static const int kCodes[] = {kKeyLeft, kKeyUp, kKeyRight, kKeyDown, 'a', 'z'};
    return i >= 0 && i < int(sizeof kCodes / sizeof kCodes[0]) ? kCodes[i] : -1;
}

// One key press (the window's key codes), between frames. Returns 1 when a value changed.
EMSCRIPTEN_KEEPALIVE int skewbitPress(int key) { return photo && photo->glitcher.press(key) ? 1 : 0; }

// One frame: the glitch pass into the history buffer.
EMSCRIPTEN_KEEPALIVE void skewbitFrame() {
    if (photo) photo->glitcher.render(photo->rgb, photo->w, photo->h);
}

// The input frame as packed RGB, w*h*3 bytes (what the pass reads; tests read it back).
EMSCRIPTEN_KEEPALIVE const unsigned char* skewbitInputRgb() { return photo ? photo->rgb : nullptr; }

// The last frame as packed RGB, w*h*3 bytes (WebGL uploads it as it is).
EMSCRIPTEN_KEEPALIVE const unsigned char* skewbitShownRgb() {
    return photo && !photo->glitcher.output().empty() ? photo->glitcher.output().data() : nullptr;
}

// The last frame as opaque RGBA, w*h*4 bytes, for canvas 2D to paint.
EMSCRIPTEN_KEEPALIVE unsigned char* skewbitShownPixels() {
    if (!photo) return nullptr;
    expandToRgba(photo->glitcher.output().data(), photo->rgba, size_t(photo->w) * size_t(photo->h));
    return photo->rgba;
}

EMSCRIPTEN_KEEPALIVE int skewbitOffset() { return photo ? photo->glitcher.params().offset : kStartOffset; }
EMSCRIPTEN_KEEPALIVE int skewbitInterval() { return photo ? photo->glitcher.params().interval : kStartInterval; }
EMSCRIPTEN_KEEPALIVE int skewbitPaint() { return photo ? photo->glitcher.params().paint : kStartPaint; }

// Times `count` glitch passes over the photo with its current values, in
// milliseconds (the benchmark's figure; the frame history moves as in frames).
EMSCRIPTEN_KEEPALIVE double skewbitTimePasses(int count) {
    if (!photo || count <= 0) return 0;
    const double start = emscripten_get_now();
    for (int i = 0; i < count; ++i) photo->glitcher.render(photo->rgb, photo->w, photo->h);
    return (emscripten_get_now() - start) / count;
}

}  // extern "C"
