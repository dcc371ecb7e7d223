// motion_outputs_test: what the video outputs carry besides the frames: MP4 and MOV
// written with the index (moov) before the media (mdat), checked on the tool's own
// output and on an ffmpeg-made file moved in place, whose frames and sound must
// decode exactly as before the move; a phone-like clip's AAC sound kept in WebM as
// Opus of the same length (and copied where the container takes it), surround with
// every channel in its place, a damaged packet dropped from the Opus with a warning
// (and copied as it is elsewhere); and clips scaled by --width, --height and --fit,
// H.264's sides made even.
#include "motion_test_util.h"
#include "mp4_faststart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// The top-level box types of `path`, in order.
std::vector<std::string> boxTypes(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> types;
    for (const TopBox& b : topLevelBoxes(fd)) types.push_back(b.type);
    close(fd);
    return types;
}

bool moovBeforeMdat(const std::vector<std::string>& types) {
    const auto moov = std::find(types.begin(), types.end(), "moov"), mdat = std::find(types.begin(), types.end(), "mdat");
    return moov != types.end() && mdat != types.end() && moov < mdat;
}

// Every decoded frame and audio block's checksum, as ffmpeg's framemd5 lists them.
std::string frameSums(const std::string& path, const ScratchDir& dir) {
    ffmpeg({"-i", path, "-map", "0", "-f", "framemd5", dir / "sums.txt"});
    return readFile(dir / "sums.txt");
}

TEST(MotionOutputs, Mp4AndMovHaveTheirIndexFirst) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
            "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "in.mp4"});
    for (const char* out : {"out.mp4", "out.mov"}) {
        SCOPED_TRACE(out);
        const ToolRun run = runTool({dir / "in.mp4", dir / out});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> types = boxTypes(dir / out);
        EXPECT_TRUE(moovBeforeMdat(types)) << ::testing::PrintToString(types);
        EXPECT_EQ(types.front(), "ftyp");
        // Readable to the end: every frame and the sound are there.
        EXPECT_EQ(probe(dir / out, "v:0", "frame=pts").size(), 50u);
        EXPECT_FALSE(probe(dir / out, "a:0", "packet=pts").empty());
    }
}

TEST(MotionOutputs, MovingTheIndexKeepsEveryFrameAndSample) {
    ScratchDir dir;
    // Two audio tracks and a video track: three chunk offset tables to move.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=30", "-f", "lavfi", "-i", "sine=frequency=300",
            "-f", "lavfi", "-i", "sine=frequency=900", "-t", "3", "-map", "0", "-map", "1", "-map", "2",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "late.mp4"});
    ASSERT_FALSE(moovBeforeMdat(boxTypes(dir / "late.mp4")));
    const std::string before = frameSums(dir / "late.mp4", dir);
    writeFile(dir / "moved.mp4", readFile(dir / "late.mp4"));
    const int fd = open((dir / "moved.mp4").c_str(), O_RDWR | O_CLOEXEC);
    std::string reason;
    ASSERT_TRUE(moveIndexToFront(fd, reason)) << reason;
    // A second move changes nothing.
    const std::string once = readFile(dir / "moved.mp4");
    ASSERT_TRUE(moveIndexToFront(fd, reason)) << reason;
    close(fd);
    EXPECT_EQ(readFile(dir / "moved.mp4"), once);
    EXPECT_TRUE(moovBeforeMdat(boxTypes(dir / "moved.mp4")));
    EXPECT_EQ(once.size(), readFile(dir / "late.mp4").size());
    EXPECT_EQ(frameSums(dir / "moved.mp4", dir), before);
}

TEST(MotionOutputs, NotAnMp4IsRefused) {
    ScratchDir dir;
    writeFile(dir / "junk.mp4", std::string(100, 'x'));
    const int fd = open((dir / "junk.mp4").c_str(), O_RDWR | O_CLOEXEC);
    std::string reason;
    EXPECT_FALSE(moveIndexToFront(fd, reason));
    close(fd);
    EXPECT_NE(reason.find("moov"), std::string::npos) << reason;
    EXPECT_EQ(readFile(dir / "junk.mp4"), std::string(100, 'x'));
}

