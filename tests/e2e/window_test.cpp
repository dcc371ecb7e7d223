// The window itself: size, empty title, the class the menu entry names, grey clear,
// data found from any working directory, Escape ends with status 0 and prints
// nothing, resizing keeps one pixel per unit from the top-left corner.
#include "session.h"

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

// The menu entry's StartupWMClass, "" when it has none.
std::string startupWmClass() {
    std::ifstream entry(SKEWBIT_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("StartupWMClass=", 0) == 0) return line.substr(15);
    return "";
}

TEST(Window, OpensUntitled1024x768FindsItsDataAndEndsOnEscape) {
    Session s(SKEWBIT_EXE);
    const Frame picture = patternPicture(450, 338);
    ASSERT_TRUE(writePng(s.app().picturePath(), picture));
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());

    // No window manager runs here, so the program puts its window at the corner.
    int x = -1, y = -1;
    EXPECT_TRUE(windowOrigin(s.x().display(), s.window(), &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    int w, h;
    windowSize(s.x().display(), s.window(), &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    std::string title = "unset";
    EXPECT_TRUE(windowTitle(s.x().display(), s.window(), &title));
    EXPECT_EQ(title, "");

    // Started from another folder, it moves to its own and reads data beside its bundle.
    EXPECT_TRUE(s.expectModelFrame("start"));
    // Its class, set before it first draws, is the one the menu entry names, so a
    // taskbar shows the window with the entry's icon.
    std::string name, cls;
    EXPECT_TRUE(windowClass(s.x().display(), s.window(), &name, &cls));
    EXPECT_EQ(name, "skewbit");
    EXPECT_EQ(cls, "Skewbit");
    EXPECT_EQ(startupWmClass(), cls);
    EXPECT_EQ(std::filesystem::path(s.app().workingDir()),
              std::filesystem::canonical(std::filesystem::path(s.app().exePath()).parent_path()));
    EXPECT_TRUE(s.quitSilently());
}

TEST(Window, ResizeKeepsPositionsOnePixelPerUnitFromTheTopLeft) {
    Session s(SKEWBIT_EXE);
    const Frame picture = patternPicture(600, 400, 7);  // wider than 450: the copy overlaps it
    ASSERT_TRUE(writePng(s.app().picturePath(), picture));
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    ASSERT_TRUE(s.expectModelFrame("start"));

    EXPECT_TRUE(s.resize(700, 500));
    EXPECT_TRUE(s.press(XK_Right));  // still live at the new size
    EXPECT_TRUE(s.resize(1200, 900));
    EXPECT_TRUE(s.press(XK_a));

    // 14 rows: the pen's baseline (y = 15) lies outside, so no glyph is drawn,
    // not even the parts of the cells (rows 4 to 13) that would fall inside.
    resizeWindow(s.x().display(), s.window(), 420, 14);
    EXPECT_TRUE(s.expectFrame(Frame(420, 14, kBackground, kBackground, kBackground), "pen-outside", 10.0,
                              ToleranceBox(), false));
    EXPECT_TRUE(s.quitSilently());
}

}  // namespace
}  // namespace e2e
