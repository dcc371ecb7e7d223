// Motion runs checked against the model, byte for byte: the FFV1 .mkv output of a
// clip, decoded back by ffmpeg, is the window's frame history over the clip's
// frames; keys at moments land on the frames they name; timing and audio are kept.
#include "motion_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace {
// One run described twice: options is what the tool is told, and the other fields are what the
// model is told to do by hand. A change to one side needs the matching change to the other, or the
// frames will differ.
struct ModelCase {
    const char* name;
    int w, h, frames, rate;
    bool still;                                         // INPUT is frame 0 as a PNG
    std::vector<std::string> options;
    // Has to match the options: its first value is the offset, 100 where no --offset is given, and
    // its last is the value passed to --paint.
    ModelParams start;
    std::map<int, std::vector<std::string>> keysBefore;  // output frame -> keys pressed before it
    std::vector<int> sweepOffsets;                      // offset of each output frame, when swept
    std::vector<int> sourceOf;                          // input frame of each output frame (default: same)
    // Differs from frames when --fps drops frames of a clip or --duration repeats a still.
    int outFrames;
};

// Stops at the first differing byte, since one wrong frame could otherwise print thousands of
// lines. FAIL and ASSERT leave only this helper, so the calling test goes on to its next check.
void expectFramesEqual(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, int w,
                       int frame) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            // Three bytes a pixel: in a frame 64 wide, byte 200 is pixel 66, at x 2, y 1, channel
            // 2.
            const size_t p = i / 3;
            FAIL() << "frame " << frame << ": first difference at pixel " << p << " (x " << p % w << ", y " << p / w
                   << ") channel " << i % 3 << ": got " << int(got[i]) << ", model " << int(want[i]);
        }
}
}  // namespace

