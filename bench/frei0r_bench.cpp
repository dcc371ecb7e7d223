// frei0r_bench: the frei0r filter's cost per 1080p frame as the hosts call it
// (f0r_update: the RGBA pass on the host's frame and its history) against memcpy of
// that RGBA frame, and the pass alone with cached and with streaming stores (medians,
// in-process); then `ffmpeg -vf frei0r=skewbit` against `-vf format=rgba` (the RGBA
// conversion ffmpeg makes for the filter, so the ratio is the filter's own cost) and
// `-vf null` on a 1080p H.264 clip made here, runs interleaved, medians of wall time.
// Ends with the two ratios side by side.
// Usage: frei0r_bench [SECONDS (4)] [REPEATS (5)]
extern "C" {
#include <frei0r.h>
}

#include "child_process.h"
#include "glitch_rgba.h"
#include "glitch_values.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kRuns = 60;
constexpr int kBlock = 6;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of kRuns calls of each function. The functions take turns in blocks of
// kBlock calls, so that a busy moment of a shared machine falls on all of them
// alike; the first call of a block only warms the caches for that function and is
// not counted, so each is timed as it runs frame after frame.
std::vector<double> msPerCall(const std::vector<std::function<void()>>& fs) {
    std::vector<std::vector<double>> ms(fs.size());
    for (int done = 0; done < kRuns; done += kBlock - 1)
        for (size_t k = 0; k < fs.size(); ++k) {
            fs[k]();
            for (int i = 1; i < kBlock; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                fs[k]();
                ms[k].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
        }
    std::vector<double> medians;
    for (auto& m : ms) medians.push_back(median(m));
    return medians;
}

template <typename F>
F symbol(void* handle, const char* name) {
    F f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) {
        std::fprintf(stderr, "frei0r_bench: %s: no %s\n", SKEWBIT_FREI0R_PLUGIN, name);
        std::exit(1);
    }
    return f;
}

struct Ratios {
    double perFrame = 0;  // f0r_update / memcpy of the RGBA frame
    double ffmpeg = 0;    // -vf frei0r=skewbit / -vf format=rgba
};

void inProcess(Ratios& ratios) {
    void* handle = dlopen(SKEWBIT_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "frei0r_bench: %s\n", dlerror());
        std::exit(1);
    }
    auto construct = symbol<f0r_instance_t (*)(unsigned, unsigned)>(handle, "f0r_construct");
    auto destruct = symbol<void (*)(f0r_instance_t)>(handle, "f0r_destruct");
    auto update = symbol<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(handle, "f0r_update");

    const size_t n = size_t(kW) * kH;
    std::vector<uint32_t> in(n), out(n), copy(n);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<unsigned char> blue(n);
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in.data());
    unsigned char* dst = reinterpret_cast<unsigned char*>(out.data());

    f0r_instance_t inst = construct(kW, kH);  // nothing set: the start values
    double time = 0;
    auto pass = [&](GlitchStore store) {
        return [&, store] {
            glitchPassRgbaUsing(RgbaPath::kBest, store, src, dst, blue.data(), kW, kH, kGlitchValues[0].start,
                                kGlitchValues[1].start, kGlitchValues[2].start);
        };
    };
    const std::vector<double> t = msPerCall({[&] { update(inst, time += 0.04, in.data(), out.data()); },
                                             [&] { std::memcpy(copy.data(), in.data(), 4 * n); },
                                             pass(GlitchStore::kCached), pass(GlitchStore::kStreaming)});
    const double plugin = t[0], memcpyRgba = t[1], cached = t[2], streaming = t[3];
    destruct(inst);
    dlclose(handle);

    std::printf("in-process, 1920x1080, start values, medians of %d calls, taking turns:\n", kRuns);
    std::printf("  f0r_update (the RGBA pass on the host's frame):   %.2f ms\n", plugin);
    std::printf("  memcpy of the RGBA frame (%.1f MB):                %.2f ms\n", 4.0 * n / 1e6, memcpyRgba);
    std::printf("  the pass alone, cached / streaming stores:         %.2f / %.2f ms\n", cached, streaming);
    std::printf("f0r_update / memcpy of the RGBA frame: %.2f\n", plugin / memcpyRgba);
    ratios.perFrame = plugin / memcpyRgba;
}

double wallSeconds(const std::vector<std::string>& args, const std::string& pluginDir) {
    ChildStart start;
    start.stdoutPath = "/dev/null";
    start.env.push_back("FREI0R_PATH=" + pluginDir);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawnChild(args, start);
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "frei0r_bench: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void withFfmpeg(int seconds, int repeats, Ratios& ratios) {
    char tmpl[] = "/tmp/frei0r_bench.XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::string dir = tmpl;
    const std::string clip = dir + "/in.mp4";
    const std::string pluginDir = fs::path(SKEWBIT_FREI0R_PLUGIN).parent_path().string();
    wallSeconds({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t",
                 std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
                 "yuv420p", clip},
                pluginDir);
    auto filtered = [&](const std::string& vf) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf", vf, "-f", "null", "-"};
    };
    std::vector<double> tPlugin, tNull, tRgba;
    for (int i = 0; i < repeats; ++i) {
        tPlugin.push_back(wallSeconds(filtered("frei0r=skewbit"), pluginDir));
        tNull.push_back(wallSeconds(filtered("null"), pluginDir));
        tRgba.push_back(wallSeconds(filtered("format=rgba"), pluginDir));
    }
    fs::remove_all(dir);
    const double plugin = median(tPlugin), none = median(tNull), rgba = median(tRgba);
    std::printf("\nffmpeg on a %d s 1080p25 H.264 clip (%d frames) to -f null, medians of %d runs:\n", seconds,
                seconds * 25, repeats);
    std::printf("  -vf frei0r=skewbit %.2f s, -vf null %.2f s, -vf format=rgba %.2f s\n", plugin, none, rgba);
    std::printf("frei0r=skewbit / null:        %.2f\n", plugin / none);
    std::printf("frei0r=skewbit / format=rgba: %.2f (the filter beyond ffmpeg's own RGBA conversion)\n",
                plugin / rgba);
    ratios.ffmpeg = plugin / rgba;
}
}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    if (seconds <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: frei0r_bench [SECONDS (4)] [REPEATS (5)]\n");
        return 2;
    }
    Ratios ratios;
    inProcess(ratios);
    std::fflush(stdout);
    withFfmpeg(seconds, repeats, ratios);
    std::printf("\n%-44s %-44s\n", "ffmpeg -vf frei0r=skewbit / -vf format=rgba", "f0r_update / memcpy of the 1080p RGBA frame");
    std::printf("%-44.2f %-44.2f\n", ratios.ffmpeg, ratios.perFrame);
    return 0;
}
