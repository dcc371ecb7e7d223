// recipes_test: every skewbit-render command in docs/recipes.md, run as written (by
// the shell, in a folder of generated inputs: a photo with a profile and EXIF, a clip with sound, a vertical
// clip, a folder of mixed photos), and what each promises checked on its output:
// sizes, frame counts and delays, JPEG quality, profiles and metadata, and the share
// of each picture the blanked band covers. Then the README's examples of the tool
// and of clips, run as written, and the pictures the README shows against what they make.
#include "motion_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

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

// The commands of README's ```sh blocks under the "### " heading `section`, lines
// continued with a backslash joined, comments and the scratch-folder line left out.
std::vector<std::string> readmeCommands(const std::string& section) {
    std::ifstream page(SKEWBIT_README);
    std::vector<std::string> commands;
    bool inBlock = false, inSection = false, continued = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("#", 0) == 0 && !inBlock) inSection = line == "### " + section;
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock && line == "```sh";
            continue;
        }
        if (!inBlock || !inSection || line.rfind("#", 0) == 0 || line.rfind("out=", 0) == 0) continue;
        const bool goesOn = !line.empty() && line.back() == '\\';
        if (goesOn) line.pop_back();
        if (continued) commands.back() += " " + line.substr(line.find_first_not_of(' '));
        else commands.push_back(line);
        continued = goesOn;
    }
    return commands;
}

