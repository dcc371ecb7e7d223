// recipes_test: every skewbit-render command in docs/recipes.md, run as written (by
// the shell, in a folder of generated inputs: a photo with a profile and EXIF, a clip with sound, a vertical
// clip, a folder of mixed photos), and what each promises checked on its output.
#include "motion_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
// The lines of a page's ```sh blocks that start the tool; with `section`, only
// those under that "## " heading.
std::vector<std::string> recipeCommands(const std::string& path, const std::string& section = "") {
    std::ifstream page(path);
    std::vector<std::string> commands;
    bool inBlock = false, inSection = section.empty();
    for (std::string line; std::getline(page, line);) {
        if (!section.empty() && line.rfind("## ", 0) == 0) inSection = line == "## " + section;
        if (line.rfind("```", 0) == 0) inBlock = !inBlock && line == "```sh";
        else if (inBlock && inSection && line.rfind("skewbit-render ", 0) == 0) {
            const size_t comment = line.find("  # ");  // a note after the command
            if (comment != std::string::npos) line = line.substr(0, line.find_last_not_of(' ', comment) + 1);
            commands.push_back(line);
        }
    }
    return commands;
}

std::string streamSize(const std::string& path) {
    const ToolRun r = runProgram({SKEWBIT_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", path});
    return r.out.substr(0, r.out.find('\n'));
}

TEST(Recipes, EveryRecipeRunsAndGivesWhatItSays) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=4032x3024", "-frames:v", "1", "-q:v", "3", dir / "photo.jpg"});
    // with a colour profile and a copyright line, as a camera's photo has
    const char kProfile[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    ASSERT_EQ(runProgram({"exiftool", "-q", "-overwrite_original", std::string("-ICC_Profile<=") + kProfile,
                          "-Copyright=Jane Doe", "-GPSLatitude=51.5", "-GPSLatitudeRef=N", dir / "photo.jpg"})
                  .status,
              0);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
            "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "clip.mp4"});
    // A phone's vertical clip: coded landscape, shown upright through its display matrix.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=2560x1440:rate=30", "-f", "lavfi", "-i", "sine=frequency=300",
            "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "coded.mp4"});
    ffmpeg({"-i", dir / "coded.mp4", "-c", "copy", "-metadata:s:v", "rotate=90", dir / "vertical.mp4"});
    std::filesystem::create_directory(dir / "photos");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3000x2000", "-frames:v", "1", dir / "photos/beach.png"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=800x1200", "-frames:v", "1", dir / "photos/portrait.jpg"});

    const std::vector<std::string> commands = recipeCommands(SKEWBIT_RECIPES_PAGE);
    ASSERT_EQ(commands.size(), 7u) << "the page's recipes changed: update this test's checks";
    // The README's short list is the page's recipes, so running the page runs them too.
    for (const std::string& command : recipeCommands(SKEWBIT_README, "Recipes"))
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end())
            << "README recipe not on docs/recipes.md: " << command;
    EXPECT_EQ(recipeCommands(SKEWBIT_README, "Recipes").size(), 4u);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string line = std::string(SKEWBIT_RENDER_TOOL) + " --quiet" + command.substr(command.find(' '));
        const ToolRun run = runProgram({"/bin/sh", "-c", "cd '" + dir.path() + "' && " + line});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // What each recipe says it makes.
    EXPECT_EQ(readRgb(dir / "glitched.jpg").width, 2048);
    EXPECT_EQ(readRgb(dir / "glitched.jpg").height, 1536);
    const auto tag = [](const std::string& path, const std::string& name) {
        return runProgram({"exiftool", "-b", "-" + name, path}).out;
    };
    EXPECT_EQ(tag(dir / "glitched.jpg", "ICC_Profile"), readFile(kProfile));
    EXPECT_EQ(tag(dir / "glitched.jpg", "Copyright"), "");
    EXPECT_EQ(readRgb(dir / "post.jpg").width, 1080);
    EXPECT_EQ(readRgb(dir / "post.jpg").height, 1350);
    EXPECT_EQ(tag(dir / "post.jpg", "Copyright"), "Jane Doe");
    EXPECT_EQ(tag(dir / "post.jpg", "GPSLatitude"), "");
    EXPECT_EQ(tag(dir / "post.jpg", "ICC_Profile"), readFile(kProfile));
    EXPECT_EQ(streamSize(dir / "story.mp4"), "1080,1920");
    EXPECT_EQ(streamSize(dir / "chat.gif"), "480,270");
    EXPECT_EQ(probe(dir / "chat.gif", "v:0", "frame=pts").size(), 30u);  // 2 s at 15 fps
    EXPECT_EQ(streamSize(dir / "glitched.mp4"), "1080,1920");
    EXPECT_FALSE(probe(dir / "glitched.mp4", "a:0", "packet=pts").empty());
    const std::string mp4 = readFile(dir / "glitched.mp4");
    EXPECT_LT(mp4.find("moov"), mp4.find("mdat"));
    EXPECT_EQ(listFolder(dir / "glitched"), (std::vector<std::string>{"beach.jpg", "portrait.jpg"}));
    EXPECT_EQ(readRgb(dir / "glitched/beach.jpg").width, 1600);
    EXPECT_EQ(readRgb(dir / "glitched/portrait.jpg").height, 2400);
    EXPECT_EQ(streamSize(dir / "sweep.gif"), "600,450");
}
}  // namespace
