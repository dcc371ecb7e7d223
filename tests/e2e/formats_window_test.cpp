// The window reads the formats phones write, through the same sealed decoder: a
// HEIC, an AVIF and a JPEG XL picture, whatever the data file is named, are shown
// and glitched exactly as their reference decoders (heif-convert, avifdec, djxl)
// decode them, keys and all.
#include "session.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <string>

namespace e2e {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Format {
    const char* name;
    const char* encode;  // %s: the source PNG, then the picture
    const char* decode;  // %s: the picture, then the reference PNG
};

const Format kFormats[] = {
    {"Heic", "heif-enc -q 60 '%s' -o '%s'", "heif-convert '%s' '%s'"},
    {"Avif", "avifenc -l '%s' '%s'", "avifdec '%s' '%s'"},
    {"JpegXl", "cjxl -d 1 '%s' '%s'", "djxl '%s' '%s'"},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::string format(const char* pattern, const std::string& a, const std::string& b) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, pattern, a.c_str(), b.c_str());
    return buf;
}

class PhoneFormats : public testing::TestWithParam<Format> {};

TEST_P(PhoneFormats, WindowShowsTheReferenceDecodersPicture) {
    Session s(SKEWBIT_EXE);
    const std::string source = s.app().root() + "/source.png", ref = s.app().root() + "/reference.png";
    ASSERT_TRUE(writePng(source, patternPicture(300, 200, 7)));
    // The data file is original.jpg: the content decides.
    ASSERT_TRUE(run(format(GetParam().encode, source, s.app().picturePath())));
    ASSERT_TRUE(run(format(GetParam().decode, s.app().picturePath(), ref)));
    const Frame picture = decodeWithLoader(ref);
    ASSERT_EQ(picture.width, 300);
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch(5.0));
    ASSERT_TRUE(s.expectModelFrame("start", 5.0));
    ASSERT_TRUE(s.pressAll({XK_Right, XK_z, XK_Down}));
    EXPECT_TRUE(s.expectModelFrame("after-keys", 5.0));
    EXPECT_TRUE(s.quitSilently());
}

INSTANTIATE_TEST_SUITE_P(DataFiles, PhoneFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
