// glitch_bench: the glitch pass against memcpy of the same 3*w*h bytes (the floor)
// and against the rule's literal column-by-column loop, on four picture sizes and
// two parameter sets, in one run. Output of the pass and of the literal loop is
// compared before anything is timed. Ends with a table of median-time ratios.
#include "glitch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Size {
    int w, h;
};
// The first entry must stay the smallest picture: a smoke run checks only kSizes[0] and builds its
// benchmark filter from it. At three bytes a pixel the sizes run from 921,600 bytes to 144 MB.
const Size kSizes[] = {{640, 480}, {1920, 1080}, {4000, 3000}, {8000, 6000}};

struct ParamSet {
    const char* name;
    int offset, interval, paint;
};
// The name becomes part of the benchmark's name and of the key the closing table looks up.
// Interval 1 marks every pixel past the painted start, so in the second set nothing shifted
// survives there.
const ParamSet kParamSets[] = {{"default", 100, 8, 200000}, {"o-10_i1_p2000", -10, 1, 2000}};

// The rule exactly as first described: x in the outer loop, y in the inner one,
// so consecutive visits are a row apart. Sources are clamped as in glitchPass.
void literalGlitch(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                   int paint) {
    const int64_t last = int64_t(w) * h - 1;
    // Clamping is by index into the whole picture, not by row, so a shift runs on into
    // neighbouring rows and stops only at the first or last pixel. At 640x480 with offset 100,
    // pixel 307150 asks for green from 307250 and gets it from 307199.
    auto clampPixel = [last](int64_t i) { return i < 0 ? 0 : (i > last ? last : i); };
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const int64_t p = x + int64_t(y) * w;
            const int64_t q = 3 * p;
            // `paint` counts bytes, not pixels: with 2000, pixels 0 to 666 are painted, since 3 *
            // 666 = 1998 is below it and 3 * 667 = 2001 is not. Painted pixels keep whatever third
            // byte dst already held, and the `continue` keeps them from being marked below.
            if (q < paint) {
                dst[q] = 0;
                dst[q + 1] = 0;
                continue;
            }
            dst[q] = src[3 * clampPixel(p + 1)];
            dst[q + 1] = src[3 * clampPixel(p + offset) + 1];
            // Widened before doubling, so a large offset cannot overflow int.
            dst[q + 2] = src[3 * clampPixel(p + 2 * int64_t(offset)) + 2];
            // Replaces the three shifted bytes just written. The count runs through the whole
            // picture, but 8 divides every width in kSizes, so the default set's marks fall in
            // straight columns. The interval must not be zero.
            if (p % interval == 0) {
                dst[q] = 0;
                dst[q + 1] = 255;
                dst[q + 2] = 0;
            }
        }
    }
}

// One picture's source and output buffers, allocated as the sketch does (new[])
// and written once so no page fault lands inside a timing.
struct Buffers {
    size_t bytes = 0;
    std::unique_ptr<unsigned char[]> src, dst;
};

