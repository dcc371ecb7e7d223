// Pixel-for-pixel frames after real key presses: a table of fixture pictures and
// key sequences. After every press that changes the picture the window must show
// the model's frame: background, picture at (50,50), glitched copy at (500,50) on
// top, both cut at the window edge, text box black on grey, colours untinted.
#include "session.h"

#include <X11/keysym.h>

#include <ostream>
#include <vector>

namespace e2e {
namespace {

enum class Kind { Colour, Grey, Missing };

struct Case {
    const char* name;
    int w, h;
    Kind kind;
    std::vector<KeySym> keys;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const KeySym kElevenLefts[] = {XK_Left, XK_Left, XK_Left, XK_Left, XK_Left, XK_Left,
                               XK_Left, XK_Left, XK_Left, XK_Left, XK_Left};

std::vector<KeySym> elevenLeftsThen(std::initializer_list<KeySym> more) {
    std::vector<KeySym> k(std::begin(kElevenLefts), std::end(kElevenLefts));
    k.insert(k.end(), more);
    return k;
}

const Case kCases[] = {
    // 450 wide: the picture ends at column 499, the copy starts at 500.
    {"Picture450x338ArrowsAndBand", 450, 338, Kind::Colour, {XK_Right, XK_Up, XK_a, XK_z, XK_Left, XK_Down}},
    // z after frames at offset 120: the newly blanked band keeps that frame's blue.
    {"Picture450x338FrozenBlue", 450, 338, Kind::Colour, {XK_Right, XK_Right, XK_z, XK_z, XK_a, XK_Down, XK_z}},
    // Down to interval 1 (every glitched pixel green), one more down does nothing.
    {"Picture450x338IntervalToOne", 450, 338, Kind::Colour,
     {XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Up}},
    // Eleven lefts reach offset -10: green from 10 pixels back, blue from 20.
    {"Picture450x338OffsetMinusTen", 450, 338, Kind::Colour, elevenLeftsThen({XK_z, XK_a, XK_a})},
    // Rows of 101 pixels are not 4-byte aligned; the band covers all but ~20 rows.
    {"Width101", 101, 680, Kind::Colour, {XK_a, XK_a, XK_Right, XK_z, XK_Left, XK_Up}},
    // 68680 pixels: "z" stops at paint 206000, 13 pixels short of the end (Up then
    // shows whether the fourth "z" was refused).
    {"ZStopsShortOfTheEnd", 101, 680, Kind::Colour, {XK_z, XK_z, XK_z, XK_z, XK_Up}},
    // Both pictures cut at the window edge, never scaled; the copy covers the overlap.
    {"LargerThanWindow1200x900", 1200, 900, Kind::Colour, {XK_Right, XK_a, XK_z, XK_Down, XK_Left}},
    {"Greyscale300x260", 300, 260, Kind::Grey, {XK_a, XK_Right, XK_z, XK_Down}},
    // No picture: background and text only, whatever the keys do.
    {"MissingPicture", 0, 0, Kind::Missing, {XK_Right, XK_a, XK_z, XK_Up, XK_Down}},
};

class GlitchFrames : public testing::TestWithParam<Case> {};

TEST_P(GlitchFrames, WindowShowsTheModelAfterEachPress) {
    const Case& c = GetParam();
    Session s(SKEWBIT_EXE);
    Frame picture;
    if (c.kind == Kind::Colour) {
        picture = patternPicture(c.w, c.h, static_cast<unsigned>(c.w));
        ASSERT_TRUE(writePng(s.app().picturePath(), picture));
    } else if (c.kind == Kind::Grey) {
        picture = patternPicture(c.w, c.h, 3);
        for (size_t i = 0; i < picture.rgb.size(); i += 3) picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
        ASSERT_TRUE(writeGreyPng(s.app().picturePath(), picture));
    }
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    ASSERT_TRUE(s.expectModelFrame("start"));
    for (size_t i = 0; i < c.keys.size(); ++i) ASSERT_TRUE(s.press(c.keys[i])) << "press " << i + 1;
    EXPECT_TRUE(s.quitSilently());
}

INSTANTIATE_TEST_SUITE_P(Pictures, GlitchFrames, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
