// decode_bench: CPU time the decoder helper spends per megapixel for each format
// it reads, on a hard-to-compress picture, against the CPU budget the loader gives
// it (10 s + 1 s per megapixel). Prints the projected time at the size limit and
// the margin. `decode_bench [SIDE]` (default 4096: a 4096 x 4096 picture), or
// `decode_bench --smoke` (64 x 64). Exits 1 when a picture does not load.
#include "ofDecodeProtocol.h"
#include "ofImageLoader.h"

#include <FreeImage.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

namespace {

double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Noise over a gradient: every codec's entropy stage has work to do.
FIBITMAP* picture(int side, FREE_IMAGE_TYPE type) {
    FIBITMAP* rgb = FreeImage_Allocate(side, side, 24);
    uint32_t v = 7;
    for (int y = 0; y < side; ++y) {
        BYTE* p = FreeImage_GetScanLine(rgb, y);
        for (int x = 0; x < side * 3; ++x, v = v * 1103515245u + 12345u)
            p[x] = static_cast<BYTE>(((x / 3 + y) & 255) / 2 + (v >> 25));
    }
    if (type == FIT_BITMAP) return rgb;
    FIBITMAP* f = FreeImage_ConvertToRGBF(rgb);
    FreeImage_Unload(rgb);
    return f;
}

struct Format {
    const char* name;
    FREE_IMAGE_FORMAT fif;
    int flags;
    FREE_IMAGE_TYPE type;
    int bpp;  // 24, or 8 for palette formats
};

}  // namespace

int main(int argc, char** argv) {
    // --smoke: a 64 x 64 picture, so a test can see that every format loads.
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const int side = smoke ? 64 : argc > 1 ? std::atoi(argv[1]) : 4096;
    if (side < 16 || side > 16384) return 2;
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
    FreeImage_Initialise(FALSE);
    const Format formats[] = {
        {"JPEG baseline q95", FIF_JPEG, JPEG_QUALITYSUPERB, FIT_BITMAP, 24},
        {"JPEG progressive", FIF_JPEG, JPEG_PROGRESSIVE | JPEG_QUALITYSUPERB, FIT_BITMAP, 24},
        {"PNG", FIF_PNG, 0, FIT_BITMAP, 24},
        {"TIFF LZW", FIF_TIFF, TIFF_LZW, FIT_BITMAP, 24},
        {"TIFF deflate", FIF_TIFF, TIFF_DEFLATE, FIT_BITMAP, 24},
        {"TIFF float (tone-mapped)", FIF_TIFF, TIFF_DEFLATE, FIT_RGBF, 24},
        {"HDR (tone-mapped)", FIF_HDR, 0, FIT_RGBF, 24},
        {"BMP", FIF_BMP, 0, FIT_BITMAP, 24},
        {"TGA RLE", FIF_TARGA, TARGA_SAVE_RLE, FIT_BITMAP, 24},
        {"GIF", FIF_GIF, 0, FIT_BITMAP, 8},
        {"PPM", FIF_PPMRAW, 0, FIT_BITMAP, 24},
        {"WebP lossy", FIF_WEBP, 90, FIT_BITMAP, 24},
        {"WebP lossless", FIF_WEBP, WEBP_LOSSLESS, FIT_BITMAP, 24},
        {"JPEG XR", FIF_JXR, 0, FIT_BITMAP, 24},
        {"JPEG 2000 (J2K)", FIF_J2K, 0, FIT_BITMAP, 24},
        {"JPEG 2000 (JP2)", FIF_JP2, 0, FIT_BITMAP, 24},
        {"PSD", FIF_PSD, 0, FIT_BITMAP, 24},
    };
    const double mp = static_cast<double>(side) * side / 1e6;
    const double limitMp = kMaxPicturePixels / 1e6;
    const double budget = decodeproto::decodeCpuSeconds(kMaxPicturePixels);
    std::printf("%d x %d (%.1f MP); budget at the size limit (%.0f MP): %.0f s of CPU\n", side, side, mp, limitMp, budget);
    std::printf("%-26s %10s %10s %14s %8s\n", "format", "CPU s", "s / MP", "at limit, s", "margin");
    const std::string path = (std::filesystem::temp_directory_path() / ("decode_bench_" + std::to_string(getpid()))).string();
    double worst = 0;
    bool failed = false;  // a picture the helper could not load fails the run
    for (const Format& f : formats) {
        if (f.fif == FIF_WEBP && side > 16383) continue;  // WebP's own limit
        FIBITMAP* dib = picture(side, f.type);
        if (f.bpp == 8) {
            FIBITMAP* q = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
            FreeImage_Unload(dib);
            dib = q;
        }
        const bool saved = dib && FreeImage_Save(f.fif, dib, path.c_str(), f.flags);
        if (dib) FreeImage_Unload(dib);
        if (!saved) {
            std::printf("%-26s   (FreeImage cannot write it)\n", f.name);
            continue;
        }
        ofLoadedPixels px;
        ofLoadOptions rgb;
        rgb.rgb = true;
        const double before = childCpu();
        const ofLoadResult r = ofLoadPicture(path, px, rgb);
        const double cpu = childCpu() - before;
        if (!r.ok()) {
            std::printf("%-26s   %s\n", f.name, r.text.c_str());
            failed = true;
            continue;
        }
        const double perMp = cpu / mp, atLimit = perMp * limitMp;
        if (atLimit > worst) worst = atLimit;
        std::printf("%-26s %10.2f %10.3f %14.1f %7.1fx\n", f.name, cpu, perMp, atLimit, budget / atLimit);
    }
    unlink(path.c_str());
    std::printf("slowest format at the size limit: %.1f s; budget %.0f s: margin %.1fx\n", worst, budget, budget / worst);
    return failed ? 1 : 0;
}
