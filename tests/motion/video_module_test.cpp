// The tool's modules: what a run loads. A still, a folder or a GIF sweep loads no
// libav encoder, muxer or resampler, and unscaled no libav library at all (read from
// the running tool's /proc/PID/maps and from the dynamic loader's own list of every
// file it loaded); a scaled run loads skewbit-scale.so, a run that writes a video
// skewbit-video.so and the encoders with it; a tool whose modules are missing still
// renders pictures and says what is missing for a video or a scaled picture.
#include "child_process.h"
#include "motion_test_util.h"
#include "proc_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// Libraries only a video needs: libav's codecs and muxers, an encoder, the module.
const char* const kVideoOnly[] = {"libavcodec.so", "libavformat.so", "libswresample.so", "libx264.so",
                                  "libvpx.so", "skewbit-video.so"};

// Every file the dynamic loader loaded into the tool during a run with `args`
// (LD_DEBUG=files, written to files of its own; the decoder children get a clean
// environment and do not write any).
std::string loadedBy(const ScratchDir& dir, const std::vector<std::string>& args) {
    const std::string prefix = dir / "ld-debug";
    ToolStart start;
    start.env = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + prefix};
    const ToolRun r = runTool(args, start);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("ld-debug", 0) == 0) {
            all += readFile(e.path());
            fs::remove(e.path());
        }
    return all;
}
}  // namespace

TEST(VideoModule, StillAndFolderRunsLoadNoEncoderAndVideoRunsLoadTheModule) {
    ScratchDir dir;
    writeFixture("rgb", dir / "still.png");
    fs::create_directory(dir / "in");
    writeFixture("grey", dir / "in/a.png");
    writeFixture("rgb", dir / "in/b.png");
    makePatternClip(dir / "clip.mkv", 64, 48, 4, 10);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* encoder;  // null: no video written
        bool scaled;
    } cases[] = {
        {"a still", {"--quiet", dir / "still.png", dir / "out.png"}, nullptr, false},
        {"a scaled still", {"--quiet", "--fit", "50x50", dir / "still.png", dir / "out.jpg"}, nullptr, true},
        {"a folder", {"--quiet", dir / "in", dir / "out"}, nullptr, false},
        {"a GIF sweep", {"--quiet", "--sweep", "offset:0:20:10", "--gif", dir / "still.png", dir / "sweep.gif"}, nullptr,
         false},
        {"a clip to an MP4", {"--quiet", "--preset", "ultrafast", dir / "clip.mkv", dir / "out.mp4"}, "libx264.so", false},
        {"a scaled still to a WebM", {"--quiet", "--duration", "0.2", "--width", "32", dir / "still.png", dir / "out.webm"},
         "libvpx.so", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string loaded = loadedBy(dir, c.args);
        ASSERT_NE(loaded.find("file=libc.so"), std::string::npos) << "no loader record read";
        if (c.encoder) {
            EXPECT_NE(loaded.find("skewbit-video.so"), std::string::npos);
            EXPECT_NE(loaded.find(std::string("file=") + c.encoder), std::string::npos);
        } else {
            for (const char* lib : kVideoOnly) EXPECT_EQ(loaded.find(lib), std::string::npos) << lib;
        }
        EXPECT_EQ(loaded.find("skewbit-scale.so") != std::string::npos, c.scaled);
        if (!c.encoder && !c.scaled) {
            EXPECT_EQ(loaded.find("libavutil.so"), std::string::npos);
        }
    }
}

// The running tool's own map while it writes a still's PNG to a pipe no one reads
// yet: by then it has decoded, glitched and encoded, and mapped all it will.
TEST(VideoModule, AStillRunMapsNoVideoLibrary) {
    ScratchDir dir;
    const std::string fifo = dir / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end first (without waiting for a writer), so the tool's standard
    // output opens at once.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ChildStart start;
    start.stdoutPath = fifo;
    start.stderrPath = dir / "err";
    const pid_t pid = spawnChild({SKEWBIT_RENDER_TOOL, "--quiet", SKEWBIT_BUNDLED_PICTURE, "-"}, start);
    ASSERT_GT(pid, 0);
    fcntl(reader, F_SETFL, 0);
    // The picture's PNG is far larger than a pipe: the tool waits on a full one.
    const auto waitsOnThePipe = [&] {
        int queued = 0;
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        wchan >> where;
        return ioctl(reader, FIONREAD, &queued) == 0 && queued > 0 && where.find("pipe_write") != std::string::npos;
    };
    EXPECT_TRUE(waitFor(waitsOnThePipe, 60));
    std::ifstream mapsFile("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream maps;
    maps << mapsFile.rdbuf();
    char buf[1 << 16];
    size_t png = 0;
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) png += static_cast<size_t>(n);
    close(reader);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_EQ(exitCode(ws), 0) << readFile(dir / "err");
    EXPECT_GT(png, 65536u);
    ASSERT_NE(maps.str().find("libdeflate.so"), std::string::npos) << maps.str();
    for (const char* lib : kVideoOnly) EXPECT_EQ(maps.str().find(lib), std::string::npos) << lib;
    for (const char* lib : {"libavutil.so", "libswscale.so", "skewbit-scale.so"})
        EXPECT_EQ(maps.str().find(lib), std::string::npos) << lib;
}

// The tool beside a decoder without its modules: pictures and GIFs are made, a video
// or a scaled picture is refused with what is missing, and nothing is left at its path.
TEST(VideoModule, WithoutTheModulesAVideoIsRefusedAndPicturesStillRender) {
    ScratchDir dir;
    const std::string tool = dir / "skewbit-render";
    fs::copy_file(SKEWBIT_RENDER_TOOL, tool);
    fs::permissions(tool, fs::perms::owner_all);
    fs::create_symlink(SKEWBIT_DECODE_EXE, dir / "skewbit-decode");  // its clip module is found from its own path
    writeFixture("rgb", dir / "still.png");
    makePatternClip(dir / "clip.mkv", 64, 48, 4, 10);
    const ToolRun still = runProgram({tool, "--quiet", dir / "still.png", dir / "out.png"});
    EXPECT_EQ(still.status, 0) << still.err;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    const ToolRun gif = runProgram({tool, "--quiet", dir / "clip.mkv", dir / "out.gif"});
    EXPECT_EQ(gif.status, 0) << gif.err;
    const ToolRun video = runProgram({tool, "--quiet", dir / "clip.mkv", dir / "out.mp4"});
    EXPECT_EQ(video.status, 1);
    EXPECT_EQ(video.err, "skewbit-render: " + (dir / "out.mp4") +
                             ": cannot start the video encoders: skewbit-video.so beside skewbit-decode, or a library "
                             "it needs, is missing\n");
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    const ToolRun scaled = runProgram({tool, "--quiet", "--width", "20", dir / "still.png", dir / "small.png"});
    EXPECT_EQ(scaled.status, 1);
    EXPECT_EQ(scaled.err, "skewbit-render: " + (dir / "still.png") +
                              ": cannot start the scaler: skewbit-scale.so beside skewbit-decode, or a library it "
                              "needs, is missing\n");
    EXPECT_FALSE(fs::exists(dir / "small.png"));
}
