// motion_test_util: what the motion tests share: the ffmpeg and ffprobe programs
// (to make small clips and read clips back independently of the tool), and a
// literal per-pixel model of the glitch rule with the window's frame history.
#pragma once
#include "render_test_util.h"

#include <string>
#include <vector>

// Runs ffmpeg -v error -y ARGS; fails the test when it does not exit 0.
void ffmpeg(const std::vector<std::string>& args);
// Every video frame of `path` as packed RGB, w*h*3 bytes each, in order.
std::vector<std::vector<unsigned char>> decodeFrames(const std::string& path, int w, int h);
// ffprobe's entries of `section` (frame or packet) for one stream, as text lines.
std::vector<std::string> probe(const std::string& path, const std::string& stream, const std::string& entries);
// The frames' times in seconds, read by ffprobe.
std::vector<double> frameTimes(const std::string& path);
// A moving test pattern, `frames` frames at `rate`, as lossless FFV1 RGB in .mkv.
void makePatternClip(const std::string& path, int w, int h, int frames, int rate);

struct ModelParams {
    int offset = 100;
    int interval = 8;
    int paint = 200000;
};

// The window as a model: one output buffer, zero at the start, one pass a frame.
class WindowModel {
public:
    WindowModel(int w, int h, ModelParams start) : w_(w), h_(h), p_(start), out_(size_t(w) * h * 3, 0) {}
    // The key table as the README states it.
    void press(const std::string& key);
    const std::vector<unsigned char>& frame(const std::vector<unsigned char>& src);
    ModelParams& params() { return p_; }

private:
    int w_, h_;
    ModelParams p_;
    std::vector<unsigned char> out_;
};
