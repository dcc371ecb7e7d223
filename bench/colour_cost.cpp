// colour_cost: what colour costs a whole run of skewbit-render on one 4000x3000
// picture to PNG: an Adobe RGB JPEG as the window reads it (--colour window), with
// its profile carried (the default) and turned into sRGB (--colour srgb), and a CMYK
// JPEG through its profile (the default) against FreeImage's plain conversion. Rounds
// alternate the runs; medians are shown, and the costs as ratios to the window's run.
// The profiles are Debian's (icc-profiles-free, libgs-common); without them, or
// without ImageMagick to make the CMYK picture, those rows are left out.
#include "ofUtils.h"
#include "render_bench_util.h"

#include <FreeImage.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {
const char kAdobe[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kCmyk[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The bench's photo as a JPEG carrying `profile`.
bool writeProfiled(const std::string& path, const RgbPicture& pic, const std::string& profile) {
    std::ifstream in(profile, std::ios::binary);
    std::vector<unsigned char> icc((std::istreambuf_iterator<char>(in)), {});
    if (icc.empty()) return false;
    FIBITMAP* dib = FreeImage_Allocate(pic.width, pic.height, 24);
    for (int y = 0; y < pic.height; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, pic.height - 1 - y);
        const unsigned char* s = pic.rgb.data() + static_cast<size_t>(y) * pic.width * 3;
        for (int x = 0; x < pic.width; ++x, s += 3, line += 3) {
            line[FI_RGBA_RED] = s[0];
            line[FI_RGBA_GREEN] = s[1];
            line[FI_RGBA_BLUE] = s[2];
        }
    }
    FreeImage_CreateICCProfile(dib, icc.data(), static_cast<long>(icc.size()));
    const bool ok = FreeImage_Save(FIF_JPEG, dib, path.c_str(), 90);
    FreeImage_Unload(dib);
    return ok;
}

struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> seconds, cpu;
    bool failed = false;
};

// CPU seconds (user and system) of every process this one has waited for so far.
double childrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

void runColourCost(bool smoke) {
    const std::string tool = SKEWBIT_RENDER_TOOL, dir = benchDir() + "/colour";
    fs::create_directories(dir);
    RgbPicture pic = makePhotoLike(7);
    if (smoke) {  // a small picture, one round: the runs work
        pic.width = 400;
        pic.height = 300;
        pic.rgb.resize(400 * 300 * 3);
    }
    std::printf("\nColour: one %dx%d JPEG to PNG, whole runs of skewbit-render\n", pic.width, pic.height);
    const std::string adobe = dir + "/adobe.jpg", cmyk = dir + "/cmyk.jpg", out = dir + "/out.png";
    if (!writeProfiled(adobe, pic, kAdobe)) {
        std::printf("no %s (Debian: icc-profiles-free): not measured\n", kAdobe);
        return;
    }
    const bool haveCmyk =
        fs::exists(kCmyk) && runChild({"convert", adobe, "-profile", kCmyk, "-quality", "90", cmyk}).ok;
    std::vector<Row> rows{
        {"adobe.jpg --colour window (the window's pixels)", {tool, "--force", "--colour", "window", adobe, out}, {}, {}},
        {"adobe.jpg (default: the profile carried)", {tool, "--force", adobe, out}, {}, {}},
        {"adobe.jpg --colour srgb (converted)", {tool, "--force", "--colour", "srgb", adobe, out}, {}, {}},
    };
    if (haveCmyk) {
        rows.push_back({"cmyk.jpg --colour window (plain conversion)", {tool, "--force", "--colour", "window", cmyk, out}, {}, {}});
        rows.push_back({"cmyk.jpg (default: through its profile)", {tool, "--force", cmyk, out}, {}, {}});
    }
    const int rounds = smoke ? 1 : 7;
    for (int round = 0; round < rounds; ++round)
        for (Row& row : rows) {
            const double before = childrenCpu();
            const ChildRun run = runChild(row.argv);
            row.cpu.push_back(childrenCpu() - before);
            if (!run.ok && !row.failed) std::fprintf(stderr, "render_bench: %s failed: %s\n", row.name.c_str(), run.err.c_str());
            row.failed = row.failed || !run.ok;
            row.seconds.push_back(run.seconds);
        }
    std::printf("%-52s %10s %10s\n", ("run (median of " + std::to_string(rounds) + ")").c_str(), "wall s", "CPU s");
    for (const Row& row : rows)
        std::printf("%-52s %10.3f %10.3f\n", row.name.c_str(), median(row.seconds), median(row.cpu));
    const auto cost = [&](size_t a, size_t base, const char* what) {
        if (rows.size() <= a || rows[a].failed || rows[base].failed) return;
        std::printf("%-52s wall %.2f x, CPU %.2f x\n", what, median(rows[a].seconds) / median(rows[base].seconds),
                    median(rows[a].cpu) / median(rows[base].cpu));
    };
    cost(1, 0, "profile carried / window (target <= 1.10)");
    cost(2, 0, "converted to sRGB / window (target <= 1.10)");
    cost(4, 3, "CMYK through its profile / plain");
}