TEST(MotionOutputs, ClipsAreScaledAndH264SidesMadeEven) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "in.mp4"});
    struct Case {
        std::vector<std::string> args;
        const char* out;
        const char* size;  // ffprobe's width,height
    };
    const std::vector<Case> cases{
        {{"--width", "100"}, "w.mp4", "100,76"},      // 75 rounds to the nearest even, 76
        {{"--width", "100"}, "w.mkv", "100,75"},      // FFV1 takes any size
        {{"--fit", "101x101"}, "f.mp4", "100,76"},    // the odd box side loses a pixel
        {{"--height", "75"}, "h.mp4", "100,76"},      // a given odd side: the last row repeated
        {{"--width", "100", "--fps", "5"}, "g.gif", "100,75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", dir / "in.mp4", dir / c.out});
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const ToolRun size = runProgram({SKEWBIT_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height", "-of", "csv=p=0", dir / c.out});
        EXPECT_EQ(size.out, std::string(c.size) + "\n");
    }
}
// Where the last audio packet of `path` ends, in seconds.
double audioEnd(const std::string& path) {
    const std::vector<std::string> packets = probe(path, "a:0", "packet=pts_time,duration_time");
    if (packets.empty()) return -1;
    const std::string& last = packets.back();
    return std::atof(last.c_str()) + std::atof(last.c_str() + last.find(',') + 1);
}

