// render_side_by_side: skewbit-render against a plain JPEG-to-PNG conversion by
// libvips (`vips copy x.jpg y.png[compression=1]`, zlib level 1 as the tool) on
// this machine: a folder of twelve 4000x3000 JPEGs on every core, one picture, and
// one 12 MP HEIC (heif-enc's, from the first JPEG) to PNG.
// Rounds alternate the runs so a busy machine hurts both alike; medians are shown.
// Without the `vips` program only skewbit-render's own rows are printed.
#include "ofUtils.h"
#include "render_bench_util.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr int kPictures = 12;
constexpr int kRounds = 3;

struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::string outDir;  // emptied before each run, so every run writes anew
    std::vector<double> seconds, peakMB;
    bool failed = false;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Twelve JPEGs of the photo-like pattern, each with its own grain.
std::vector<std::string> makeFolder(const std::string& dir) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < kPictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%02d.jpg", i + 1);
        paths.push_back(ofJoinPath(dir, name));
        writeBenchPicture(paths.back(), makePhotoLike(1000u + static_cast<uint32_t>(i)), FIF_JPEG);
    }
    return paths;
}

// An argument file for `xargs -d '\n' -n 2`: input, output, input, output, ...
std::string pairList(const std::string& path, const std::vector<std::string>& inputs, const std::string& outDir,
                     const std::string& suffix) {
    std::ofstream out(path);
    for (const std::string& in : inputs) out << in << '\n' << outDir << '/' << fs::path(in).stem().string() << suffix << '\n';
    return path;
}

void runRow(Row& row) {
    std::error_code ec;
    fs::remove_all(row.outDir, ec);
    fs::create_directories(row.outDir);
    const ChildRun run = runChild(row.argv);
    if (!run.ok) {
        if (!row.failed) std::fprintf(stderr, "render_bench: %s failed: %s\n", row.name.c_str(), run.err.c_str());
        row.failed = true;
        return;
    }
    row.seconds.push_back(run.seconds);
    row.peakMB.push_back(run.peakMB);
}
}  // namespace

void runSideBySide() {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::string tool = SKEWBIT_RENDER_TOOL, dir = benchDir() + "/side-by-side", cpus = std::to_string(cores);
    std::printf("\nSide by side with libvips: %d JPEGs of %dx%d to PNG, zlib level 1, %d cores\n", kPictures, kBenchW,
                kBenchH, cores);
    const std::vector<std::string> inputs = makeFolder(dir + "/in");
    const bool haveVips = runChild({"vips", "--version"}).ok;
    const bool hasJobs = childOutput({tool, "--help"}).find("--jobs") != std::string::npos;

    std::vector<Row> rows;
    auto add = [&rows](std::string name, std::vector<std::string> argv, std::string outDir) {
        Row row;
        row.name = std::move(name);
        row.argv = std::move(argv);
        row.outDir = std::move(outDir);
        rows.push_back(std::move(row));
    };
    std::vector<std::string> folderRun{tool, "--force", "--quiet"};
    if (hasJobs) folderRun.insert(folderRun.end(), {"--jobs", cpus});
    folderRun.insert(folderRun.end(), {dir + "/in", dir + "/out-folder"});
    add(hasJobs ? "skewbit-render --jobs " + cpus + " in/ out/" : "skewbit-render in/ out/ (this build has no --jobs)",
        folderRun, dir + "/out-folder");
    add("xargs -P " + cpus + " skewbit-render (a process per picture)",
        {"xargs", "-a", pairList(dir + "/tool.args", inputs, dir + "/out-xargs", ".png"), "-d", "\n", "-n", "2", "-P",
         cpus, tool, "--force", "--quiet"},
        dir + "/out-xargs");
    if (haveVips)
        add("xargs -P " + cpus + " vips copy",
            {"xargs", "-a", pairList(dir + "/vips.args", inputs, dir + "/out-vips", ".png[compression=1]"), "-d", "\n",
             "-n", "2", "-P", cpus, "vips", "copy"},
            dir + "/out-vips");
    add("skewbit-render one.jpg out.png", {tool, "--force", inputs[0], dir + "/out-one/one.png"}, dir + "/out-one");
    if (haveVips)
        add("vips copy one.jpg out.png[compression=1]",
            {"vips", "copy", inputs[0], dir + "/out-vips-one/one.png[compression=1]"}, dir + "/out-vips-one");
    // A phone's photo: the same picture as HEIC (heif-enc, Debian's libheif-examples).
    const std::string heic = dir + "/one.heic";
    const bool haveHeic = fs::exists(heic) || runChild({"heif-enc", "-q", "80", inputs[0], "-o", heic}).ok;
    const size_t heicRows = rows.size();
    if (haveHeic) {
        add("skewbit-render one.heic out.png", {tool, "--force", heic, dir + "/out-heic/one.png"}, dir + "/out-heic");
        if (haveVips)
            add("vips copy one.heic out.png[compression=1]",
                {"vips", "copy", heic, dir + "/out-vips-heic/one.png[compression=1]"}, dir + "/out-vips-heic");
    }

    for (int round = 0; round < kRounds; ++round)
        for (Row& row : rows) runRow(row);

    // Peak: of the one process, or for xargs of the largest process it started.
    std::printf("%-58s %10s %10s\n", "run (median of 3)", "wall s", "peak MiB");
    for (const Row& row : rows)
        if (row.failed) std::printf("%-58s %10s %10s\n", row.name.c_str(), "failed", "");
        else std::printf("%-58s %10.2f %10.0f\n", row.name.c_str(), median(row.seconds), median(row.peakMB));

    const double rgbMB = static_cast<double>(kBenchW) * kBenchH * 3 / (1024.0 * 1024.0);
    const Row& one = rows[haveVips ? 3 : 2];
    if (!one.failed)
        std::printf("one picture: peak %.1f MiB for %.1f MiB of RGB = %.2f x RGB; target 2 x RGB + 40 = %.1f MiB (%s)\n",
                    median(one.peakMB), rgbMB, median(one.peakMB) / rgbMB, 2 * rgbMB + 40,
                    median(one.peakMB) <= 2 * rgbMB + 40 ? "met" : "missed");
    if (!haveVips) {
        std::printf("no `vips` program (Debian: libvips-tools): ratios to libvips not measured\n");
        return;
    }
    auto ratio = [&](size_t a, size_t b, const char* what) {
        if (rows[a].failed || rows[b].failed) return;
        std::printf("%-44s time %.2f x vips, peak memory %.2f x vips\n", what,
                    median(rows[a].seconds) / median(rows[b].seconds), median(rows[a].peakMB) / median(rows[b].peakMB));
    };
    ratio(0, 2, hasJobs ? "folder, --jobs = cores (target time <= 1.0):" : "folder, one picture at a time:");
    ratio(1, 2, "folder, xargs-started processes:");
    ratio(3, 4, "one picture (target time <= 1.0):");
    if (haveHeic) ratio(heicRows, heicRows + 1, "one 12 MP HEIC (target time <= 1.2):");
    else std::printf("no `heif-enc` program (Debian: libheif-examples): the HEIC row not measured\n");
}
