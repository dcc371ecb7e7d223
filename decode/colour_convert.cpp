// colour_convert: lcms2 reads every profile. A matrix-shaper RGB profile becomes
// three tables of fixed-point XYZ-to-sRGB contributions (its curve times a column
// of the matrix that takes its primaries to sRGB's, both adapted to D50 as the
// profile's colorants are) and one table from linear light to sRGB's curve: per
// pixel nine loads and six additions. Everything else is lcms2's transform.
#include "colour_convert.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <time.h>

namespace {
struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using Transform = std::unique_ptr<void, TransformCloser>;

// lcms2 reports through a handler; a damaged profile is only "cannot be used" here.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

Profile open(const std::vector<unsigned char>& icc) {
    cmsSetLogErrorHandler(quiet);
    if (icc.size() < 128) return Profile();
    return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// Linear light (0..kSteps) to 8-bit sRGB.
constexpr int kSteps = 16383;
constexpr int kScale = 1 << 12;  // fixed-point fraction of the contribution tables, below the index

double srgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

struct MatrixShaper {
    cmsCIEXYZ col[3];
    const cmsToneCurve* trc[3];
};

bool matrixShaper(cmsHPROFILE p, MatrixShaper& m) {
    if (cmsGetColorSpace(p) != cmsSigRgbData || !cmsIsMatrixShaper(p)) return false;
    const cmsTagSignature cols[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int i = 0; i < 3; ++i) {
        const auto* c = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, cols[i]));
        m.trc[i] = static_cast<const cmsToneCurve*>(cmsReadTag(p, trcs[i]));
        if (!c || !m.trc[i]) return false;
        m.col[i] = *c;
    }
    return true;
}

// Inverts a 3x3 matrix (rows); false when singular.
bool invert(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (std::fabs(det) < 1e-12) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    return true;
}

// The device-to-XYZ matrix of a matrix-shaper profile: its colorants as columns.
void toXyz(const MatrixShaper& m, double out[3][3]) {
    for (int c = 0; c < 3; ++c) {
        out[0][c] = m.col[c].X;
        out[1][c] = m.col[c].Y;
        out[2][c] = m.col[c].Z;
    }
}

Transform transformToSrgb(cmsHPROFILE src, cmsUInt32Number format) {
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return Transform();
    // Without its cache, one transform may run on several threads at once.
    return Transform(
        cmsCreateTransform(src, format, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
}
}  // namespace

void colourStart() {
    tzset();
    Profile warm(cmsCreate_sRGBProfile());
}

IccSpace iccSpace(const std::vector<unsigned char>& icc) {
    Profile p = open(icc);
    if (!p) return IccSpace::Unusable;
    switch (cmsGetColorSpace(p.get())) {
        case cmsSigRgbData: return IccSpace::Rgb;
        case cmsSigGrayData: return IccSpace::Grey;
        case cmsSigCmykData: return IccSpace::Cmyk;
        default: return IccSpace::Other;
    }
}

bool iccIsSrgb(const std::vector<unsigned char>& icc) {
    Profile p = open(icc);
    Profile srgb(cmsCreate_sRGBProfile());
    MatrixShaper a, s;
    if (!p || !srgb || !matrixShaper(p.get(), a) || !matrixShaper(srgb.get(), s)) return false;
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(a.col[c].X - s.col[c].X) > 0.002 || std::fabs(a.col[c].Y - s.col[c].Y) > 0.002 ||
            std::fabs(a.col[c].Z - s.col[c].Z) > 0.002)
            return false;
        for (int v = 0; v <= 255; v += 5) {
            const double lin = cmsEvalToneCurveFloat(a.trc[c], static_cast<cmsFloat32Number>(v / 255.0));
            if (std::fabs(255.0 * srgbEncode(std::max(0.0, lin)) - v) > 0.5) return false;
        }
    }
    return true;
}

