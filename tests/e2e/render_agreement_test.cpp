// The render tool and the live window agree byte for byte: after the same key
// presses, the glitched copy read back from the window equals the PNG that
// skewbit-render writes with --keys for the same picture.
#include "session.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

struct Press {
    KeySym sym;
    const char* name;  // the render tool's name for the key
};

const std::vector<Press> kSequence = {
    {XK_a, "a"},         {XK_a, "a"},         {XK_a, "a"},     {XK_a, "a"},    {XK_a, "a"},
    {XK_a, "a"},         {XK_a, "a"},         {XK_a, "a"},     {XK_a, "a"},    {XK_a, "a"},
    {XK_Right, "right"}, {XK_Right, "right"}, {XK_Left, "left"}, {XK_Up, "up"}, {XK_Up, "up"},
    {XK_Down, "down"},   {XK_z, "z"},         {XK_z, "z"},     {XK_z, "z"},
};

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Runs the window and the tool on the picture at `fixture` and compares them.
void expectWindowEqualsTool(const std::string& fixture) {
    Session s(SKEWBIT_EXE);
    std::error_code ec;
    std::filesystem::copy_file(fixture, s.app().picturePath(), ec);
    ASSERT_FALSE(ec) << ec.message();
    const Frame picture = decodeWithLoader(s.app().picturePath());
    ASSERT_FALSE(picture.empty());
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    ASSERT_TRUE(s.expectModelFrame("start"));

    std::string keys;
    for (const Press& p : kSequence) {
        ASSERT_TRUE(s.press(p.sym)) << p.name;
        keys += std::string(keys.empty() ? "" : " ") + p.name;
    }

    const std::string out = s.app().root() + "/render.png";
    const std::string cmd = std::string(shellQuoted(SKEWBIT_RENDER_EXE)) + " --quiet --keys " + shellQuoted(keys) + " " +
                            shellQuoted(s.app().picturePath()) + " " + shellQuoted(out);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Frame rendered = decodeWithLoader(out);
    ASSERT_EQ(rendered.width, picture.width);
    ASSERT_EQ(rendered.height, picture.height);

    const Frame expected = composeFrame(1024, 768, picture, rendered);
    EXPECT_TRUE(s.expectFrame(expected, "render-tool"));
    EXPECT_TRUE(s.quitSilently());
}

TEST(RenderAgreement, BundledPhotograph) { expectWindowEqualsTool(SKEWBIT_BUNDLED_PICTURE); }

TEST(RenderAgreement, PatternPicture) {
    const std::string dir = std::filesystem::temp_directory_path() / "skewbit-agree-XXXXXX";
    std::vector<char> tmpl(dir.begin(), dir.end());
    tmpl.push_back('\0');
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string path = std::string(tmpl.data()) + "/pattern.png";
    ASSERT_TRUE(writePng(path, patternPicture(450, 338, 7)));
    expectWindowEqualsTool(path);
    std::filesystem::remove_all(tmpl.data());
}

}  // namespace
}  // namespace e2e
