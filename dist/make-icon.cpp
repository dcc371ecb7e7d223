// make-icon: a build-time helper that cuts a square out of a picture and scales it
// to SIZE x SIZE (Catmull-Rom), written as 24-bit PNG. The menu icons are made with
// it from the bundled photograph (the square glitched by skewbit-render in between).
//   make-icon IN OUT SIZE [LEFT TOP SIDE]   (default: the largest centred square)
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "make-icon: %s\n", message.c_str());
    return 1;
}

bool parseInt(const char* text, int low, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > 1 << 16) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 7) return fail("usage: make-icon IN OUT SIZE [LEFT TOP SIDE]");
    int size = 0;
    if (!parseInt(argv[3], 1, &size)) return fail(std::string("bad SIZE: ") + argv[3]);

    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
    FIBITMAP* in = format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, argv[1], 0);
    if (!in) return fail(std::string(argv[1]) + ": cannot read the picture");
    const int w = static_cast<int>(FreeImage_GetWidth(in));
    const int h = static_cast<int>(FreeImage_GetHeight(in));

    int side = w < h ? w : h;
    int left = (w - side) / 2, top = (h - side) / 2;
    if (argc == 7 && !(parseInt(argv[4], 0, &left) && parseInt(argv[5], 0, &top) && parseInt(argv[6], 1, &side) &&
                       left + side <= w && top + side <= h)) {
        FreeImage_Unload(in);
        return fail("the square LEFT TOP SIDE must lie inside the " + std::to_string(w) + " x " +
                    std::to_string(h) + " picture");
    }

    FIBITMAP* square = FreeImage_Copy(in, left, top, left + side, top + side);
    FIBITMAP* scaled = square ? FreeImage_Rescale(square, size, size, FILTER_CATMULLROM) : nullptr;
    FIBITMAP* rgb = scaled ? FreeImage_ConvertTo24Bits(scaled) : nullptr;
    const bool saved = rgb && FreeImage_Save(FIF_PNG, rgb, argv[2], PNG_Z_BEST_COMPRESSION);
    for (FIBITMAP* b : {in, square, scaled, rgb})
        if (b) FreeImage_Unload(b);
    return saved ? 0 : fail(std::string(argv[2]) + ": cannot write the icon");
}
