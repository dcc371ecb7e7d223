// render_bench: where skewbit-render spends its time on a 4000x3000 picture: the
// built tool's own stage timings, each stage alone in-process, a folder of 12 and a
// 30-frame GIF sweep at --jobs 1 and all cores, PNG encoders (FreeImage's, ours on
// 1..all cores, the deflate libraries on the same rows), then against libvips.
#include "ofFreeImageStart.h"
#include "ofImageLoader.h"
#include "ofUtils.h"
#include "picture_encoder.h"
#include "png_writer.h"
#include "render_bench_util.h"
#include "render_lib.h"
#include "ofImageLoader.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {
struct Inputs {
    std::string jpg, png;
    RgbPicture picture;
    std::vector<unsigned char> frame;  // the JPEG's decoded pixels, glitched: what the tool encodes
};

const Inputs& inputs() {
    static Inputs in = [] {
        Inputs made;
        made.jpg = benchDir() + "/photo.jpg";
        made.png = benchDir() + "/photo.png";
        made.picture = makePhotoLike(12345);
        std::string reason;
        writeBenchPicture(made.jpg, made.picture, FIF_JPEG);
        writeBenchPicture(made.png, made.picture, FIF_PNG);
        RgbPicture decoded;
        if (!loadPicture(made.jpg, decoded, reason)) std::abort();
        renderReplay(decoded, GlitchParams{}, {}, made.frame);
        return made;
    }();
    return in;
}

void wholeProcess(benchmark::State& state, const std::string& input, const char* outName) {
    const std::string output = ofJoinPath(benchDir(), outName);
    double decode = 0, glitch = 0, encode = 0, write = 0, peak = 0;
    for (auto _ : state) {
        const ChildRun run = runChild({SKEWBIT_RENDER_TOOL, "--timings", "--force", input, output});
        double d, g, e, w;
        if (!run.ok || std::sscanf(run.err.c_str(),
                                   "skewbit-render: timings: decode %lf ms, glitch %lf ms, encode %lf ms, write %lf ms",
                                   &d, &g, &e, &w) != 4) {
            state.SkipWithError(("tool failed: " + run.err).c_str());
            return;
        }
        decode += d, glitch += g, encode += e, write += w;
        peak = std::max(peak, run.peakMB);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = decode / n;
    state.counters["glitch_ms"] = glitch / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["write_ms"] = write / n;
    // Peak memory against the picture's RGB bytes (the target: 2x plus 40 MB).
    const double rgbMB = 3.0 * kBenchW * kBenchH / (1 << 20);
    state.counters["peak_MB"] = peak;
    state.counters["peak_over_2rgb_plus_40MB"] = peak / (2 * rgbMB + 40);
}

// A folder of 12 copies of the JPEG to PNG, with --jobs 1 and with one job per core.
void BM_FolderJobs(benchmark::State& state) {
    const std::string in = ofJoinPath(benchDir(), "folder-in"), out = ofJoinPath(benchDir(), "folder-out");
    std::error_code ec;
    std::filesystem::create_directories(in, ec);
    for (int i = 0; i < 12; ++i) {
        const std::string copy = ofJoinPath(in, "photo" + std::to_string(i) + ".jpg");
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(inputs().jpg, copy, ec);
    }
    for (auto _ : state) {
        if (!runChild({SKEWBIT_RENDER_TOOL, "--force", "--quiet", "--jobs", std::to_string(state.range(0)), in, out})
                 .ok) {
            state.SkipWithError("tool failed");
            return;
        }
    }
    state.counters["jobs"] = static_cast<double>(state.range(0));
}

// A 30-frame GIF sweep of the JPEG, with --jobs 1 and one job per core.
void BM_GifSweepJobs(benchmark::State& state) {
    for (auto _ : state) {
        if (!runChild({SKEWBIT_RENDER_TOOL, "--force", "--quiet", "--jobs", std::to_string(state.range(0)), "--sweep",
                       "offset:0:290:10", "--gif", inputs().jpg, ofJoinPath(benchDir(), "sweep.gif")})
                 .ok) {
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
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBenchW) * kBenchH * 3);
}

void pngCounters(benchmark::State& state, size_t bytes) {
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(inputs().frame.size()));
}

