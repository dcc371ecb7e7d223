// skewbit-render's motion command line: bad clips (exit 1, one line, nothing left
// behind), usage errors (exit 2), existing outputs kept, and an interrupted run
// that leaves no partial file.
#include "motion_test_util.h"
#include "proc_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {
// Counts newline characters, so a message without its final newline counts as 0 and fails a check
// for one line.
size_t lineCount(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// Fills in every {dir} placeholder; 5 is the length of "{dir}". The search starts again from the
// front after each replacement, so it ends only as long as the folder's path does not contain the
// placeholder itself.
std::string substitute(std::string s, const ScratchDir& dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.path());
    return s;
}

// A PNG whose header claims `w` x `h`, with an APNG animation chunk (CRCs right).
std::string claimedApng(uint32_t w, uint32_t h) {
    // PNG integers are big-endian, so the high byte goes first: 100000 is 0x000186A0 and comes out
    // as 00 01 86 A0.
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The CRC-32 that PNG uses, worked out bit by bit. 0u - (c & 1) is all ones when the low bit
    // is set and zero otherwise, so the polynomial is mixed in only for a set bit.
    const auto crc = [](const std::string& bytes) {
        uint32_t c = 0xffffffffu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
        }
        return c ^ 0xffffffffu;
    };
    // A chunk is length, type, data, CRC. The length counts the data alone, while the CRC covers
    // type and data; swapping the two would give a file refused for its structure instead of its
    // claimed size.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // The explicit lengths matter: the five bytes ending IHDR contain zeros, and a plain C string
    // would stop at the first of them. They give 8 bits a channel, RGB, and default compression,
    // filter and interlace. acTL announces 2 frames and has to come before IDAT for the file to
    // count as animated. IDAT holds only 16 bytes, far too few for a large claimed size.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5)) +
           chunk("acTL", be32(2) + be32(0)) + chunk("IDAT", std::string(16, '\0')) + chunk("IEND", "");
}
}  // namespace