std::string streamSize(const std::string& path) {
    const ToolRun r = runProgram({SKEWBIT_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", path});
    return r.out.substr(0, r.out.find('\n'));
}

// The rows of the blanked band at the top of a frame: rows whose red and green are
// on average under 8 (0 in the glitch; lossy outputs blur the band's edge a little,
// and every other row has green markers and the picture's colours).
int blankedRows(const unsigned char* rgb, int w, int h) {
    int rows = 0;
    for (; rows < h; ++rows) {
        long sum = 0;
        for (const unsigned char* p = rgb + static_cast<size_t>(rows) * w * 3, *end = p + w * 3; p < end; p += 3)
            sum += p[0] + p[1];
        if (sum >= 8L * 2 * w) break;
    }
    return rows;
}

// The whole rows a band of `share` of a w x h frame's bytes, plus `extra` bytes, covers.
int bandRows(double share, int extra, int w, int h) {
    return static_cast<int>((share * 3.0 * w * h + extra) / (3.0 * w));
}

// A JPEG's first two luminance quantizers, and what libjpeg's quality scaling of its
// standard table (16, 11, ...) makes of `quality`.
std::vector<int> jpegQuantizers(const std::string& path) {
    const std::string bytes = readFile(path);
    const size_t dqt = bytes.find("\xFF\xDB");
    if (dqt == std::string::npos || dqt + 7 > bytes.size()) return {};
    return {static_cast<unsigned char>(bytes[dqt + 5]), static_cast<unsigned char>(bytes[dqt + 6])};
}
std::vector<int> quantizersFor(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return {std::max(1, (16 * scale + 50) / 100), std::max(1, (11 * scale + 50) / 100)};
}

// What a GIF holds: its frames' delays in hundredths of a second, and whether each
// frame brings its own colour table.
struct GifFrames {
    std::vector<int> delays;
    std::vector<bool> localColours;
};
GifFrames gifFrames(const std::string& path) {
    const std::string b = readFile(path);
    GifFrames g;
    if (b.size() < 13) return g;
    size_t at = 13;
    const auto u8 = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    if (u8(10) & 0x80) at += 3u << ((u8(10) & 7) + 1);  // the global colour table
    const auto skipBlocks = [&] {
        while (at < b.size() && u8(at)) at += u8(at) + 1;
        ++at;
    };
    int delay = -1;
    while (at < b.size() && u8(at) != 0x3B) {
        if (u8(at) == 0x21) {  // an extension; 0xF9 carries the next frame's delay
            if (u8(at + 1) == 0xF9) delay = u8(at + 4) | u8(at + 5) << 8;
            at += 2;
            skipBlocks();
        } else if (u8(at) == 0x2C) {  // an image: descriptor, colour table, LZW data
            const unsigned flags = u8(at + 9);
            g.delays.push_back(delay);
            g.localColours.push_back(flags & 0x80);
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;  // the LZW code size
            skipBlocks();
            delay = -1;
        } else {
            break;
        }
    }
    return g;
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

    const auto tag = [](const std::string& path, const std::string& name) {
        return runProgram({"exiftool", "-b", "-" + name, path}).out;
    };
    // What each recipe says it makes. The blanked band is counted in whole rows at
    // the top of each picture or frame: a lossy output may lose one to the blur at
    // the band's ragged last row.
    {
        SCOPED_TRACE("a phone photo: fit into 2048, quality 85, a tenth blanked");
        const Rgb jpg = readRgb(dir / "glitched.jpg");
        EXPECT_EQ(jpg.width, 2048);
        EXPECT_EQ(jpg.height, 1536);
        EXPECT_EQ(jpegQuantizers(dir / "glitched.jpg"), quantizersFor(85));
        const int band = bandRows(0.10, 0, 2048, 1536);
        EXPECT_NEAR(blankedRows(jpg.bytes.data(), jpg.width, jpg.height), band, 1);
        EXPECT_EQ(tag(dir / "glitched.jpg", "ICC_Profile"), readFile(kProfile));
        EXPECT_EQ(tag(dir / "glitched.jpg", "Copyright"), "");
    }
    {
        SCOPED_TRACE("a portrait post: 1080 x 1350 by cover, copyright kept, GPS not, profile kept");
        EXPECT_EQ(readRgb(dir / "post.jpg").width, 1080);
        EXPECT_EQ(readRgb(dir / "post.jpg").height, 1350);
        EXPECT_EQ(tag(dir / "post.jpg", "Copyright"), "Jane Doe");
        EXPECT_EQ(tag(dir / "post.jpg", "GPSLatitude"), "");
        EXPECT_EQ(tag(dir / "post.jpg", "ICC_Profile"), readFile(kProfile));
        EXPECT_EQ(streamSize(dir / "story.mp4"), "1080,1920");
    }
    {
        SCOPED_TRACE("a chat GIF: 480 wide, 15 frames a second, a tenth blanked and two z");
        EXPECT_EQ(streamSize(dir / "chat.gif"), "480,270");
        const std::vector<std::vector<unsigned char>> frames = decodeFrames(dir / "chat.gif", 480, 270);
        EXPECT_EQ(frames.size(), 30u);  // 2 s at 15 fps
        const int band = bandRows(0.10, 2 * 3000, 480, 270);  // 31 of 270 rows, not the 143 the window's band would blank
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NEAR(blankedRows(frames[i].data(), 480, 270), band, 1) << "frame " << i;
        const GifFrames gif = gifFrames(dir / "chat.gif");
        ASSERT_EQ(gif.delays.size(), 30u);
        int total = 0;
        for (size_t i = 0; i < gif.delays.size(); ++i) {
            EXPECT_TRUE(gif.delays[i] == 6 || gif.delays[i] == 7) << "frame " << i << ": " << gif.delays[i];
            EXPECT_TRUE(gif.localColours[i]) << "frame " << i << " has no colours of its own";
            total += gif.delays[i];
        }
        EXPECT_EQ(total, 200);
    }
    {
        SCOPED_TRACE("a vertical clip: upright in 1080 x 1920, index first, sound kept");
        EXPECT_EQ(streamSize(dir / "glitched.mp4"), "1080,1920");
        EXPECT_EQ(probe(dir / "glitched.mp4", "v:0", "frame=pts").size(), 30u);
        EXPECT_FALSE(probe(dir / "glitched.mp4", "a:0", "packet=pts").empty());
        const std::string mp4 = readFile(dir / "glitched.mp4");
        EXPECT_LT(mp4.find("moov"), mp4.find("mdat"));
        // The window's band, two a shorter: 194000 bytes, 59 rows of 1920.
        const std::vector<std::vector<unsigned char>> frames = decodeFrames(dir / "glitched.mp4", 1080, 1920);
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(blankedRows(frames.back().data(), 1080, 1920), bandRows(0, 200000 - 2 * 3000, 1080, 1920), 1);
    }
    {
        SCOPED_TRACE("a folder of photos: JPEG at quality 90, 1600 wide, 15 % blanked");
        EXPECT_EQ(listFolder(dir / "glitched"), (std::vector<std::string>{"beach.jpg", "portrait.jpg"}));
        for (const auto& [name, height] : {std::pair<std::string, int>{"beach.jpg", 1067}, {"portrait.jpg", 2400}}) {
            SCOPED_TRACE(name);
            const Rgb jpg = readRgb(dir / ("glitched/" + name));
            EXPECT_EQ(jpg.width, 1600);
            EXPECT_EQ(jpg.height, height);
            EXPECT_EQ(jpegQuantizers(dir / ("glitched/" + name)), quantizersFor(90));
            EXPECT_NEAR(blankedRows(jpg.bytes.data(), jpg.width, jpg.height), bandRows(0.15, 0, 1600, height), 1);
        }
    }
    {
        SCOPED_TRACE("a sweep as a GIF: 600 wide, 11 offsets, 80 ms each, a tenth blanked");
        EXPECT_EQ(streamSize(dir / "sweep.gif"), "600,450");
        const std::vector<std::vector<unsigned char>> frames = decodeFrames(dir / "sweep.gif", 600, 450);
        EXPECT_EQ(frames.size(), 11u);
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NEAR(blankedRows(frames[i].data(), 600, 450), bandRows(0.10, 0, 600, 450), 1) << "frame " << i;
        EXPECT_EQ(gifFrames(dir / "sweep.gif").delays, std::vector<int>(11, 8));
    }
}

// The README's examples of the render tool and of clips, run as written (from the
// source folder, with $out a scratch folder), make the pictures the README shows
// beside them, pixel for pixel: a picture made by an older tool would show what
// the commands no longer make.
TEST(ReadmeExamples, RunAsWrittenAndMakeTheReadmesPictures) {
    ScratchDir dir;
    const std::string readme = SKEWBIT_README, source = readme.substr(0, readme.rfind('/'));
    const std::string tool = "build/bin/skewbit-render";
    std::vector<std::string> commands = readmeCommands("The render tool");
    for (const std::string& c : readmeCommands("Clips")) commands.push_back(c);
    ASSERT_GE(commands.size(), 8u);
    for (std::string command : commands) {
        SCOPED_TRACE(command);
        if (command.rfind(tool, 0) == 0) command = std::string(SKEWBIT_RENDER_TOOL) + " --quiet" + command.substr(tool.size());
        else ASSERT_EQ(command.rfind("ffmpeg ", 0), 0u) << "a README example runs neither the tool nor ffmpeg";
        const ToolRun run = runProgram({"/bin/sh", "-c", "cd '" + source + "' && out='" + dir.path() + "' && " + command});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // Every picture of docs/render/ the README shows, against what its commands made.
    std::ifstream page(readme);
    const std::string shown = "](docs/render/";
    int pictures = 0;
    for (std::string line; std::getline(page, line);)
        for (size_t at = line.find(shown); at != std::string::npos; at = line.find(shown, at + 1)) {
            const std::string name = line.substr(at + shown.size(), line.find(')', at) - at - shown.size());
            SCOPED_TRACE(name + " (remake it with the README's commands)");
            ++pictures;
            const std::string made = dir / name, docs = source + "/docs/render/" + name;
            ASSERT_TRUE(std::filesystem::exists(made)) << "no README command makes it";
            if (name.substr(name.size() - 4) == ".gif") {
                const std::string size = streamSize(made);
                ASSERT_EQ(streamSize(docs), size);
                const int w = std::atoi(size.c_str()), h = std::atoi(size.c_str() + size.find(',') + 1);
                const auto want = decodeFrames(made, w, h), got = decodeFrames(docs, w, h);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i << " differs";
            } else {
                const Rgb want = readRgb(made), got = readRgb(docs);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_TRUE(got.bytes == want.bytes) << "the pixels differ";
            }
        }
    EXPECT_EQ(pictures, 4);
}
}  // namespace
