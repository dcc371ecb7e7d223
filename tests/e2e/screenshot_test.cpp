// The bundled photograph, a real JPEG: the window must match the model built from
// the pixels the loader decodes from the same file. With SKEWBIT_SCREENSHOT set
// to a path, the final window is also saved there as PNG (the README picture):
//   SKEWBIT_SCREENSHOT=$PWD/docs/screenshot.png ctest --test-dir build -R Screenshot
#include "session.h"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace e2e {
namespace {

TEST(BundledPhotograph, MatchesTheModelAndSavesAScreenshotOnRequest) {
    Session s(SKEWBIT_EXE);
    std::error_code ec;
    std::filesystem::copy_file(SKEWBIT_BUNDLED_PICTURE, s.app().picturePath(), ec);
    ASSERT_FALSE(ec) << ec.message();
    const Frame picture = decodeWithLoader(s.app().picturePath());
    ASSERT_FALSE(picture.empty()) << "the loader cannot read " << SKEWBIT_BUNDLED_PICTURE;
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    ASSERT_TRUE(s.expectModelFrame("start"));
    // A narrower band, a longer shift, sparser markers, then the band grown back
    // a little over frames of those values: a stripe of frozen blue below it.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(s.press(XK_a)) << "press " << i + 1;
    ASSERT_TRUE(s.pressAll({XK_Right, XK_Right, XK_Right, XK_Up, XK_Up}));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(s.press(XK_z)) << "press " << i + 1;

    if (const char* out = std::getenv("SKEWBIT_SCREENSHOT")) {
        const Frame shot = grab(s.x().display(), s.window());
        EXPECT_TRUE(frameMismatch(shot, s.expectedFrame()).empty());
        EXPECT_TRUE(writePng(out, shot)) << "cannot write " << out;
        std::printf("screenshot written to %s\n", out);
    }
    EXPECT_TRUE(s.quitSilently());
}

}  // namespace
}  // namespace e2e