// FreeImage's PNG writer (libpng): arg 0 is zlib level 6, its default; PNG_Z_BEST_SPEED level 1.
void BM_EncodePngFreeImage(benchmark::State& state) {
    ofInitFreeImage();
    FIBITMAP* dib = ofBitmapFromRgb(inputs().frame.data(), kBenchW, kBenchH);
    size_t size = 0;
    for (auto _ : state) {
        FIMEMORY* mem = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_PNG, dib, mem, static_cast<int>(state.range(0)));
        size = static_cast<size_t>(FreeImage_TellMemory(mem));
        FreeImage_CloseMemory(mem);
    }
    FreeImage_Unload(dib);
    pngCounters(state, size);
}

// Ours, on `arg` threads: what the tool runs (with every core).
void BM_EncodePngBanded(benchmark::State& state) {
    std::vector<unsigned char> bytes;
    std::string reason;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            encodePng(inputs().frame.data(), kBenchW, kBenchH, static_cast<int>(state.range(0)), bytes, reason));
    pngCounters(state, bytes.size());
}

// The frame's rows with the filter our encoder uses (Up), for the deflate runs.
const std::vector<unsigned char>& upFiltered() {
    static const std::vector<unsigned char> rows = [] {
        const size_t n = static_cast<size_t>(kBenchW) * 3;
        const unsigned char* rgb = inputs().frame.data();
        std::vector<unsigned char> f((n + 1) * kBenchH);
        for (int y = 0; y < kBenchH; ++y) {
            unsigned char* o = &f[y * (n + 1)];
            o[0] = 2;
            for (size_t i = 0; i < n; ++i) o[1 + i] = static_cast<unsigned char>(rgb[y * n + i] - (y ? rgb[(y - 1) * n + i] : 0));
        }
        return f;
    }();
    return rows;
}

// One thread, one stream, level 1: zlib's deflate (arg: strategy) against libdeflate.
void BM_DeflateZlib(benchmark::State& state) {
    const auto& in = upFiltered();
    std::vector<unsigned char> out(compressBound(in.size()));
    size_t size = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, 15, 8, static_cast<int>(state.range(0)));
        z.next_in = const_cast<unsigned char*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        size = z.total_out;
        deflateEnd(&z);
    }
    pngCounters(state, size);
}

void BM_DeflateLibdeflate(benchmark::State& state) {
    const auto& in = upFiltered();
    libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
    std::vector<unsigned char> out(libdeflate_zlib_compress_bound(c, in.size()));
    size_t size = 0;
    for (auto _ : state) size = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    pngCounters(state, size);
}

// libspng's whole encoder at zlib level 1 with the Up filter (one thread).
void BM_EncodePngSpng(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
        spng_ihdr ihdr{};
        ihdr.width = kBenchW;
        ihdr.height = kBenchH;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        spng_set_ihdr(ctx, &ihdr);
        spng_encode_image(ctx, inputs().frame.data(), inputs().frame.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        int err = 0;
        void* png = spng_get_png_buffer(ctx, &size, &err);
        std::free(png);
        spng_ctx_free(ctx);
    }
    pngCounters(state, size);
}
}  // namespace

BENCHMARK(BM_WholeProcessJpgToPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WholeProcessJpgToJpg)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WholeProcessPngToPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FolderJobs)->Arg(1)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GifSweepJobs)->Arg(1)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DecodeJpg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlitchFirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngFreeImage)->Arg(0)->Arg(PNG_Z_BEST_SPEED)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePngBanded)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePngSpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeflateZlib)->Arg(Z_DEFAULT_STRATEGY)->Arg(Z_RLE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeflateLibdeflate)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
// Console output, remembering whether a benchmark ended with an error (a tool run
// that failed): the exit status is then 1.
class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    bool failed = false;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) failed = failed || r.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (const int status = measurePeakMain(argc, argv); status >= 0) return status;
    // --smoke: one short run of the tool, the decode, the glitch and our encoder,
    // without the side-by-side runs, so a test can see that the benchmark runs.
    std::vector<char*> args(argv, argv + argc);
    const auto smokeArg = std::find_if(args.begin() + 1, args.end(), [](char* a) { return std::strcmp(a, "--smoke") == 0; });
    const bool smoke = smokeArg != args.end();
    if (smoke) args.erase(smokeArg);
    std::string smokeFilter = "--benchmark_filter=^BM_(WholeProcessJpgToPng|DecodeJpg|GlitchFirstFrame|EncodePngBanded/1/)";
    std::string smokeTime = "--benchmark_min_time=0.01";
    if (smoke) args.insert(args.begin() + 1, {smokeFilter.data(), smokeTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // the in-process loads go through the helper
    inputs();
    FailureNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!smoke) runSideBySide();
    runColourCost(smoke);
    removeBenchDir();
    return reporter.failed ? 1 : 0;
}
