// render_bench_util: what render_bench's two halves share: the photo-like test
// picture, its scratch folder, and child processes timed with their peak memory.
#pragma once
#include "render_lib.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int kBenchW = 4000;
constexpr int kBenchH = 3000;

// Smooth shapes plus grain, like a photograph; `seed` varies the grain.
RgbPicture makePhotoLike(uint32_t seed);

// Writes `pic` to `path` in FreeImage format `fif` as the tool writes its outputs;
// ends the bench when that fails.
void writeBenchPicture(const std::string& path, const RgbPicture& pic, int fif);

// The bench's scratch folder (made on first use, removed by removeBenchDir).
const std::string& benchDir();
void removeBenchDir();

// One finished child process: wall time, peak resident memory (of the child or of
// the largest of the processes it waited for), and its standard error. The peak is
// taken by a copy of this program started in between ("--measure-peak"): a process
// started directly from this big one inherits its peak at exec on Linux.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
    std::string err;
};
ChildRun runChild(const std::vector<std::string>& argv);
// render_bench --measure-peak FILE PROGRAM ARGS...: runs PROGRAM, writes its peak
// resident kilobytes to FILE and exits with its status. Returns -1 when argv is
// not such a call.
int measurePeakMain(int argc, char** argv);
// Standard output of a child (for --help).
std::string childOutput(const std::vector<std::string>& argv);

// Prints the side-by-side runs against libvips (folder and single picture).
void runSideBySide();
// Prints what colour costs a whole run (colour_cost.cpp); `smoke`: a small picture, once.
void runColourCost(bool smoke);