SrgbConverter::SrgbConverter(const std::vector<unsigned char>& icc, IccSpace space) {
    Profile p = open(icc);
    if (!p || space == IccSpace::Unusable || space == IccSpace::Other || iccSpace(icc) != space) return;
    Profile srgb(cmsCreate_sRGBProfile());
    MatrixShaper in, out;
    if (space == IccSpace::Rgb && srgb && matrixShaper(p.get(), in) && matrixShaper(srgb.get(), out)) {
        double a[3][3], s[3][3], sInv[3][3], m[3][3];
        toXyz(in, a);
        toXyz(out, s);
        if (invert(s, sInv)) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = sInv[r][0] * a[0][c] + sInv[r][1] * a[1][c] + sInv[r][2] * a[2][c];
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v) {
                    const double lin = cmsEvalToneCurveFloat(in.trc[c], static_cast<cmsFloat32Number>(v / 255.0));
                    for (int r = 0; r < 3; ++r)
                        contribution_[c][v][r] = static_cast<int32_t>(std::lround(lin * m[r][c] * kSteps * kScale));
                    contribution_[c][v][3] = 0;
                }
            encode_.resize(kSteps + 1);
            for (int i = 0; i <= kSteps; ++i)
                encode_[i] = static_cast<unsigned char>(std::lround(255.0 * srgbEncode(static_cast<double>(i) / kSteps)));
            fast_ = ok_ = true;
            return;
        }
    }
    const cmsUInt32Number format = space == IccSpace::Rgb ? TYPE_RGB_8 : space == IccSpace::Grey ? TYPE_GRAY_8 : TYPE_CMYK_8;
    Transform t = transformToSrgb(p.get(), format);
    if (!t) return;
    if (space == IccSpace::Grey) {
        unsigned char levels[256];
        for (int g = 0; g < 256; ++g) levels[g] = static_cast<unsigned char>(g);
        cmsDoTransform(t.get(), levels, greyTable_, 256);
        grey_ = ok_ = true;
        return;
    }
    transform_ = t.release();
    ok_ = true;
}

SrgbConverter::~SrgbConverter() {
    if (transform_) cmsDeleteTransform(transform_);
}

void SrgbConverter::convert(unsigned char* rgb, size_t pixels) const {
    if (!ok_) return;
    if (fast_) {
        // Everything in locals, the pixel read whole before it is written: stores
        // through a char pointer could otherwise alias the tables.
        constexpr uint32_t top = kSteps * kScale;
        const int32_t(*table)[256][4] = contribution_;
        const unsigned char* encode = encode_.data();
        const auto channel = [&](int32_t v) {
            const uint32_t u = v < 0 ? 0u : std::min(static_cast<uint32_t>(v), top);
            return encode[u >> 12];
        };
        static_assert(kScale == 1 << 12, "the shift above");
        for (size_t i = 0; i < pixels; ++i, rgb += 3) {
            const int32_t* cr = table[0][rgb[0]];
            const int32_t* cg = table[1][rgb[1]];
            const int32_t* cb = table[2][rgb[2]];
            const unsigned char r = channel(cr[0] + cg[0] + cb[0] + kScale / 2);
            const unsigned char g = channel(cr[1] + cg[1] + cb[1] + kScale / 2);
            const unsigned char b = channel(cr[2] + cg[2] + cb[2] + kScale / 2);
            rgb[0] = r;
            rgb[1] = g;
            rgb[2] = b;
        }
    } else if (grey_) {
        for (size_t i = 0; i < pixels; ++i, rgb += 3) std::memcpy(rgb, greyTable_ + 3 * rgb[0], 3);
    } else if (transform_) {
        // lcms2 converts in place when both formats are the same.
        cmsDoTransform(transform_, rgb, rgb, static_cast<cmsUInt32Number>(pixels));
    }
}

void SrgbConverter::convertCmyk(const unsigned char* cmyk, size_t pixels, unsigned char* rgb) const {
    if (ok_ && transform_ && !fast_ && !grey_) cmsDoTransform(transform_, cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
}
