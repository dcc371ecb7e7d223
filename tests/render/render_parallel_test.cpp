// skewbit-render on several cores: folders and sweeps made with --jobs 1 and
// --jobs 8 are byte for byte the same, a bad picture in the middle of a folder
// costs only its own output, and symlinked pictures in a folder are rendered.
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
size_t lineCount(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

void expectSameFiles(const std::string& a, const std::string& b) {
    const std::vector<std::string> names = listFolder(a);
    EXPECT_EQ(names, listFolder(b));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(a + "/" + name), readFile(b + "/" + name));
    }
}
}  // namespace

TEST(RenderParallel, FolderIsTheSameWithOneOrEightJobsAndABadPictureCostsOnlyItself) {
    ScratchDir dir;
    const std::string in = dir / "pics";
    fs::create_directories(in);
    fs::create_directories(dir / "elsewhere");
    std::vector<std::string> expected;
    for (int i = 0; i < 14; ++i) {
        const std::string name = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        writePatternPng(in + "/" + name + ".png", 120 + 17 * i, 90 + 11 * i, static_cast<unsigned>(i + 1));
        expected.push_back(name + ".png");
    }
    // In the middle by name: a damaged picture, and a symlink to a picture elsewhere.
    writeFile(in + "/p06b.png", readFile(in + "/p06.png").substr(0, 300));
    writePatternPng(dir / "elsewhere/linked.png", 77, 55, 99);
    fs::create_symlink(dir / "elsewhere/linked.png", in + "/p07b.png");
    expected.push_back("p07b.png");
    std::sort(expected.begin(), expected.end());

    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const ToolRun run = runTool({"--jobs", jobs, "--paint", "20000", "--keys", "a z right", in, dir / ("out" + std::string(jobs))});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("skewbit-render: " + in + "/p06b.png: "), std::string::npos) << run.err;
        EXPECT_EQ(listFolder(dir / ("out" + std::string(jobs))), expected);
    }
    expectSameFiles(dir / "out1", dir / "out8");
    EXPECT_EQ(readRgb(dir / "out8/p07b.png").width, 77);
}

TEST(RenderParallel, SweepFramesAndGifAreTheSameWithOneOrEightJobs) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 300, 200);
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string j = jobs;
        const ToolRun run = runTool({"--jobs", jobs, "--paint", "5000", "--keys", "z z up", "--sweep", "offset:-60:60:5",
                                     "--gif", "--frames-dir", dir / ("frames" + j), dir / "in.png",
                                     dir / ("sweep" + j + ".gif")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(listFolder(dir / ("frames" + j)).size(), 25u);
    }
    expectSameFiles(dir / "frames1", dir / "frames8");
    EXPECT_EQ(readFile(dir / "sweep1.gif"), readFile(dir / "sweep8.gif"));
    EXPECT_GT(readFile(dir / "sweep8.gif").size(), 1000u);
}

TEST(RenderParallel, AFrameThatCannotBeWrittenStopsTheSweepAndTakesItsFramesBack) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 200, 150);
    fs::create_directory(dir / "frames");
    writeFile(dir / "frames/frame-0007.png", "not ours to replace");
    const ToolRun run = runTool({"--jobs", "8", "--sweep", "offset:0:190:10", "--gif", "--frames-dir", dir / "frames",
                                 dir / "in.png", dir / "s.gif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "skewbit-render: " + dir / "frames/frame-0007.png: already exists (use --force to overwrite)\n");
    EXPECT_EQ(readFile(dir / "frames/frame-0007.png"), "not ours to replace");
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"frames", "in.png"}));  // no GIF, no temporary file
    // The frames the run placed before the failing one are taken back; the folder
    // existed, so it stays, with what was in it before.
    EXPECT_EQ(listFolder(dir / "frames"), std::vector<std::string>{"frame-0007.png"});
}