TEST(MotionOutputs, WebmKeepsThePhonesSoundAsOpus) {
    ScratchDir dir;
    for (const char* layout : {"mono", "stereo"}) {
        SCOPED_TRACE(layout);
        // A phone clip: H.264 and AAC at 44.1 kHz (resampled to Opus's 48 kHz).
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
                std::string("sine=frequency=440:sample_rate=44100,aformat=channel_layouts=") + layout, "-t", "2",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "phone.mp4"});
        const ToolRun run = runTool({"--force", "--quiet", dir / "phone.mp4", dir / "out.webm"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("dropped"), std::string::npos) << run.err;
        EXPECT_EQ(probe(dir / "out.webm", "a:0", "stream=codec_name,channels"),
                  std::vector<std::string>{std::string("opus,") + (layout[0] == 'm' ? "1" : "2")});
        // As long as ffmpeg's own transcode to Opus, within one 20 ms Opus frame.
        ffmpeg({"-i", dir / "phone.mp4", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus",
                dir / "ffmpeg.webm"});
        EXPECT_NEAR(audioEnd(dir / "out.webm"), audioEnd(dir / "ffmpeg.webm"), 0.021);
        EXPECT_NEAR(audioEnd(dir / "out.webm"), audioEnd(dir / "phone.mp4"), 0.06);
        EXPECT_EQ(probe(dir / "out.webm", "v:0", "frame=pts").size(), 60u);
    }
    // Opus already: copied as it is, packet for packet.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i", "sine=frequency=300", "-t", "1",
            "-c:v", "libvpx-vp9", "-c:a", "libopus", dir / "opus.webm"});
    const ToolRun run = runTool({"--force", "--quiet", dir / "opus.webm", dir / "copy.webm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // (The copy's packets carry no side data: the last one's trimming note is not kept.)
    auto sizes = [&](const std::string& path) {
        std::vector<std::string> v = probe(path, "a:0", "packet=size");
        for (std::string& line : v) line = line.substr(0, line.find(','));
        return v;
    };
    EXPECT_EQ(sizes(dir / "copy.webm"), sizes(dir / "opus.webm"));
}

// The decoded sound of `path` as interleaved float, `channels` a sample.
std::vector<float> decodedSound(const std::string& path, const ScratchDir& dir) {
    ffmpeg({"-i", path, "-vn", "-f", "f32le", dir / "sound.raw"});
    const std::string bytes = readFile(dir / "sound.raw");
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Each channel's loudness (RMS) from `from` seconds on, at 48 kHz.
std::vector<double> channelLevels(const std::vector<float>& sound, int channels, double from) {
    std::vector<double> sums(channels, 0);
    const size_t frames = sound.size() / channels, first = static_cast<size_t>(from * 48000);
    for (size_t i = first; i < frames; ++i)
        for (int c = 0; c < channels; ++c) sums[c] += double(sound[i * channels + c]) * sound[i * channels + c];
    for (double& s : sums) s = std::sqrt(s / double(frames - first));
    return sums;
}

TEST(MotionOutputs, WebmKeepsSurroundChannelsInTheirPlaces) {
    ScratchDir dir;
    struct Layout {
        const char* name;
        int channels;
    };
    for (const Layout& l : {Layout{"5.1", 6}, Layout{"6.1", 7}, Layout{"7.1", 8}}) {
        SCOPED_TRACE(l.name);
        // Every channel as loud as no other: 0.05, 0.10, 0.15, ... (a 100 Hz tone, which the LFE keeps too).
        std::string tones;
        for (int c = 0; c < l.channels; ++c)
            tones += (c ? "|" : "") + std::to_string(0.05 * (c + 1)) + "*sin(2*PI*100*t)";
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
                "aevalsrc=exprs=" + tones + ":channel_layout=" + l.name + ":sample_rate=48000", "-t", "1",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "surround.mp4"});
        const ToolRun run = runTool({"--force", dir / "surround.mp4", dir / "surround.webm"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "skewbit-render: " + dir / "surround.webm" + ": note: audio encoded as Opus (" + l.name +
                               "): webm files do not take the clip's own sound codec\n");
        EXPECT_EQ(probe(dir / "surround.webm", "a:0", "stream=codec_name,channels,channel_layout"),
                  std::vector<std::string>{"opus," + std::to_string(l.channels) + "," + l.name});
        // Channel for channel as loud as in the clip (both read in ffmpeg's order of the same layout).
        const std::vector<double> want = channelLevels(decodedSound(dir / "surround.mp4", dir), l.channels, 0.25);
        const std::vector<double> got = channelLevels(decodedSound(dir / "surround.webm", dir), l.channels, 0.25);
        for (int c = 0; c < l.channels; ++c) EXPECT_NEAR(got[c], want[c], 0.005) << "channel " << c;
    }
}

TEST(MotionOutputs, DamagedAudioPacketIsDroppedFromOpusAndCopiedElsewhere) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            dir / "clip.mp4"});
    // The audio packet 0.5 s in, its bytes zeroed: the AAC decoder refuses it.
    std::string bytes = readFile(dir / "clip.mp4");
    long pos = -1, size = 0;
    for (const std::string& line : probe(dir / "clip.mp4", "a:0", "packet=pts_time,size,pos"))
        if (pos < 0 && std::atof(line.c_str()) >= 0.5)
            std::sscanf(line.c_str() + line.find(',') + 1, "%ld,%ld", &size, &pos);
    ASSERT_GT(pos, 0);
    ASSERT_LE(static_cast<size_t>(pos + size), bytes.size());
    std::memset(&bytes[pos], 0, size);
    writeFile(dir / "damaged.mp4", bytes);
    const size_t packets = probe(dir / "damaged.mp4", "a:0", "packet=size").size();

    ToolRun run = runTool({"--quiet", dir / "clip.mp4", dir / "clean.webm"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = runTool({"--quiet", dir / "damaged.mp4", dir / "damaged.webm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string warning = "skewbit-render: " + dir / "damaged.mp4" + ": warning: damaged audio: 1 of ";
    EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" packets dropped (the first at 0.5"), std::string::npos) << run.err;
    // Silence in the packet's place: as long as the clean one, and the sound after it where it was.
    EXPECT_NEAR(audioEnd(dir / "damaged.webm"), audioEnd(dir / "clean.webm"), 0.001);
    const std::vector<float> clean = decodedSound(dir / "clean.webm", dir), damaged = decodedSound(dir / "damaged.webm", dir);
    ASSERT_EQ(damaged.size(), clean.size());
    double off = 0;
    for (size_t i = 48000; i < clean.size(); ++i) off = std::max(off, double(std::fabs(damaged[i] - clean[i])));
    EXPECT_LT(off, 0.01) << "the sound after the gap moved";
    EXPECT_EQ(probe(dir / "damaged.webm", "v:0", "frame=pts").size(), 50u);

    // Containers that take AAC copy every packet, the damaged one too, without a word.
    for (const char* out : {"copy.mp4", "copy.mkv"}) {
        SCOPED_TRACE(out);
        run = runTool({"--quiet", dir / "damaged.mp4", dir / out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_GE(probe(dir / out, "a:0", "packet=size").size() + 1, packets);
    }
}
}  // namespace
