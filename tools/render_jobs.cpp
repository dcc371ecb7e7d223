// render_jobs: single picture, folder and sweep runs of skewbit-render, with the
// time spent decoding, glitching and encoding kept apart for --timings.
#include "render_jobs.h"

#include "png_writer.h"
#include "render_io.h"
#include "render_progress.h"
#include "ofPictureSignature.h"

#include <FreeImage.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {
struct Timings {
    double decode = 0, glitch = 0, encode = 0, write = 0;
};
Timings gTimings;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void printTimings(const RenderJob& job) {
    if (!job.timings) return;
    std::fprintf(stderr, "skewbit-render: timings: decode %.1f ms, glitch %.1f ms, encode %.1f ms, write %.1f ms\n",
                 gTimings.decode, gTimings.glitch, gTimings.encode, gTimings.write);
}

bool load(const std::string& path, RgbPicture& pic) {
    const auto t0 = Clock::now();
    std::string reason;
    const bool ok = loadPicture(path, pic, reason);
    gTimings.decode += msSince(t0);
    if (!ok) reportError(path, reason);
    else if (!pic.warning.empty()) reportError(path, "warning: " + pic.warning);
    return ok;
}

void render(const RgbPicture& pic, const GlitchParams& start, const std::vector<int>& keys,
            std::vector<unsigned char>& out) {
    const auto t0 = Clock::now();
    renderReplay(pic, start, keys, out);
    gTimings.glitch += msSince(t0);
}

bool encode(const std::vector<unsigned char>& rgb, const RgbPicture& pic, int format,
            std::vector<unsigned char>& bytes, const std::string& name) {
    const auto t0 = Clock::now();
    std::string reason;
    // PNG: our banded encoder on every core (zlib level 1); the rest through FreeImage.
    const bool ok = format == FIF_PNG
                        ? encodePng(rgb.data(), pic.width, pic.height, defaultPngThreads(), bytes, reason)
                        : encodePicture(rgb.data(), pic.width, pic.height, format, bytes, reason);
    gTimings.encode += msSince(t0);
    if (!ok) reportError(name, reason);
    return ok;
}

bool writeStdout(const std::vector<unsigned char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reportError("standard output", std::strerror(errno));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool save(const std::string& path, const std::vector<unsigned char>& bytes, bool force) {
    const auto t0 = Clock::now();
    std::string reason;
    const bool ok = path == "-" ? writeStdout(bytes) : writeFileAtomically(path, bytes, force, reason);
    gTimings.write += msSince(t0);
    if (!ok && path != "-") reportError(path, reason);
    return ok;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// A folder entry is rendered when it is a regular file (not a link) that carries a
// picture's signature (or a signature-less format's name); others are passed over.
bool looksLikePicture(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return false;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') return false;
    const std::string path = entry.path().string();
    return ofLooksLikePicture(path);
}

bool ensureFolder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        reportError(dir, "exists and is not a folder");
        return false;
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
        reportError(dir, std::strerror(errno));
        return false;
    }
    return true;
}

std::string frameName(const std::string& dir, size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04zu.png", index + 1);
    return dir + "/" + name;
}
}  // namespace

void reportError(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "skewbit-render: %s: %s\n", what.c_str(), why.c_str());
}

int runSingle(const RenderJob& job) {
    RgbPicture pic;
    if (!load(job.input, pic)) return 1;
    std::vector<unsigned char> frame, bytes;
    render(pic, job.start, job.keys, frame);
    const std::string name = job.output == "-" ? "standard output" : job.output;
    if (!encode(frame, pic, job.outputFormat, bytes, name) || !save(job.output, bytes, job.force)) return 1;
    printTimings(job);
    return 0;
}

int runFolder(const RenderJob& job) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (fs::directory_iterator it(job.input, ec), end; !ec && it != end; it.increment(ec))
        if (looksLikePicture(*it)) inputs.push_back(it->path());
    if (ec) {
        reportError(job.input, ec.message());
        return 1;
    }
    if (!ensureFolder(job.output)) return 1;
    std::sort(inputs.begin(), inputs.end());

    int status = 0;
    std::map<std::string, std::string> producedFrom;  // output name -> input name
    RenderProgress progress(static_cast<int>(inputs.size()), job.quiet);
    for (const fs::path& in : inputs) {
        // The name is the input's own file name, so the output stays inside OUTPUT.
        const std::string outName = in.stem().string() + ".png";
        const std::string out = (fs::path(job.output) / outName).string();
        auto [it, fresh] = producedFrom.emplace(outName, in.filename().string());
        RgbPicture pic;
        std::vector<unsigned char> frame, bytes;
        if (!fresh) {
            reportError(in.string(), "skipped: " + outName + " is already made from " + it->second);
            status = 1;
        } else if (load(in.string(), pic)) {
            render(pic, job.start, job.keys, frame);
            if (!encode(frame, pic, FIF_PNG, bytes, out) || !save(out, bytes, job.force)) status = 1;
        } else {
            status = 1;
        }
        progress.step();
    }
    progress.finish();
    printTimings(job);
    return status;
}

int runSweep(const RenderJob& job) {
    RgbPicture pic;
    if (!load(job.input, pic)) return 1;
    if (!job.framesDir.empty() && !ensureFolder(job.framesDir)) return 1;
    GifWriter gif;
    std::string reason;
    if (job.gif && !gif.open(job.output, job.force, reason)) {
        reportError(job.output, reason);
        return 1;
    }
    std::vector<unsigned char> frame, bytes;
    RenderProgress progress(static_cast<int>(job.sweep.values.size()), job.quiet);
    for (size_t i = 0; i < job.sweep.values.size(); ++i) {
        render(pic, withSweepValue(job.start, job.sweep.param, job.sweep.values[i]), job.keys, frame);
        if (!job.framesDir.empty()) {
            const std::string out = frameName(job.framesDir, i);
            if (sameFile(out, job.input)) {
                reportError(out, "is the input picture");
                return 1;
            }
            if (!encode(frame, pic, FIF_PNG, bytes, out) || !save(out, bytes, job.force)) return 1;
        }
        if (job.gif) {
            const auto t0 = Clock::now();
            const bool ok = gif.addFrame(frame.data(), pic.width, pic.height, job.delayMs, reason);
            gTimings.encode += msSince(t0);
            if (!ok) {
                reportError(job.output, reason);
                return 1;
            }
        }
        progress.step();
    }
    progress.finish();
    if (job.gif) {
        const auto t0 = Clock::now();
        const bool ok = gif.commit(reason);
        gTimings.write += msSince(t0);
        if (!ok) {
            reportError(job.output, reason);
            return 1;
        }
    }
    printTimings(job);
    return 0;
}
