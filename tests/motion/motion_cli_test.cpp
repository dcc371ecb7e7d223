// skewbit-render's motion command line: bad clips (exit 1, one line, nothing left
// behind), usage errors (exit 2), existing outputs kept, and an interrupted run
// that leaves no partial file.
#include "motion_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>

namespace {
size_t lineCount(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

std::string substitute(std::string s, const ScratchDir& dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.path());
    return s;
}

// A PNG whose header claims `w` x `h`, with an APNG animation chunk (CRCs right).
std::string claimedApng(uint32_t w, uint32_t h) {
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto crc = [](const std::string& bytes) {
        uint32_t c = 0xffffffffu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
        }
        return c ^ 0xffffffffu;
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5)) +
           chunk("acTL", be32(2) + be32(0)) + chunk("IDAT", std::string(16, '\0')) + chunk("IEND", "");
}
}  // namespace

TEST(MotionCli, BadClipsExitOneWithOneLineAndLeaveNothing) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "good.mp4"});
    ffmpeg({"-i", dir / "good.mp4", "-c", "copy", "-movflags", "+faststart", dir / "fast.mp4"});
    ffmpeg({"-i", dir / "good.mp4", "-c:v", "ffv1", dir / "good.mkv"});
    const std::string mp4 = readFile(dir / "good.mp4"), fast = readFile(dir / "fast.mp4"),
                      mkv = readFile(dir / "good.mkv");
    struct BadClip {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const std::vector<BadClip> cases{
        {"zero.mp4", "", "empty file"},
        {"garbage.mp4", std::string(4000, '\x5a') + "not a clip", "not a clip or animated picture FFmpeg reads"},
        {"cut.mp4", mp4.substr(0, mp4.size() / 2), "not a clip or animated picture FFmpeg reads"},
        {"cutfast.mp4", fast.substr(0, fast.size() / 2), "truncated clip"},
        {"cut.mkv", mkv.substr(0, mkv.size() / 2), "truncated clip"},
        {"huge.y4m", "YUV4MPEG2 W100000 H100000 F25:1 C420jpeg\nFRAME\n" + std::string(64, '\0'),
         "its header is damaged"},
        {"huge.png", claimedApng(100000, 100000), "its header is damaged"},
    };
    for (const BadClip& c : cases) {
        for (const char* out : {"out.mp4", "out.mkv", "out.gif"}) {
            SCOPED_TRACE(std::string(c.name) + " -> " + out);
            writeFile(dir / c.name, c.bytes);
            const std::vector<std::string> before = listFolder(dir.path());
            const ToolRun run = runTool({dir / c.name, dir / out});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(lineCount(run.err), 1u) << run.err;
            EXPECT_EQ(run.err.rfind("skewbit-render: " + dir / c.name + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
            EXPECT_EQ(listFolder(dir.path()), before);
        }
    }
}

TEST(MotionCli, AFifoNamedLikeAClipIsRefusedWithoutOpeningIt) {
    // Opening a FIFO for reading would wait for a writer for ever.
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    const ToolRun run = runTool({dir / "pipe.mp4", dir / "out.mkv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "skewbit-render: " + dir / "pipe.mp4" + ": not a regular file\n");
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"pipe.mp4"});
}

TEST(MotionCli, UsageErrorsExitTwoWithOneLine) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 3, 10);
    ffmpeg({"-i", dir / "clip.mkv", "-frames:v", "1", dir / "still.png"});
    struct UsageCase {
        std::vector<std::string> args;
        const char* errHas;
    };
    const std::vector<UsageCase> cases{
        {{"{dir}/clip.mkv", "{dir}/out.xyz"}, "unknown video format '.xyz'"},
        {{"{dir}/clip.mkv", "{dir}/noextension"}, "unknown video format 'noextension'"},
        {{"{dir}/clip.mkv", "{dir}/out.png"}, "unknown video format '.png'"},
        {{"--keys-at", "z z", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: 'z' comes before any time"},
        {{"--keys-at", "1.5", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: '1.5' comes before any time"},
        {{"--keys-at", "x:z", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: 'x' is not a time"},
        {{"--keys-at", "-1:z", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: '-1' is not a time"},
        {{"--keys-at", "1:zz", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: unknown key 'zz'"},
        {{"--keys-at", "1: 2:z", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--keys-at: time '1' has no keys"},
        {{"--fps", "0", "{dir}/clip.mkv", "{dir}/o.mp4"}, "--fps: '0' is not a frame rate"},
        {{"--fps", "fast", "{dir}/clip.mkv", "{dir}/o.mp4"}, "--fps: 'fast' is not a frame rate"},
        {{"--crf", "20", "{dir}/clip.mkv", "{dir}/o.mkv"}, "--crf applies to .mp4, .mov and .webm"},
        {{"--crf", "60", "{dir}/clip.mkv", "{dir}/o.mp4"}, "--crf: 60 is out of range (0 to 51)"},
        {{"--preset", "warp", "{dir}/clip.mkv", "{dir}/o.mp4"}, "unknown preset 'warp'"},
        {{"--keys", "z", "{dir}/clip.mkv", "{dir}/o.mp4"}, "give them with --keys-at"},
        {{"--duration", "2", "{dir}/clip.mkv", "{dir}/o.mp4"}, "--duration is for a still picture"},
        {{"{dir}/still.png", "{dir}/o.mp4"}, "a still picture becomes a clip with --sweep, or --duration"},
        {{"--keys-at", "0:z", "{dir}/still.png", "{dir}/o.mp4"}, "needs --duration"},
        {{"--duration", "0", "{dir}/still.png", "{dir}/o.mp4"}, "--duration: give seconds above 0"},
        {{"{dir}/clip.mkv", "-"}, "not standard output"},
        {{"{dir}/clip.mkv"}, "OUTPUT is required"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(substitute(a, dir));
        SCOPED_TRACE(args.front() + " " + args.back());
        const std::vector<std::string> before = listFolder(dir.path());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(lineCount(run.err), 2u) << run.err;  // the message and the usage line
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        EXPECT_EQ(listFolder(dir.path()), before);
    }
    const ToolRun help = runTool({"--help"});
    for (const char* option : {"--keys-at", "--duration", "--fps", "--crf", "--preset", ".mkv"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(MotionCli, ExistingOutputIsKeptWithoutForceAndReplacedWithIt) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 3, 10);
    writeFile(dir / "out.mp4", "old");
    const ToolRun kept = runTool({dir / "clip.mkv", dir / "out.mp4"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "skewbit-render: " + dir / "out.mp4" + ": already exists (use --force to overwrite)\n");
    EXPECT_EQ(readFile(dir / "out.mp4"), "old");
    const ToolRun forced = runTool({"--force", dir / "clip.mkv", dir / "out.mp4"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(frameTimes(dir / "out.mp4").size(), 3u);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"clip.mkv", "out.mp4"}));
}

TEST(MotionCli, InterruptedRunLeavesNoPartialOutput) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", dir / "long.mp4"});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        RunningTool tool({"--quiet", "--preset", "veryslow", dir / "long.mp4", dir / "out.mp4"});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        tool.signal(sig);
        const ToolRun run = tool.wait();
        ASSERT_EQ(run.status, 128 + sig) << "the run ended before the signal; make the clip longer";
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"long.mp4"});
    }
}

TEST(MotionCli, AFailingClipDecoderEndsTheRunWithOneLine) {
    // The decoder runs in a child process: killing it as a decoder fault, its seal
    // or its CPU limit would is a failed clip, reported, with nothing written.
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", dir / "long.mp4"});
    // (Under AddressSanitizer the child dies of a fault plainly as well: its own handlers are off.)
    const std::pair<int, std::string> cases[] = {
        {SIGSEGV, "the clip decoder crashed on this clip ("},
        {SIGSYS, "the clip decoder was stopped: it tried a system call it may not make"},
        {SIGXCPU, "the clip decoder was stopped: it used up its "},
    };
    for (const auto& [sig, told] : cases) {
        SCOPED_TRACE(told);
        RunningTool tool({"--quiet", "--preset", "veryslow", dir / "long.mp4", dir / "out.mp4"});
        const std::string pid = std::to_string(tool.pid());
        std::string children;
        for (int i = 0; i < 100 && children.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            children = readFile("/proc/" + pid + "/task/" + pid + "/children");
        }
        ASSERT_FALSE(children.empty()) << "no decoder child found";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(std::stoi(children), sig);
        const ToolRun run = tool.wait();
        EXPECT_EQ(run.status, 1);
        const std::string& err = run.err;
        EXPECT_EQ(err.rfind("skewbit-render: " + dir / "long.mp4" + ": " + told, 0), 0u) << err;
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"long.mp4"});
    }
}