TEST(MotionCli, BadClipsExitOneWithOneLineAndLeaveNothing) {
    ScratchDir dir;
    // Two seconds at 25 fps make 50 frames, enough that half of the file is still a sizeable piece
    // of a clip.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "good.mp4"});
    // faststart moves the MP4 index in front of the media data. Cut in half, this file still has
    // its index and is told to be truncated, while good.mp4 carries the index at its end, loses it
    // in the cut and is no longer recognised as a clip.
    ffmpeg({"-i", dir / "good.mp4", "-c", "copy", "-movflags", "+faststart", dir / "fast.mp4"});
    ffmpeg({"-i", dir / "good.mp4", "-c:v", "ffv1", dir / "good.mkv"});
    const std::string mp4 = readFile(dir / "good.mp4"), fast = readFile(dir / "fast.mp4"),
                      mkv = readFile(dir / "good.mkv");
    struct BadClip {
        const char* name;
        std::string bytes;
        // Text that must occur in the message; the program name and path before it are checked
        // separately.
        const char* why;
    };
    // The broken files are derived from the good ones or built in memory. The two huge ones have a
    // well-formed header with almost no data behind it, so they must fail on what the header
    // claims and not on an attempt to allocate 100000 x 100000 pixels.
    const std::vector<BadClip> cases{
        {"zero.mp4", "", "empty file"},
        {"garbage.mp4", std::string(4000, '\x5a') + "not a clip", "not a clip or animated picture Skewbit reads"},
        {"cut.mp4", mp4.substr(0, mp4.size() / 2), "not a clip or animated picture Skewbit reads"},
        {"cutfast.mp4", fast.substr(0, fast.size() / 2), "truncated clip"},
        {"cut.mkv", mkv.substr(0, mkv.size() / 2), "truncated clip"},
        {"huge.y4m", "YUV4MPEG2 W100000 H100000 F25:1 C420jpeg\nFRAME\n" + std::string(64, '\0'),
         "its header is damaged"},
        // An animation is checked as a picture first: no data holds so many pixels.
        {"huge.png", claimedApng(100000, 100000), "damaged: header promises 100000 x 100000 pixels"},
    };
    for (const BadClip& c : cases) {
        // Each bad clip is tried with three kinds of output, since the refusal has to be the same
        // whichever writer would have been used.
        for (const char* out : {"out.mp4", "out.mkv", "out.gif"}) {
            SCOPED_TRACE(std::string(c.name) + " -> " + out);
            writeFile(dir / c.name, c.bytes);
            // Listed after the bad clip is written and before the run, so the comparison below
            // catches an output or temporary file but not the input itself.
            const std::vector<std::string> before = listFolder(dir.path());
            const ToolRun run = runTool({dir / c.name, dir / out});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(lineCount(run.err), 1u) << run.err;
            // rfind with position 0 can match only at the very start, so a result of 0 means that
            // the message begins with the program name and the path of the input.
            EXPECT_EQ(run.err.rfind("skewbit-render: " + dir / c.name + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
            EXPECT_EQ(listFolder(dir.path()), before);
        }
    }
}

TEST(MotionCli, AFifoNamedLikeAClipIsRefusedWithoutOpeningIt) {
    // Opening a FIFO for reading would wait for a writer for ever.
    ScratchDir dir;
    // Asserted, because without the FIFO the run would fail on a missing file and the test would
    // say nothing about pipes.
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    const ToolRun run = runTool({dir / "pipe.mp4", dir / "out.mkv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "skewbit-render: " + dir / "pipe.mp4" + ": not a regular file\n");
    // The pipe is still there and no output was begun.
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"pipe.mp4"});
}

TEST(MotionCli, UsageErrorsExitTwoWithOneLine) {
    ScratchDir dir;
    // Three 64 x 48 frames at 10 fps: a valid input, so that each refusal below comes from the
    // arguments and not from the clip.
    makePatternClip(dir / "clip.mkv", 64, 48, 3, 10);
    ffmpeg({"-i", dir / "clip.mkv", "-frames:v", "1", dir / "still.png"});
    struct UsageCase {
        std::vector<std::string> args;
        // Part of the expected message; the usage line that follows it is covered only by the line
        // count.
        const char* errHas;
    };
    // The table goes from output names to key schedules, then option values, then options that do
    // not suit the kind of input or output. Some pairs differ in a single point: --crf 20 is a
    // fair value but refused for .mkv, while --crf 60 is refused for .mp4 because its range ends
    // at 51. In "1: 2:z" the time 1 is followed directly by another time, so it has no keys.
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
        // Only the first and last arguments are shown on failure; for cases that share both, the
        // expected message tells them apart.
        SCOPED_TRACE(args.front() + " " + args.back());
        const std::vector<std::string> before = listFolder(dir.path());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(lineCount(run.err), 2u) << run.err;  // the message and the usage line
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        // Arguments are judged before any output is created, so even a run naming a valid output
        // path leaves the folder as it was.
        EXPECT_EQ(listFolder(dir.path()), before);
    }
    // Help goes to standard output, unlike the usage errors above, which are read from standard
    // error.
    const ToolRun help = runTool({"--help"});
    for (const char* option : {"--keys-at", "--duration", "--fps", "--crf", "--preset", ".mkv"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(MotionCli, ExistingOutputIsKeptWithoutForceAndReplacedWithIt) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 3, 10);
    // Three bytes that are no clip, so it is plain afterwards whether the file was kept or
    // replaced.
    writeFile(dir / "out.mp4", "old");
    const ToolRun kept = runTool({dir / "clip.mkv", dir / "out.mp4"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "skewbit-render: " + dir / "out.mp4" + ": already exists (use --force to overwrite)\n");
    EXPECT_EQ(readFile(dir / "out.mp4"), "old");
    const ToolRun forced = runTool({"--force", dir / "clip.mkv", dir / "out.mp4"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // The clip has 3 frames, so three frame times show that a whole new clip stands where "old"
    // was.
    EXPECT_EQ(frameTimes(dir / "out.mp4").size(), 3u);
    // Also shows that no temporary file stays beside the output after the refused run or the
    // forced one.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"clip.mkv", "out.mp4"}));
}

TEST(MotionCli, InterruptedRunLeavesNoPartialOutput) {
    ScratchDir dir;
    // 60 s at 25 fps give 1500 frames. Encoding them again with veryslow keeps the tool busy until
    // the signal arrives, while ultrafast keeps the making of the fixture short.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", dir / "long.mp4"});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Started without --force, so each round depends on the one before having left no out.mp4.
        // The wait below also ends when the tool exits, and the second running() check then turns
        // that into a failure at once instead of after 60 s.
        RunningTool tool({"--quiet", "--preset", "veryslow", dir / "long.mp4", dir / "out.mp4"});
        // Signalled while the output is being written, so there is a partial output to take back.
        ASSERT_TRUE(waitFor([&] { return !tool.running() || holdsTemporaryFileIn(tool.pid(), dir.path()); }, 60.0) &&
                    tool.running())
            << "the output was never seen open";
        tool.signal(sig);
        const ToolRun run = tool.wait();
        // Follows the shell convention for death by signal: SIGINT is 2 and gives 130, SIGTERM is
        // 15 and gives 143. A status of 0 would mean that the encode finished first.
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
    // The signals stand for three ways a decoder can end: SIGSEGV for a bad memory access, SIGSYS
    // for a system call refused by a filter, SIGXCPU for a spent CPU limit. Sending them by hand
    // needs no clip that really provokes them.
    for (const auto& [sig, told] : cases) {
        SCOPED_TRACE(told);
        RunningTool tool({"--quiet", "--preset", "veryslow", dir / "long.mp4", dir / "out.mp4"});
        // Mid-run: the decoder child is there and frames reach the output being written.
        std::vector<pid_t> children;
        ASSERT_TRUE(waitFor([&] {
            // Ends the wait early when the tool is gone; the running() check after waitFor then
            // fails the test, so the kill below is not reached with a stale or empty list.
            if (!tool.running()) return true;
            children = childrenOf(tool.pid());
            return !children.empty() && holdsTemporaryFileIn(tool.pid(), dir.path());
        }, 60.0) && tool.running())
            << "no decoder child with the output open was seen";
        // Only the child is signalled, using the list from the last poll. The tool itself has to
        // notice the death, clean up and report it.
        kill(children.front(), sig);
        const ToolRun run = tool.wait();
        // The tool was not signalled itself, so this is an ordinary failure with status 1 and not
        // 128 plus the signal.
        EXPECT_EQ(run.status, 1);
        const std::string& err = run.err;
        // Checked as a prefix, since two of the expected texts stop where details follow, such as
        // the amount of CPU time used.
        EXPECT_EQ(err.rfind("skewbit-render: " + dir / "long.mp4" + ": " + told, 0), 0u) << err;
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"long.mp4"});
    }
}

// INPUT '-' is a source like any file: a picture or a clip on standard input gives
// what the same file gives, for every clip output, its content deciding which it is.
TEST(MotionCli, StandardInputIsASourceLikeAnyFile) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 48, 32, 8, 25);
    ffmpeg({"-i", dir / "clip.mkv", "-frames:v", "1", dir / "still.png"});
    struct StdinCase {
        const char* input;
        std::vector<std::string> options;
        const char* output;  // "frames" for --frames-dir
        // Expected frame count: offset:0:20:10 steps through 0, 10 and 20 and gives 3; --duration
        // 0.2 at the default 25 fps gives 5; the clip has 8.
        size_t frames;
    };
    const StdinCase cases[] = {
        {"still.png", {"--sweep", "offset:0:20:10"}, "o.mp4", 3},
        {"still.png", {"--sweep", "offset:0:20:10"}, "o.mkv", 3},
        {"still.png", {"--duration", "0.2", "--keys-at", "0.1:z"}, "o.mkv", 5},
        {"still.png", {"--sweep", "offset:0:20:10", "--fps", "10"}, "o.gif", 3},
        {"still.png", {"--sweep", "offset:0:20:10"}, "frames", 3},
        {"clip.mkv", {"--keys-at", "3f:z"}, "o.mp4", 8},
        {"clip.mkv", {"--keys-at", "3f:z"}, "o.mkv", 8},
        {"clip.mkv", {}, "o.gif", 8},
        {"clip.mkv", {"--keys-at", "3f:z"}, "frames", 8},
    };
    for (const StdinCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const bool frames = std::string(c.output) == "frames";
        std::string outputs[2];
        // Round 0 names the file, round 1 feeds the same file through standard input. The two
        // outputs have different names, so neither run overwrites the other's.
        for (int piped = 0; piped < 2; ++piped) {
            const std::string out = dir / ((piped ? "piped-" : "file-") + std::string(c.output));
            std::vector<std::string> args = c.options;
            args.push_back("--force");
            // With --frames-dir the folder takes the place of OUTPUT, so the input is then the
            // last argument.
            if (frames) args.insert(args.end(), {"--frames-dir", out});
            args.push_back(piped ? "-" : dir / c.input);
            if (!frames) args.push_back(out);
            ToolStart start;
            if (piped) start.stdinPath = dir / c.input;
            const ToolRun run = runTool(args, start);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            if (frames) {
                const std::vector<std::string> names = listFolder(out);
                EXPECT_EQ(names.size(), c.frames);
                // The PNGs are joined in listing order, so a differing frame in any position shows
                // up in the one comparison at the end.
                for (const std::string& name : names) outputs[piped] += readFile(out + "/" + name);
            } else if (std::string(c.output) == "o.gif") {
                // A GIF is compared by its whole file, so its timing and palettes have to agree as
                // well as its pixels.
                outputs[piped] = readFile(out);
            } else {
                const auto got = decodeFrames(out, 48, 32);
                EXPECT_EQ(got.size(), c.frames);
                // Only the .mkv adds its decoded pixels to the comparison. An .mp4 is held to its
                // frame count, and both of its strings stay empty.
                if (std::string(c.output) == "o.mkv")
                    for (const auto& f : got) outputs[piped].append(f.begin(), f.end());
            }
        }
        // EXPECT_TRUE on purpose: EXPECT_EQ would print both strings, which hold raw frames or
        // whole files, when they differ.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "standard input gave other frames than the file";
    }
}

// A frames folder is taken back when the run is interrupted or its disk fills up
// (a file size limit put on the running tool once its first frame is placed): a
// folder the run made is gone, a folder that was there keeps only what it held.
TEST(MotionCli, FramesFoldersAreTakenBackOnInterruptsAndFullDisks) {
    // The inputs live in a folder of their own, so the listing of each case's folder shows nothing
    // but what the run left there.
    ScratchDir fixtures;
    writePatternPng(fixtures / "in.png", 640, 480);
    makePatternClip(fixtures / "clip.mkv", 640, 480, 300, 25);
    enum class End { Sigint, Sigterm, DiskFull };
    for (const bool clip : {false, true}) {
        for (const End end : {End::Sigint, End::Sigterm, End::DiskFull}) {
            for (const bool existed : {false, true}) {
                SCOPED_TRACE(std::string(clip ? "clip" : "sweep") + (end == End::Sigint ? ", SIGINT" : end == End::Sigterm ? ", SIGTERM" : ", disk full") +
                             (existed ? ", folder existed" : ", new folder"));
                ScratchDir dir;
                const std::string frames = dir / "frames";
                if (existed) {
                    fs::create_directory(frames);
                    writeFile(frames + "/notes.txt", "kept");
                }
                std::vector<std::string> args{"--quiet", "--jobs", "2", "--frames-dir", frames};
                // Both inputs give long runs, so that the first frame appears well before the
                // last: the clip has 300 frames, and the sweep from 0 to 3990 in steps of 10 has
                // 400.
                if (clip) args.push_back(fixtures / "clip.mkv");
                else args.insert(args.end(), {"--sweep", "offset:0:3990:10", fixtures / "in.png"});
                RunningTool tool(args);
                bool placed = false;
                // Polls every half millisecond to catch the run early, for at least 10 s in all
                // (20000 x 500 us), and stops as soon as the tool exits.
                for (int i = 0; i < 20000 && !placed && tool.running(); ++i) {
                    placed = fs::exists(frames + "/frame-0001.png");
                    if (!placed) std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                ASSERT_TRUE(placed) << "no frame was placed while the run lasted";
                if (end == End::DiskFull) {
                    // A write that would take a file past 4096 bytes now fails with EFBIG, whose
                    // text is "File too large". The kernel also raises SIGXFSZ, which kills a
                    // process by default, so the exit status of 1 below requires the tool to
                    // outlive that signal. Frames already placed are not affected, which is why
                    // they have to be removed by the tool.
                    const rlimit small{4096, 4096};
                    ASSERT_EQ(prlimit(tool.pid(), RLIMIT_FSIZE, &small, nullptr), 0) << std::strerror(errno);
                } else {
                    tool.signal(end == End::Sigint ? SIGINT : SIGTERM);
                }
                const ToolRun run = tool.wait();
                if (end == End::DiskFull) {
                    EXPECT_EQ(run.status, 1) << run.err;
                    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
                    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
                } else {
                    EXPECT_EQ(run.status, 128 + (end == End::Sigint ? SIGINT : SIGTERM)) << run.err;
                }
                if (existed) {
                    // Even the frames completed before the end are gone, and the file that was
                    // there before is untouched.
                    EXPECT_EQ(listFolder(frames), std::vector<std::string>{"notes.txt"});
                } else {
                    EXPECT_FALSE(fs::exists(frames));
                }
                // Looks one level up, where a temporary file or folder beside the frames folder
                // would show.
                EXPECT_EQ(listFolder(dir.path()), existed ? std::vector<std::string>{"frames"} : std::vector<std::string>{});
            }
        }
    }
}

// A clip wider than its output format holds is refused before the first frame; keys
// timed after the end of a clip (or of a still's --duration) give one note.
TEST(MotionCli, WideClipsAreRefusedAndLateKeysNoted) {
    ScratchDir dir;
    // Two black frames of 16385 x 2 at 3 bytes a pixel, 196620 bytes in all: one pixel wider than
    // the limit of 16384.
    writeFile(dir / "wide.rgb", std::string(16385 * 2 * 3 * 2, '\0'));
    // Raw video has no header, so size, pixel format and rate must be given in front of the input
    // they describe.
    ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "16385x2", "-r", "25", "-i", dir / "wide.rgb", "-c:v", "ffv1",
            "-pix_fmt", "bgr0", dir / "wide.mkv"});
    for (const char* out : {"w.webm", "w.mp4"}) {
        SCOPED_TRACE(out);
        const ToolRun run = runTool({dir / "wide.mkv", dir / out});
        EXPECT_EQ(run.status, 1);
        // Dropping the first letter of the output name leaves the format as the message gives it:
        // "w.webm" becomes ".webm".
        EXPECT_EQ(run.err, "skewbit-render: " + dir / out + ": " + std::string(out).substr(1) +
                               " clips are at most 16384 pixels a side; this one is 16385 x 2\n");
        EXPECT_FALSE(fs::exists(dir / out));
    }
    // The same clip goes into an .mkv, so the limit belongs to the output format and not to
    // reading the clip.
    EXPECT_EQ(runTool({dir / "wide.mkv", dir / "w.mkv"}).status, 0);

    makePatternClip(dir / "clip.mkv", 32, 24, 8, 25);
    ffmpeg({"-i", dir / "clip.mkv", "-frames:v", "1", dir / "still.png"});
    // The clip has 8 frames at 25 fps and lasts 0.32 s. They are numbered 0 to 7, so 7f is still
    // pressed and gives no note, while 8f is one too late. In the last run both keys at 3 s fall
    // after the 1 s duration, which also covers the plural wording; the key at 0.5 s is not
    // counted.
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--keys-at", "3f:z 7f:z", dir / "clip.mkv"}, ""},
        {{"--keys-at", "3f:z 8f:z", dir / "clip.mkv"}, dir / "clip.mkv" + ": note: --keys-at: 1 key is timed after the last frame (the stream lasts 0.32 s) and was not pressed"},
        {{"--keys-at", "0.5:z 3:z z", "--duration", "1", dir / "still.png"}, dir / "still.png" + ": note: --keys-at: 2 keys are timed after the last frame (the stream lasts 1 s) and were not pressed"},
    };
    for (const auto& [args, note] : runs) {
        SCOPED_TRACE(note);
        std::vector<std::string> all = args;
        // All three runs write the same out.mkv, so from the second on they would be refused
        // without --force.
        all.insert(all.begin(), "--force");
        all.push_back(dir / "out.mkv");
        const ToolRun run = runTool(all);
        // Late keys are only noted: the run still succeeds and writes its output.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, note.empty() ? "" : "skewbit-render: " + note + "\n");
    }
}
