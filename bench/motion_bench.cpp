// motion_bench: skewbit-render on a 1080p H.264 clip made here, against ffmpeg doing
// the same RGB round trip without the glitch and a plain transcode (runs interleaved,
// medians); the pass's share timed in-process; peak memory on 10 s and 60 s clips
// (wait4's figure, and the tool plus its decoder child summed from /proc); and a
// chat-sized GIF (--width 480 --fps 15) against ffmpeg's palettegen/paletteuse recipe.
// First, the two rows of the tool's speed goals, side by side: a 10 s 4K30 H.264 clip
// to H.264 against ffmpeg's same RGB round trip, and a 1080p30 clip to a GIF at
// --fps 15 against the same at --fps 30.
// Usage: motion_bench [SECONDS (4)] [PRESET (medium)] [REPEATS (5)], or motion_bench --smoke
#include "child_process.h"
#include "glitch.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Run {
    double seconds = 0;  // wall
    double cpu = 0;      // user + system, all threads
    long peakKb = 0;
};

// Runs `args` (looked up in PATH) with output to /dev/null; exits on failure.
Run run(const std::vector<std::string>& args) {
    ChildStart start;
    start.stdoutPath = "/dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawnChild(args, start);
    if (pid < 0) {
        std::fprintf(stderr, "motion_bench: cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    int ws = 0;
    struct rusage ru {};
    while (wait4(pid, &ws, 0, &ru) < 0) {
    }
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    r.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "motion_bench: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return r;
}

// Resident kilobytes of `pid` and all its descendants, from /proc.
long treeRssKb(pid_t pid) {
    long kb = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) kb = std::atol(line.c_str() + 6);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) kb += treeRssKb(child);
    return kb;
}

// Runs `args` and samples the summed RSS of the process tree every 10 ms.
long peakTreeRssKb(const std::vector<std::string>& args) {
    const pid_t pid = spawnChild(args, ChildStart{});
    if (pid < 0) std::exit(1);
    long peak = 0;
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        peak = std::max(peak, treeRssKb(pid));
        usleep(10000);
    }
    return peak;
}

void makeClip(const std::string& path, int seconds, const std::string& size = "1920x1080", int rate = 25) {
    // A moving pattern with fine detail, encoded as a camera would: H.264 yuv420p.
    run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=" + size + ":rate=" + std::to_string(rate), "-t", std::to_string(seconds), "-c:v", "libx264",
         "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", path});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A and B in turn, `repeats` times each; prints both medians and A/B (wall, and CPU).
void sideBySide(const char* row, const std::vector<std::string>& a, const std::vector<std::string>& b, int repeats,
                const char* goal) {
    std::vector<double> wa, wb, ca, cb;
    for (int i = 0; i < repeats; ++i) {
        const Run x = run(a), y = run(b);
        wa.push_back(x.seconds), ca.push_back(x.cpu), wb.push_back(y.seconds), cb.push_back(y.cpu);
    }
    std::printf("%s: %.2f s against %.2f s; wall %.3f (goal %s), cpu %.3f; medians of %d interleaved runs\n", row,
                median(wa), median(wb), median(wa) / median(wb), goal, median(ca) / median(cb), repeats);
    std::fflush(stdout);
}

