// render_bench_util: the picture maker and the child runner of render_bench. The
// child's own resource usage comes from wait4, so each run's peak is its own.
#include "render_bench_util.h"

#include "child_process.h"
#include "output_file.h"
#include "picture_encoder.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Builds the benchmark's input pictures, keeps its one scratch directory, and runs commands while
// recording exit status, wall time, peak memory and stderr. A run starts this same binary again in
// a measuring mode, and that helper starts the real command and leaves its peak in a scratch file.
// So main must call measurePeakMain before anything else. Runs share fixed scratch file names and
// must not overlap.
extern char** environ;

void writeBenchPicture(const std::string& path, const RgbPicture& pic, int fif) {
    std::string reason;
    OutputFile file;
    // The steps stop at the first failure, so commit is reached only after a complete encode.
    if (!file.open(path, true, reason) || !encodeToFd(fif, pic.rgb.data(), pic.width, pic.height, file.fd(), reason) ||
        !file.commit(reason)) {
        std::fprintf(stderr, "render_bench: %s: %s\n", path.c_str(), reason.c_str());
        std::exit(1);
    }
}

RgbPicture makePhotoLike(uint32_t seed) {
    RgbPicture pic;
    pic.width = kBenchW;
    pic.height = kBenchH;
    pic.rgb.resize(static_cast<size_t>(kBenchW) * kBenchH * 3);
    unsigned char* p = pic.rgb.data();
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < kBenchH; ++y)
        for (int x = 0; x < kBenchW; ++x, p += 3) {
            // The generator's state wraps modulo 2^32, so a given seed repeats the same picture.
            // Its top four bits give grain from -8 to 7.
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const int dx = x - kBenchW / 2, dy = y - kBenchH / 2;
            // The value wraps at 256 * 4096 = 1024 squared, so the first ring ends 1024 pixels
            // from the centre.
            const int ring = static_cast<int>((static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy) >> 12) & 255;
            p[0] = clamp(x * 255 / kBenchW + grain);
            p[1] = clamp(y * 255 / kBenchH + grain);
            p[2] = clamp(ring + grain);
        }
    return pic;
}

const std::string& benchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/render-bench.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

// Call this last: benchDir keeps returning the same path and does not create the directory again.
void removeBenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(benchDir(), ec);
}

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int waitFor(pid_t pid, struct rusage* ru) {
    int ws = 0;
    while (wait4(pid, &ws, 0, ru) < 0) {
    }
    return exitCode(ws);
}

ChildRun spawnAndWait(const std::vector<std::string>& args, const std::string& outPath) {
    const std::string errPath = benchDir() + "/child.stderr", peakPath = benchDir() + "/child.peak";
    // Linux can carry a process's peak from before exec into ru_maxrss. Starting the command from
    // a small helper keeps the benchmark's own pictures out of the figure.
    std::vector<std::string> measured{"/proc/self/exe", "--measure-peak", peakPath};
    measured.insert(measured.end(), args.begin(), args.end());
    ChildRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawnWithOutputFiles(measured, outPath, errPath);
    if (pid < 0) {
        run.err = "cannot start " + args[0];
        return run;
    }
    struct rusage ru {};
    run.ok = waitFor(pid, &ru) == 0;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peakMB = std::atof(slurp(peakPath).c_str()) / 1024.0;
    run.err = slurp(errPath);
    return run;
}
}  // namespace

ChildRun runChild(const std::vector<std::string>& argv) { return spawnAndWait(argv, "/dev/null"); }

int measurePeakMain(int argc, char** argv) {
    // A result of -1 tells main to carry on as the benchmark; other results are exit statuses.
    if (argc < 4 || std::string(argv[1]) != "--measure-peak") return -1;
    // The child inherits this process's standard streams.
    std::vector<char*> args(argv + 3, argv + argc);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 127;
    struct rusage ru {};
    const int status = waitFor(pid, &ru);
    std::ofstream(argv[2]) << ru.ru_maxrss << "\n";  // kilobytes on Linux
    // Passing the command's status on lets spawnAndWait set ok from it.
    return status;
}

std::string childOutput(const std::vector<std::string>& argv) {
    const std::string outPath = benchDir() + "/child.stdout";
    spawnAndWait(argv, outPath);
    return slurp(outPath);
}