std::string sizeName(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Makes the pair for a size on first request and hands back the same one afterwards, so the check
// and all benchmarks of that size share one source and overwrite one destination. A std::map never
// moves its elements, so earlier references stay valid as sizes are added. Nothing is freed before
// exit: about 374 MB once all four sizes exist.
Buffers& buffersFor(const Size& s) {
    static std::map<std::string, Buffers> all;
    Buffers& b = all[sizeName(s)];
    if (!b.src) {
        b.bytes = size_t(s.w) * size_t(s.h) * 3;
        b.src.reset(new unsigned char[b.bytes]);
        b.dst.reset(new unsigned char[b.bytes]);
        // A fixed seed gives the same source bytes in each run of the program.
        std::mt19937 rng(1);
        for (size_t i = 0; i < b.bytes; ++i) b.src[i] = static_cast<unsigned char>(rng() >> 24);
        std::memset(b.dst.get(), 0, b.bytes);
    }
    return b;
}

// Both destinations start with the same 0x5A filler, because the rule leaves the third byte of
// painted pixels alone. With equal filler those bytes compare equal only if the pass leaves them
// alone too; different starting contents would look like a mismatch.
bool passMatchesLiteral(const Size& s, const ParamSet& p) {
    Buffers& b = buffersFor(s);
    std::vector<unsigned char> fromLiteral(b.bytes, 0x5A);
    std::memset(b.dst.get(), 0x5A, b.bytes);
    glitchPass(b.src.get(), b.dst.get(), s.w, s.h, p.offset, p.interval, p.paint);
    literalGlitch(b.src.get(), fromLiteral.data(), s.w, s.h, p.offset, p.interval, p.paint);
    return std::memcmp(b.dst.get(), fromLiteral.data(), b.bytes) == 0;
}

void finishRun(benchmark::State& state, const Buffers& b) {
    // Every variant of a size is credited with the same 3*w*h bytes per iteration, so the
    // throughput figures compare directly with memcpy's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.bytes));
}

void registerAll(int repetitions) {
    for (const Size& s : kSizes) {
        const std::string size = sizeName(s);
        // The lambdas capture by value because they run long after these loops have ended. The
        // names given here must match, character for character, those that RatioReporter::Finalize
        // puts together.
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), [s](benchmark::State& state) {
            Buffers& b = buffersFor(s);
            for (auto _ : state) {
                std::memcpy(b.dst.get(), b.src.get(), b.bytes);
                // Makes the compiler treat the written buffer as read, so it cannot drop the copy
                // as unused work.
                benchmark::ClobberMemory();
            }
            finishRun(state, b);
        })->Repetitions(repetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
        for (const ParamSet& p : kParamSets) {
            struct Variant {
                const char* name;
                GlitchIsa isa;
            };
            for (const Variant& v : {Variant{"glitchPass", GlitchIsa::kBest}, Variant{"glitchPass[sse2]", GlitchIsa::kSse2},
                                     Variant{"glitchPass[portable]", GlitchIsa::kPortable}}) {
                // A variant this processor cannot run is not registered at all; its lookup later
                // yields 0 and its table cell shows "-".
                if (!glitchIsaSupported(v.isa)) continue;
                benchmark::RegisterBenchmark((std::string(v.name) + "/" + size + "/" + p.name).c_str(),
                                             [s, p, v](benchmark::State& state) {
                                                 Buffers& b = buffersFor(s);
                                                 for (auto _ : state) {
                                                     glitchPassUsing(v.isa, GlitchStore::kBySize, b.src.get(),
                                                                     b.dst.get(), s.w, s.h, p.offset, p.interval,
                                                                     p.paint);
                                                     benchmark::ClobberMemory();
                                                 }
                                                 finishRun(state, b);
                                             })
                    ->Repetitions(repetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
            }
            // Three repetitions whatever the argument says, which is still enough for the library
            // to report a median.
            benchmark::RegisterBenchmark(("literal/" + size + "/" + p.name).c_str(), [s, p](benchmark::State& state) {
                Buffers& b = buffersFor(s);
                for (auto _ : state) {
                    literalGlitch(b.src.get(), b.dst.get(), s.w, s.h, p.offset, p.interval, p.paint);
                    benchmark::ClobberMemory();
                }
                finishRun(state, b);
            })->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
}

// Console output as usual, plus the medians collected for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Picks the median out of the aggregate rows, which the library produces only for two or more
    // repetitions. The key is function_name, the registered name without the suffixes the library
    // adds for repetitions and real time; the value is in milliseconds, the unit each benchmark
    // was registered with.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medianMs[r.run_name.function_name] = r.GetAdjustedRealTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fflush(out);
        std::fprintf(out, "\nMedian times, ratios to memcpy of the same bytes (lower is better)\n\n");
        std::fprintf(out, "| picture | parameters | memcpy | glitchPass | pass/memcpy | sse2/memcpy | "
                          "portable/memcpy | literal/pass |\n|---|---|---|---|---|---|---|---|\n");
        bool met = true;
        for (const Size& s : kSizes) {
            const std::string size = sizeName(s);
            for (const ParamSet& p : kParamSets) {
                const std::string tail = "/" + size + "/" + p.name;
                const double copy = find("memcpy/" + size), pass = find("glitchPass" + tail);
                const double sse2 = find("glitchPass[sse2]" + tail), portable = find("glitchPass[portable]" + tail);
                const double literal = find("literal" + tail);
                // Sizes left out by a filter have no medians, so they get no row and do not count
                // towards the targets.
                if (copy <= 0 || pass <= 0) continue;
                std::fprintf(out, "| %s | %s | %.2f ms | %.2f ms | %.2fx | %s | %s | %s |\n", size.c_str(), p.name,
                             copy, pass, pass / copy, ratio(sse2, copy).c_str(), ratio(portable, copy).c_str(),
                             ratio(literal, pass).c_str());
                // The smallest picture is held to neither target. For example, a copy of 10 ms and
                // a pass of 12 ms give 1.2 and meet this one, while 14 ms gives 1.4 and does not.
                if (s.w >= 1920 && pass / copy > 1.3) met = false;
                if (s.w == 4000 && literal > 0 && literal / pass < 30) met = false;
            }
        }
        std::fprintf(out, "\nTargets (pass <= 1.3x memcpy from 1920x1080 up, >= 30x the literal loop at "
                          "4000x3000): %s\n", met ? "met" : "NOT met");
    }

private:
    double find(const std::string& name) const {
        auto it = medianMs.find(name);
        return it == medianMs.end() ? 0.0 : it->second;
    }
    // Takes 0 to mean "not measured", as find() returns it, which also keeps the division away
    // from zero.
    static std::string ratio(double a, double b) {
        if (a <= 0 || b <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", a / b);
        return text;
    }
    std::map<std::string, double> medianMs;
};

}  // namespace

int main(int argc, char** argv) {
    // --smoke: the check and two short repetitions on the smallest picture only, so
    // a test can see that the benchmark runs.
    std::vector<char*> args(argv, argv + argc);
    const auto smokeArg = std::find_if(args.begin() + 1, args.end(), [](char* a) { return std::strcmp(a, "--smoke") == 0; });
    const bool smoke = smokeArg != args.end();
    // Removed here because the benchmark library does not know the flag and would reject it below.
    if (smoke) args.erase(smokeArg);
    for (const Size& s : kSizes)
        for (const ParamSet& p : kParamSets)
            if ((!smoke || &s == &kSizes[0]) && !passMatchesLiteral(s, p)) {
                std::fprintf(stderr, "glitchPass differs from the literal loop at %s %s\n", sizeName(s).c_str(),
                             p.name);
                return 1;
            }
    std::printf("glitchPass output equals the literal loop on %s\n",
                smoke ? "the smallest size, both parameter sets" : "every size and parameter set");

    // Repetitions in random order, so memcpy and the pass see the same machine state.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Matches the size part that every benchmark name carries, such as "memcpy/640x480". These
    // strings must outlive Initialize, as args holds only pointers into them.
    std::string smokeFilter = "--benchmark_filter=/" + sizeName(kSizes[0]), smokeTime = "--benchmark_min_time=0.01";
    // Goes in right after the program name, ahead of the caller's own flags, so a flag given on
    // the command line is read later and wins.
    args.insert(args.begin() + 1, interleave.data());
    if (smoke) args.insert(args.begin() + 1, {smokeFilter.data(), smokeTime.data()});
    int count = static_cast<int>(args.size());
    // Takes the flags it recognises out of args and lowers count, so whatever remains is an
    // unknown argument and ends the program.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // Two is the fewest repetitions that still give a median; with one, the closing table would be
    // empty.
    registerAll(smoke ? 2 : 9);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