// The goal rows: 10 s of 4K30 H.264 through the tool and through ffmpeg's RGB round
// trip (same preset and CRF, default threads), and a 1080p30 clip to a GIF at half
// its rate against the whole rate.
void goalRows(const std::string& dir, bool smoke, const std::string& preset, const std::string& crf, int repeats) {
    const std::string uhd = dir + "/uhd.mp4", hd = dir + "/hd30.mp4";
    std::printf("making a %s 4K30 and a %s 1080p30 H.264 clip...\n", smoke ? "1 s 320x180 stand-in for the" : "10 s",
                smoke ? "1 s 320x180 stand-in for the" : "10 s");
    std::fflush(stdout);
    makeClip(uhd, smoke ? 1 : 10, smoke ? "320x180" : "3840x2160", 30);
    makeClip(hd, smoke ? 1 : 10, smoke ? "320x180" : "1920x1080", 30);
    sideBySide("10 s 4K30 H.264 -> H.264 vs ffmpeg's same RGB round trip",
               {SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--preset", preset, "--crf", crf, uhd, dir + "/uhd-out.mp4"},
               {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", uhd, "-vf", "format=rgb24,format=yuv420p", "-c:v",
                "libx264", "-preset", preset, "-crf", crf, dir + "/uhd-ffmpeg.mp4"},
               repeats, "<= 1.0");
    sideBySide("1080p30 -> GIF --fps 15 vs the same at --fps 30",
               {SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--fps", "15", hd, dir + "/hd15.gif"},
               {SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--fps", "30", hd, dir + "/hd30.gif"}, repeats, "<= 0.65");
    fs::remove(uhd);
    fs::remove(hd);
}

// Milliseconds of one glitchPass over a 1080p frame (median of many).
double glitchMsPerFrame() {
    const int w = 1920, h = 1080;
    std::vector<unsigned char> src(size_t(w) * h * 3), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        glitchPass(src.data(), dst.data(), w, h, 100, 8, 200000);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(ms);
}
}  // namespace

int main(int argc, char** argv) {
    // --smoke: a 1 s clip, preset ultrafast, one run, no memory runs: a test that it runs.
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const int seconds = smoke ? 1 : argc > 1 ? std::atoi(argv[1]) : 4;
    const std::string preset = smoke ? "ultrafast" : argc > 2 ? argv[2] : "medium";
    const int repeats = smoke ? 1 : argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string crf = "23";
    char tmpl[] = "/tmp/motion_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    goalRows(dir, smoke, preset, crf, repeats);
    const std::string in = dir + "/in.mp4";
    std::printf("making a %d s 1080p25 H.264 clip...\n", seconds);
    std::fflush(stdout);
    makeClip(in, seconds);
    const int frames = seconds * 25;

    const std::vector<std::string> ours{SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--preset", preset, "--crf", crf,
                                        in, dir + "/glitched.mp4"};
    const std::vector<std::string> sameWork{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-vf",
                                            "format=rgb24,format=yuv420p", "-c:v", "libx264", "-preset", preset,
                                            "-crf", crf, dir + "/roundtrip.mp4"};
    const std::vector<std::string> plain{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-c:v", "libx264",
                                         "-preset", preset, "-crf", crf, dir + "/plain.mp4"};
    std::vector<double> tOurs, tSame, tPlain, cOurs, cSame, cPlain;
    for (int i = 0; i < repeats; ++i) {
        const Run a = run(ours), b = run(sameWork), c = run(plain);
        tOurs.push_back(a.seconds), tSame.push_back(b.seconds), tPlain.push_back(c.seconds);
        cOurs.push_back(a.cpu), cSame.push_back(b.cpu), cPlain.push_back(c.cpu);
        std::printf("  run %d: skewbit-render %.2f s (cpu %.2f s), ffmpeg rgb24 round trip %.2f s (cpu %.2f s), "
                    "plain transcode %.2f s (cpu %.2f s)\n",
                    i + 1, a.seconds, a.cpu, b.seconds, b.cpu, c.seconds, c.cpu);
        std::fflush(stdout);
    }
    const double ours_ = median(tOurs), same = median(tSame), plain_ = median(tPlain);
    const double glitch = glitchMsPerFrame() * frames / 1000.0;

    // The encoder's share of the difference: x264 on the glitched frames against x264
    // on the clip's own frames, both read from lossless RGB (FFV1) the same way.
    run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-c:v", "ffv1", "-pix_fmt", "bgr0", dir + "/orig.mkv"});
    run({SKEWBIT_RENDER_TOOL, "--quiet", "--force", in, dir + "/glitched.mkv"});
    std::vector<double> eOrig, eGlitched;
    for (int i = 0; i < repeats; ++i)
        for (const char* name : {"/orig.mkv", "/glitched.mkv"}) {
            const Run r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir + name, "-vf", "format=yuv420p",
                               "-c:v", "libx264", "-preset", preset, "-crf", crf, "-f", "null", "-"});
            (name[1] == 'o' ? eOrig : eGlitched).push_back(r.cpu);
        }
    const double content = median(eGlitched) / median(eOrig);
    std::printf("\n%d frames of 1920x1080, libx264 preset %s, crf %s, default threads; medians of %d runs\n", frames,
                preset.c_str(), crf.c_str(), repeats);
    std::printf("skewbit-render / ffmpeg with the same rgb24 round trip: wall %.3f (target <= 1.05), cpu %.3f\n",
                ours_ / same, median(cOurs) / median(cSame));
    std::printf("skewbit-render / ffmpeg plain transcode:                wall %.3f, cpu %.3f\n", ours_ / plain_,
                median(cOurs) / median(cPlain));
    std::printf("glitch pass share of skewbit-render's time:             %.1f%% (%.2f ms a frame)\n",
                100.0 * glitch / ours_, glitch * 1000.0 / frames);
    std::printf("x264 cpu on the glitched frames / on the clip's frames: %.3f (the glitched picture is harder to encode)\n",
                content);
    std::printf("skewbit-render / ffmpeg round trip, cpu, that factor taken out: %.3f\n",
                median(cOurs) / median(cSame) / content);

    std::error_code ec;
    if (smoke) {
        fs::remove_all(dir, ec);
        return 0;
    }

    // A chat-sized GIF: ours against ffmpeg's usual two-filter palette recipe, same size and rate.
    const std::vector<std::string> ourGif{SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--width", "480", "--fps", "15",
                                          in, dir + "/chat.gif"};
    const std::vector<std::string> theirGif{
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-vf",
        "fps=15,scale=480:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse", dir + "/ffmpeg.gif"};
    std::vector<double> gOurs, gTheirs;
    for (int i = 0; i < repeats; ++i) {
        gOurs.push_back(run(ourGif).seconds);
        gTheirs.push_back(run(theirGif).seconds);
    }
    std::printf("\nclip to a 480-wide 15 fps GIF, medians of %d runs:\n", repeats);
    std::printf("  skewbit-render --width 480 --fps 15: %.2f s, %.1f MB\n", median(gOurs),
                fs::file_size(dir + "/chat.gif") / 1e6);
    std::printf("  ffmpeg fps,scale,palettegen,paletteuse: %.2f s, %.1f MB\n", median(gTheirs),
                fs::file_size(dir + "/ffmpeg.gif") / 1e6);
    std::printf("  skewbit-render / ffmpeg: wall %.3f, size %.3f\n", median(gOurs) / median(gTheirs),
                double(fs::file_size(dir + "/chat.gif")) / fs::file_size(dir + "/ffmpeg.gif"));

    // Streaming memory: the peak must not follow the clip's length.
    std::printf("\npeak memory (veryfast preset, to keep the 60 s run short):\n");
    long peak[2] = {0, 0}, treePeak[2] = {0, 0};
    const int lengths[2] = {10, 60};
    for (int i = 0; i < 2; ++i) {
        const std::string clip = dir + "/len" + std::to_string(lengths[i]) + ".mp4";
        makeClip(clip, lengths[i]);
        peak[i] = run({SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--preset", "veryfast", clip, dir + "/len.mp4"}).peakKb;
        const long tree = peakTreeRssKb(
            {SKEWBIT_RENDER_TOOL, "--quiet", "--force", "--preset", "veryfast", clip, dir + "/len.mp4"});
        // For scale: the ffmpeg program's own peak on the same work (decoder and
        // encoder threads hold most of it).
        const long theirs = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                                 "format=rgb24,format=yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-crf", crf,
                                 dir + "/len.mp4"}).peakKb;
        std::printf("  %2d s clip: skewbit-render peak RSS %.1f MB, tool + decoder child sampled %.1f MB "
                    "(ffmpeg, same work: %.1f MB)\n",
                    lengths[i], peak[i] / 1024.0, tree / 1024.0, theirs / 1024.0);
        treePeak[i] = tree;
        fs::remove(clip);
    }
    std::printf("60 s / 10 s peak RSS: %.3f, sampled tree %.3f (target within 10%%)\n", double(peak[1]) / peak[0],
                double(treePeak[1]) / treePeak[0]);
    fs::remove_all(dir, ec);
    return 0;
}
