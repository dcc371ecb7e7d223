// Power-of-two textures (rectangle textures switched off): a 6 x 5 picture lives
// in 8 x 8 storage and is drawn with its coordinates pulled in by one texel at
// every edge, so the window shows a bilinear resampling of the inner texels.
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace e2e {
namespace {

constexpr int kW = 6, kH = 5, kStorageW = 8, kStorageH = 8;

// Bilinear sample of `pic` at texel coordinates (s, t), clamped to the edge.
double sample(const Frame& pic, double s, double t, int c) {
    const double fs = s - 0.5, ft = t - 0.5;
    const int x0 = static_cast<int>(std::floor(fs)), y0 = static_cast<int>(std::floor(ft));
    const double a = fs - x0, b = ft - y0;
    auto texel = [&](int x, int y) {
        x = std::max(0, std::min(x, pic.width - 1));
        y = std::max(0, std::min(y, pic.height - 1));
        return static_cast<double>(pic.at(x, y)[c]);
    };
    return (1 - a) * (1 - b) * texel(x0, y0) + a * (1 - b) * texel(x0 + 1, y0) + (1 - a) * b * texel(x0, y0 + 1) +
           a * b * texel(x0 + 1, y0 + 1);
}

// The picture as drawn at its own size with texture coordinates running from
// `inset` texels to (size - inset) texels of the used region.
Frame drawn(const Frame& pic, double inset) {
    Frame f(kW, kH, 0, 0, 0);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            const double s = inset + (i + 0.5) / kW * (kW - 2 * inset);
            const double t = inset + (j + 0.5) / kH * (kH - 2 * inset);
            for (int c = 0; c < 3; ++c) f.at(i, j)[c] = static_cast<unsigned char>(std::lround(sample(pic, s, t, c)));
        }
    return f;
}

int largestDifference(const Frame& a, const Frame& b) {
    int d = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) d = std::max(d, std::abs(a.rgb[i] - b.rgb[i]));
    return d;
}

TEST(PowerOfTwoTexture, DrawnWithTheOneTexelEdgeInset) {
    static_assert(kStorageW == 8 && kStorageH == 8, "6 x 5 rounds up to 8 x 8");
    const Frame picture = patternPicture(kW, kH, 11);
    const Frame expected = drawn(picture, 1.0);
    // The fixture must tell the inset apart from plain texel-exact drawing.
    ASSERT_GT(largestDifference(expected, drawn(picture, 0.0)), 40);

    Session s(SKEWBIT_POT_EXE);
    ASSERT_TRUE(writePng(s.app().picturePath(), picture));
    ASSERT_TRUE(s.launch());
    // The default band blanks all 30 pixels of the copy: a black 6 x 5 quad.
    const Frame frame = composeFrame(1024, 768, expected, Frame(kW, kH, 0, 0, 0));
    EXPECT_TRUE(s.expectFrame(frame, "start", 10.0, ToleranceBox{kPictureX, kPictureY, kW, kH, 3}));
    EXPECT_TRUE(s.quitSilently());
}

}  // namespace
}  // namespace e2e
