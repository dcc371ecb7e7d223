// render_bench: skewbit-render on a 4000x3000 picture (made here: smooth shapes plus
// grain, like a photograph). Whole-process runs read back the tool's stage timings
// and peak memory; a folder of 12 copies and a 30-frame GIF sweep run with --jobs 1
// and one job per core; the stage runs call the same library in-process.
#include "output_file.h"
#include "picture_encoder.h"
#include "render_lib.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
constexpr int kW = 4000;
constexpr int kH = 3000;

struct Inputs {
    std::string dir, jpg, png;
    RgbPicture picture;
};

RgbPicture makePicture() {
    RgbPicture pic;
    pic.width = kW;
    pic.height = kH;
    pic.rgb.resize(static_cast<size_t>(kW) * kH * 3);
    uint32_t seed = 12345;
    unsigned char* p = pic.rgb.data();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const int dx = x - kW / 2, dy = y - kH / 2;
            const int ring = static_cast<int>((static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy) >> 12) & 255;
            auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(x * 255 / kW + grain);
            p[1] = clamp(y * 255 / kH + grain);
            p[2] = clamp(ring + grain);
        }
    return pic;
}

const Inputs& inputs() {
    static Inputs in = [] {
        Inputs made;
        char tmpl[] = "/tmp/render-bench.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        made.dir = tmpl;
        made.jpg = made.dir + "/photo.jpg";
        made.png = made.dir + "/photo.png";
        made.picture = makePicture();
        std::string reason;
        for (const auto& [path, fif] : {std::pair{made.jpg, FIF_JPEG}, std::pair{made.png, FIF_PNG}}) {
            OutputFile file;
            if (!file.open(path, true, reason) || !encodeToFd(fif, made.picture.rgb.data(), kW, kH, file.fd(), reason) ||
                !file.commit(reason)) {
                std::fprintf(stderr, "render_bench: %s: %s\n", path.c_str(), reason.c_str());
                std::abort();
            }
        }
        return made;
    }();
    return in;
}

// Runs the tool with `options`; returns its standard error, or "" when it failed.
// `peakKb` gets the tool's peak resident memory (its decoder child is apart).
std::string runTool(const std::vector<std::string>& options, long* peakKb = nullptr) {
    const std::string errPath = inputs().dir + "/stderr";
    std::vector<std::string> args{SKEWBIT_RENDER_TOOL};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int ws = 0;
    rusage usage{};
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started || wait4(pid, &ws, 0, &usage) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) > 1) return "";
    if (peakKb) *peakKb = usage.ru_maxrss;
    std::ifstream in(errPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().empty() ? " " : s.str();
}

void wholeProcess(benchmark::State& state, const std::string& input, const char* outName) {
    const std::string output = inputs().dir + "/" + outName;
    double decode = 0, glitch = 0, encode = 0, write = 0;
    long peakKb = 0;
    for (auto _ : state) {
        const std::string err = runTool({"--timings", "--force", input, output}, &peakKb);
        double d, g, e, w;
        if (std::sscanf(err.c_str(), "skewbit-render: timings: decode %lf ms, glitch %lf ms, encode %lf ms, write %lf ms",
                        &d, &g, &e, &w) != 4) {
            state.SkipWithError(("tool failed: " + err).c_str());
            return;
        }
        decode += d, glitch += g, encode += e, write += w;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = decode / n;
    state.counters["glitch_ms"] = glitch / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["write_ms"] = write / n;
    // Peak memory against the picture's RGB bytes (the target: 2x plus 40 MB).
    const double rgbMB = 3.0 * kW * kH / (1 << 20);
    state.counters["peak_MB"] = peakKb / 1024.0;
    state.counters["peak_over_rgb"] = peakKb / 1024.0 / rgbMB;
    state.counters["peak_over_2rgb_plus_40MB"] = peakKb / 1024.0 / (2 * rgbMB + 40);
}

// A folder of 12 copies of the JPEG to PNG, with --jobs 1 and with one job per core.
void folderRun(benchmark::State& state) {
    const std::string in = inputs().dir + "/folder-in", out = inputs().dir + "/folder-out";
    std::error_code ec;
    std::filesystem::create_directories(in, ec);
    for (int i = 0; i < 12; ++i) {
        const std::string copy = in + "/photo" + std::to_string(i) + ".jpg";
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(inputs().jpg, copy, ec);
    }
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        if (runTool({"--force", "--quiet", "--jobs", jobs, in, out}).empty()) {
            state.SkipWithError("tool failed");
            return;
        }
    }
    state.counters["jobs"] = static_cast<double>(state.range(0));
}

// A 30-frame GIF sweep of the JPEG, with --jobs 1 and one job per core.
void gifSweep(benchmark::State& state) {
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        if (runTool({"--force", "--quiet", "--jobs", jobs, "--sweep", "offset:0:290:10", "--gif", inputs().jpg,
                     inputs().dir + "/sweep.gif"})
                .empty()) {
            state.SkipWithError("tool failed");
            return;
        }
    }
    state.counters["jobs"] = static_cast<double>(state.range(0));
}

void BM_WholeProcessJpgToPng(benchmark::State& state) { wholeProcess(state, inputs().jpg, "out.png"); }
void BM_WholeProcessJpgToJpg(benchmark::State& state) { wholeProcess(state, inputs().jpg, "out.jpg"); }
void BM_WholeProcessPngToPng(benchmark::State& state) { wholeProcess(state, inputs().png, "out.png"); }

void BM_DecodeJpg(benchmark::State& state) {
    RgbPicture pic;
    std::string reason;
    for (auto _ : state) benchmark::DoNotOptimize(loadPicture(inputs().jpg, pic, reason));
}

void BM_GlitchFirstFrame(benchmark::State& state) {
    std::vector<unsigned char> out;
    for (auto _ : state) {
        renderReplay(inputs().picture, GlitchParams{}, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kW) * kH * 3);
}

void BM_EncodePng(benchmark::State& state) {
    // The frame of the JPEG input, as the whole-process run encodes it.
    RgbPicture decoded;
    std::string reason;
    if (!loadPicture(inputs().jpg, decoded, reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    std::vector<unsigned char> frame;
    renderReplay(decoded, GlitchParams{}, {}, frame);
    // Into a memory file, rewound each time: the encoder's own cost, no disk.
    const int fd = memfd_create("render-bench", MFD_CLOEXEC);
    off_t size = 0;
    for (auto _ : state) {
        if (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0 ||
            !encodeToFd(FIF_PNG, frame.data(), kW, kH, fd, reason)) {
            state.SkipWithError(reason.c_str());
            break;
        }
        size = lseek(fd, 0, SEEK_CUR);
    }
    close(fd);
    state.counters["png_MB"] = static_cast<double>(size) / 1e6;
}
}  // namespace

BENCHMARK(BM_WholeProcessJpgToPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WholeProcessJpgToJpg)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WholeProcessPngToPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(gifSweep)->Arg(1)->Arg(static_cast<int>(std::thread::hardware_concurrency()))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(folderRun)->Arg(1)->Arg(static_cast<int>(std::thread::hardware_concurrency()))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DecodeJpg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlitchFirstFrame)->Unit(benchmark::kMillisecond);
// PNG as the tool writes it (zlib level 1).
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(inputs().dir, ec);
    return 0;
}