TEST(MotionModel, Ffv1OutputIsTheWindowsFrameHistoryOverTheClip) {
    // keysBefore spells out where each moment lands: before the first frame that starts at or
    // after it. At 10 fps, 0.55 s lies between frame 5 (0.5 s) and frame 6 (0.6 s), so its key
    // comes before frame 6; at 25 fps, 0.12 s is exactly the start of frame 3. With --fps 10 over
    // a 20 fps clip every second input frame is used, and 0.2 s means output frame 2, not input
    // frame 4.
    const std::vector<ModelCase> cases{
        {"keys at seconds; 0.3 s is frame 3's start at 10 fps", 96, 64, 12, 10, false,
         {"--paint", "3000", "--keys-at", "0.3:z z z 0.55:a 8f:right up"},
         {100, 8, 3000}, {{3, {"z", "z", "z"}}, {6, {"a"}}, {8, {"right", "up"}}}, {}, {}, 12},
        {"odd size, negative offset, frame boundary at 0.12 s of 25 fps", 65, 47, 8, 25, false,
         {"--offset", "-30", "--paint", "0", "--keys-at", "0:down 0.12:z z 4f:down down down down down down down"},
         {-30, 8, 0}, {{0, {"down"}}, {3, {"z", "z"}}, {4, std::vector<std::string>(7, "down")}}, {}, {}, 8},
        {"sweep over a clip: one step a frame, held at TO", 96, 64, 9, 10, false,
         {"--paint", "6000", "--sweep", "offset:0:40:10", "--keys-at", "2f:z z"},
         {0, 8, 6000}, {{2, {"z", "z"}}}, {0, 10, 20, 30, 40, 40, 40, 40, 40}, {}, 9},
        {"still picture with --keys-at and --duration", 80, 60, 1, 10, true,
         {"--paint", "3000", "--duration", "0.5", "--fps", "10", "--keys-at", "0.2:z z 0.4:right"},
         {100, 8, 3000}, {{2, {"z", "z"}}, {4, {"right"}}}, {}, {0, 0, 0, 0, 0}, 5},
        {"320x240, 40 frames: the decoder child ends well before the encoder", 320, 240, 40, 25, false,
         {"--paint", "30000", "--keys-at", "0.4:z z z z 1.2:a a right"},
         {100, 8, 30000}, {{10, {"z", "z", "z", "z"}}, {30, {"a", "a", "right"}}}, {}, {}, 40},
        {"--fps 10 retimes a 20 fps clip before the glitch", 64, 48, 10, 20, false,
         {"--paint", "3000", "--fps", "10", "--keys-at", "0.2:z"},
         {100, 8, 3000}, {{2, {"z"}}}, {}, {0, 2, 4, 6, 8}, 5},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        makePatternClip(dir / "clip.mkv", c.w, c.h, c.frames, c.rate);
        // The model starts from the pixels ffmpeg decodes out of the clip, so any difference found
        // later comes from the tool's run and not from how the pattern was made.
        const auto source = decodeFrames(dir / "clip.mkv", c.w, c.h);
        ASSERT_EQ(source.size(), size_t(c.frames));
        std::string input = dir / "clip.mkv";
        // The still is the clip's frame 0, which is why sourceOf is all zeros for this case.
        if (c.still) {
            input = dir / "still.png";
            ffmpeg({"-i", dir / "clip.mkv", "-frames:v", "1", input});
        }
        std::vector<std::string> args = c.options;
        // One run writes both the PNG frames and the .mkv, so the two outputs can be compared with
        // each other as well as with the model.
        args.insert(args.end(), {"--frames-dir", dir / "frames", input, dir / "out.mkv"});
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // no terminal: no progress bar

        const auto got = decodeFrames(dir / "out.mkv", c.w, c.h);
        ASSERT_EQ(got.size(), size_t(c.outFrames));
        EXPECT_EQ(listFolder(dir / "frames").size(), size_t(c.outFrames));
        // One model serves the whole run and is fed the frames in order, because each frame builds
        // on the history left by those before it. A new model for each frame would lose that
        // history.
        WindowModel model(c.w, c.h, c.start);
        std::vector<unsigned char> previous;
        for (int f = 0; f < c.outFrames; ++f) {
            const auto keys = c.keysBefore.find(f);
            if (keys != c.keysBefore.end())
                for (const std::string& k : keys->second) model.press(k);
            // Set after the keys, so a swept offset replaces whatever the keys of this frame did
            // to it.
            if (!c.sweepOffsets.empty()) model.params().offset = c.sweepOffsets[f];
            const int paintBefore = f ? model.params().paint : 0;
            // Output frame f shows input frame f unless sourceOf names another: in the --fps 10
            // case, output frame 3 shows input frame 6.
            const auto& want = model.frame(source[c.sourceOf.empty() ? f : c.sourceOf[f]]);
            expectFramesEqual(got[f], want, c.w, f);
            // Frame files are numbered from 1 with four digits, so frame 0 is frame-0001.png.
            char name[32];
            std::snprintf(name, sizeof name, "frames/frame-%04d.png", f + 1);
            EXPECT_EQ(readRgb(dir / name).bytes, got[f]);
            // The point of one history: a band grown by z keeps the blue frame f-1 left there.
            for (int p = paintBefore / 3; f && p * 3 < model.params().paint && p < c.w * c.h; ++p)
                ASSERT_EQ(got[f][3 * p + 2], previous[3 * p + 2]) << "frame " << f << " pixel " << p;
            previous = got[f];
        }
    }
}

