// motion_test_util: ffmpeg/ffprobe runners and the per-pixel model. The model is
// written from the rule itself (src/glitch.h), one pixel at a time, with none of
// the tool's code: red from p+1, green from p+offset, blue from p+2*offset, source
// indices clamped to the picture, blanked pixels keep their blue, markers green.
#include "motion_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

// The assertion returns only from this helper, so a failed ffmpeg run marks the test failed but
// the caller carries on.
void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SKEWBIT_FFMPEG, "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun run = runProgram(argv);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Output is cut purely by byte count, so w and h must be the clip's real, non-zero size: 480 x 270
// gives 388800 bytes a frame. A leftover partial frame fails the test and is left out. Passthrough
// keeps ffmpeg from repeating or dropping frames to even out the rate.
std::vector<std::vector<unsigned char>> decodeFrames(const std::string& path, int w, int h) {
    const ToolRun run = runProgram({SKEWBIT_FFMPEG, "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
                                    "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t size = size_t(w) * h * 3;
    EXPECT_EQ(run.out.size() % size, 0u);
    std::vector<std::vector<unsigned char>> frames;
    for (size_t at = 0; at + size <= run.out.size(); at += size)
        frames.emplace_back(run.out.begin() + at, run.out.begin() + at + size);
    return frames;
}

std::vector<std::string> probe(const std::string& path, const std::string& stream, const std::string& entries) {
    const ToolRun run = runProgram({SKEWBIT_FFPROBE, "-v", "error", "-select_streams", stream, "-show_entries",
                                    entries, "-of", "csv=p=0", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    // Blank lines are skipped so that callers can count entries by the size of the result.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<double> frameTimes(const std::string& path) {
    std::vector<double> times;
    for (const std::string& line : probe(path, "v:0", "frame=best_effort_timestamp_time"))
        times.push_back(std::atof(line.c_str()));
    return times;
}

void makePatternClip(const std::string& path, int w, int h, int frames, int rate) {
    // testsrc2 moves every frame; cropped so odd sizes are possible.
    ffmpeg({"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(w + 1) + "x" + std::to_string(h + 1) + ":rate=" + std::to_string(rate),
            "-vf", "format=rgb24,crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0", "-frames:v",
            std::to_string(frames), "-c:v", "ffv1", "-pix_fmt", "bgr0", path});
}

// Each limit is tested before the step: from 200000, "a" works 66 times and stops at 2000. Unknown
// keys change nothing.
void WindowModel::press(const std::string& key) {
    if (key == "right") p_.offset += 10;
    else if (key == "left") p_.offset -= 10;
    else if (key == "up") p_.interval += 1;
    else if (key == "down" && p_.interval > 1) p_.interval -= 1;
    else if (key == "a" && p_.paint > 3000) p_.paint -= 3000;
    else if (key == "z" && p_.paint < w_ * h_ * 3 - 3000) p_.paint += 3000;
}

// Call once per frame, in order, because blanked blue comes from earlier calls. The result refers
// to the model's own buffer, which the next call overwrites; copy it to keep a frame.
const std::vector<unsigned char>& WindowModel::frame(const std::vector<unsigned char>& src) {
    const long long n = static_cast<long long>(w_) * h_;
    // Indices run through the whole picture, so p+1 at a row's right edge reads the next row's
    // first pixel; only the picture's two ends clamp.
    const auto at = [n](long long i) { return i < 0 ? 0 : i > n - 1 ? n - 1 : i; };
    for (long long p = 0; p < n; ++p) {
        unsigned char* d = &out_[3 * p];
        // The band is counted in bytes, not pixels: 200000 blanks pixels 0 to 66666, since 3 *
        // 66666 = 199998.
        if (3 * p < p_.paint) {
            d[0] = 0;
            d[1] = 0;  // blue keeps what the last glitched frame left
            continue;
        }
        d[0] = src[3 * at(p + 1)];
        d[1] = src[3 * at(p + p_.offset) + 1];
        d[2] = src[3 * at(p + 2LL * p_.offset) + 2];
        const long long every = std::llabs(static_cast<long long>(p_.interval));
        // Interval 0 is handled apart to avoid dividing by zero. Blanked pixels never get here, so
        // the band holds no markers.
        if (every == 0 ? p == 0 : p % every == 0) {
            d[0] = 0;
            d[1] = 255;
            d[2] = 0;
        }
    }
    return out_;
}