TEST(MotionModel, StillSweepAsVideoHasTheGifSweepsFrames) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 80, 60, 1, 10);
    ffmpeg({"-i", dir / "clip.mkv", dir / "still.png"});
    // The sweep from -20 to 20 in steps of 20 gives three frames, at -20, 0 and 20.
    const ToolRun run = runTool({"--paint", "3000", "--keys", "z up", "--sweep", "offset:-20:20:20", dir / "still.png",
                                 dir / "sweep.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto got = decodeFrames(dir / "sweep.mkv", 80, 60);
    ASSERT_EQ(got.size(), 3u);
    // No --fps was given, so this is the default rate of a sweep written as a clip.
    EXPECT_EQ(probe(dir / "sweep.mkv", "v:0", "stream=r_frame_rate"), std::vector<std::string>{"25/1"});
    const char* offsets[] = {"-20", "0", "20"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(offsets[i]);
        // Each expected picture comes from a separate run with a fixed --offset and the same keys,
        // so a sweep step that took anything over from the step before it would differ here.
        // --force is needed because one.png is written three times.
        ASSERT_EQ(runTool({"--force", "--paint", "3000", "--keys", "z up", "--offset", offsets[i], dir / "still.png",
                           dir / "one.png"})
                      .status,
                  0);
        EXPECT_EQ(got[i], readRgb(dir / "one.png").bytes);
    }
}

TEST(MotionModel, AnimatedGifGivesItsFramesRenderedOneByOneWithOneHistory) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 6, 10);
    ffmpeg({"-i", dir / "clip.mkv", "-f", "gif", dir / "anim.gif"});
    // Decoded from the GIF and not from the clip it was made of: a GIF's palette of at most 256
    // colours may have changed the pixels.
    const auto source = decodeFrames(dir / "anim.gif", 64, 48);
    ASSERT_EQ(source.size(), 6u);
    const ToolRun run = runTool({"--paint", "1500", "--keys-at", "2f:z z", dir / "anim.gif", dir / "out.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto got = decodeFrames(dir / "out.mkv", 64, 48);
    ASSERT_EQ(got.size(), 6u);
    WindowModel model(64, 48, {100, 8, 1500});
    for (int f = 0; f < 6; ++f) {
        // The same moment as 2f in the options: both presses come before the third frame is
        // rendered.
        if (f == 2) model.press("z"), model.press("z");
        expectFramesEqual(got[f], model.frame(source[f]), 64, f);
    }
    // Compared exactly and without a tolerance: at 10 fps each delay is 0.1 s, which a GIF's
    // hundredths of a second hold without rounding.
    EXPECT_EQ(frameTimes(dir / "out.mkv"), frameTimes(dir / "anim.gif"));

    // To a still format the GIF stays a picture: its first frame, as before.
    ASSERT_EQ(runTool({"--paint", "1500", dir / "anim.gif", dir / "first.png"}).status, 0);
    // A fresh model without keys, since this run had no --keys-at and renders a single picture.
    WindowModel first(64, 48, {100, 8, 1500});
    EXPECT_EQ(readRgb(dir / "first.png").bytes, first.frame(source[0]));
}

TEST(MotionModel, FrameCountRateAndTimesAreKept) {
    ScratchDir dir;
    makePatternClip(dir / "cfr.mkv", 64, 48, 30, 25);
    // Variable rate: frames 40 ms apart, then 100 ms, then 20 ms (a GIF's shortest delay).
    ffmpeg({"-i", dir / "cfr.mkv", "-vf", "settb=1/1000,setpts='(if(lt(N,10),N*0.04,if(lt(N,20),0.4+(N-10)*0.1,1.4+(N-20)*0.02)))/TB'",
            "-fps_mode", "vfr", "-enc_time_base", "1/1000", "-c:v", "ffv1", "-pix_fmt", "bgr0", dir / "vfr.mkv"});
    ffmpeg({"-i", dir / "cfr.mkv", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "cfr.mp4"});
    ffmpeg({"-i", dir / "vfr.mkv", "-f", "gif", dir / "vfr.gif"});
    const std::pair<const char*, const char*> runs[] = {
        {"cfr.mkv", "out.mkv"}, {"cfr.mkv", "out.mp4"}, {"cfr.mp4", "out.webm"}, {"vfr.mkv", "out.mkv"},
        {"vfr.mkv", "out.mp4"}, {"vfr.mkv", "out.mov"}, {"vfr.gif", "out.gif"}, {"vfr.mkv", "out.gif"}};
    for (const auto& [in, out] : runs) {
        SCOPED_TRACE(std::string(in) + " -> " + out);
        ASSERT_EQ(runTool({"--force", dir / in, dir / out}).status, 0);
        // The expected times are read from the input itself, so what ffmpeg did while making the
        // fixture does not count against the tool.
        const std::vector<double> want = frameTimes(dir / in), got = frameTimes(dir / out);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_GE(got.size(), 24u);  // ffmpeg's own GIF of the clip may merge a few frames
        // A GIF counts time in hundredths of a second, so rounding can move a frame by up to 5 ms.
        // The other outputs are held to about one millisecond.
        const double tolerance = std::string(out) == "out.gif" ? 0.0051 : 0.0011;
        // Times are taken from the first frame on, because containers may start a stream at
        // different moments.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i] - got[0], want[i] - want[0], tolerance) << i;
        // A nominal rate of 25/1 can be expected only of the constant-rate inputs.
        if (std::string(in) != "vfr.mkv" && std::string(in) != "vfr.gif") {
            EXPECT_EQ(probe(dir / out, "v:0", "stream=r_frame_rate"), std::vector<std::string>{"25/1"});
        }
    }
}

TEST(MotionModel, AudioPacketsPassThroughUnchanged) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=300:sample_rate=44100", "-t", "1.2", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt",
            "yuv420p", dir / "aac.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=300:sample_rate=44100", "-t", "1.2", "-c:v", "ffv1", "-c:a", "pcm_s16le", dir / "pcm.mkv"});
    // Checksums of the packets' bytes, as ffprobe reads them (times differ only by
    // the containers' time bases).
    const auto packets = [](const std::string& path) {
        const ToolRun run = runProgram({SKEWBIT_FFPROBE, "-v", "error", "-select_streams", "a", "-show_data_hash",
                                        "MD5", "-show_entries", "packet=data_hash", "-of", "csv=p=0", path});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> sums;
        // Each checksum is "MD5:" and 32 hex digits, 36 characters. Moving on by 4 steps past the
        // marker just found; without it the same one would be found for ever.
        for (size_t at = 0; (at = run.out.find("MD5:", at)) != std::string::npos; at += 4)
            sums.push_back(run.out.substr(at, 36));
        return sums;
    };
    struct AudioRun {
        const char* in;
        const char* out;
        const char* note;  // why the audio is dropped; empty when kept
    };
    // The doubled endings, as in aac.mp4.mp4, keep the output from having the name of its input
    // while the format stays the same.
    const AudioRun runs[] = {
        {"aac.mp4", "aac.mp4.mp4", ""},
        {"aac.mp4", "aac.mkv", ""},
        {"pcm.mkv", "pcm.mkv.mkv", ""},
        {"pcm.mkv", "pcm.mp4", "audio (pcm_s16le) dropped: mp4 files do not take it; use .mkv to keep it"},
        {"aac.mp4", "aac.gif", "audio (aac) dropped: a GIF has no sound"},
    };
    for (const AudioRun& r : runs) {
        SCOPED_TRACE(r.out);
        const ToolRun run = runTool({dir / r.in, dir / r.out});
        ASSERT_EQ(run.status, 0) << run.err;
        if (!*r.note) {
            EXPECT_EQ(run.err, "");
            const auto want = packets(dir / r.in);
            // Guards the comparison below, which two empty lists would pass: 1.2 s of sound must
            // give more than a handful of packets.
            EXPECT_GT(want.size(), 10u);
            EXPECT_EQ(packets(dir / r.out), want);
        } else {
            // The whole of standard error is compared, so the dropped audio gives this note and
            // nothing else, and the run still succeeds.
            EXPECT_EQ(run.err, "skewbit-render: " + dir / r.out + ": note: " + r.note + "\n");
            // The audio stream is left out altogether, not kept as an empty one.
            EXPECT_EQ(probe(dir / r.out, "a", "stream=index"), std::vector<std::string>{});
        }
    }
}
