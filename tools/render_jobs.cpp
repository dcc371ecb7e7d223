// render_jobs: single picture, folder and sweep runs of skewbit-render, built from
// a picture source, one Glitcher per stream and the sinks. Each piece of work
// keeps its own timings (decode, glitch, encode, write), summed as results arrive.
#include "render_jobs.h"

#include "ofUtils.h"
#include "frames_folder_sink.h"
#include "ofPictureSignature.h"
#include "gif_sink.h"
#include "output_file.h"
#include "picture_encoder.h"
#include "picture_sink.h"
#include "picture_source.h"
#include "render_progress.h"
#include "work_pool.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {
struct Timings {
    double decode = 0, glitch = 0, encode = 0, write = 0;
    Timings& operator+=(const Timings& o) {
        decode += o.decode;
        glitch += o.glitch;
        encode += o.encode;
        write += o.write;
        return *this;
    }
};

using Clock = std::chrono::steady_clock;
// Runs `f` and adds the milliseconds it took to `total`; returns what f returns.
template <class F>
auto timed(double& total, F&& f) {
    const auto t0 = Clock::now();
    struct Add {
        double& total;
        Clock::time_point t0;
        ~Add() { total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
    } add{total, t0};
    return f();
}

void printTimings(const RenderJob& job, const Timings& t) {
    if (!job.timings) return;
    std::fprintf(stderr, "skewbit-render: timings: decode %.1f ms, glitch %.1f ms, encode %.1f ms, write %.1f ms\n",
                 t.decode, t.glitch, t.encode, t.write);
}

void report(const std::string& message) { std::fprintf(stderr, "skewbit-render: %s\n", message.c_str()); }

RgbFrameView viewOf(const Glitcher& glitcher, const RgbPicture& pic, int64_t index) {
    FrameTiming timing;
    timing.index = timing.pts = index;
    return RgbFrameView{glitcher.output().data(), pic.width, pic.height, timing};
}

// A folder entry is rendered when it is a regular file, or a symlink to one, not
// hidden, that carries a picture's signature (or a signature-less format's name);
// anything else is passed over.
bool looksLikePicture(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return false;  // follows symlinks
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') return false;
    const std::string path = entry.path().string();
    return ofLooksLikePicture(path);
}

// Makes `dir` unless it is there; another run making it at the same time is fine.
bool ensureFolder(const std::string& dir) {
    std::string reason;
    if (makeOutputFolder(dir, reason)) return true;
    report(reason);
    return false;
}

// Loads, glitches and encodes one picture into `sink` (not committed). Returns
// "" or the message; the decoded pixels are freed before encoding starts. A
// damaged picture that was partly read leaves its warning line in `warning`.
std::string renderStill(const RenderJob& job, const std::string& input, FrameSink& sink, Timings& t,
                        std::string& warning) {
    std::string reason;
    if (!sink.open(reason)) return reason;
    PictureSource source(input);
    if (!timed(t.decode, [&] { return source.load(reason); })) return reason;
    RgbPicture scaledHolder;
    const RgbPicture* scaled = scaledPicture(job.out, false, source.picture(), scaledHolder, reason);
    if (!scaled) return failure(source.displayName(), reason);
    if (scaled != &source.picture()) source.release();
    const RgbPicture& pic = *scaled;
    if (!pic.warning.empty()) warning = failure(source.displayName(), "warning: " + pic.warning);
    const std::string problem = sink.sizeProblem(pic.width, pic.height);
    if (!problem.empty()) return problem;
    Glitcher glitcher(resolveStart(job.out, job.start, pic.width, pic.height));
    timed(t.glitch, [&] {
        glitcher.renderStill(pic.rgb.data(), pic.width, pic.height, job.keys);
        return 0;
    });
    const int w = pic.width, h = pic.height;
    source.release();
    const RgbFrameView frame{glitcher.output().data(), w, h, FrameTiming{}};
    if (!timed(t.encode, [&] { return sink.write(frame, reason); })) return reason;
    return "";
}
}  // namespace

void reportError(const std::string& what, const std::string& why) { report(failure(what, why)); }

int runSingle(const RenderJob& job) {
    std::unique_ptr<FrameSink> sink;
    // One picture: its encoder may have every core.
    if (job.output == "-") sink = std::make_unique<StdoutSink>(job.jobs);
    else sink = std::make_unique<PictureFileSink>(job.output, job.outputFormat, job.force, job.jobs, job.out.quality);
    Timings t;
    std::string warning;
    std::string problem = renderStill(job, job.input, *sink, t, warning);
    if (!warning.empty()) report(warning);
    if (problem.empty()) timed(t.write, [&] { return sink->commit(problem); });
    if (!problem.empty()) {
        report(problem);
        return 1;
    }
    printTimings(job, t);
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

    // The output name is the input's own file name, so the output stays inside
    // OUTPUT; of two inputs that would make the same name the first wins.
    struct Planned {
        std::string in, out, skipped;
    };
    std::vector<Planned> plan;
    std::map<std::string, std::string> producedFrom;
    for (const fs::path& in : inputs) {
        const std::string outName = in.stem().string() + "." + (job.out.folderExt.empty() ? "png" : job.out.folderExt);
        auto [it, fresh] = producedFrom.emplace(outName, in.filename().string());
        plan.push_back({in.string(), ofJoinPath(job.output, outName),
                        fresh ? "" : failure(in.string(), "skipped: " + outName + " is already made from " + it->second)});
    }

    struct Done {
        std::unique_ptr<PictureFileSink> sink;
        std::string problem, warning;
        Timings t;
    };
    int status = 0;
    Timings total;
    RenderProgress progress(static_cast<int64_t>(plan.size()), !job.quiet && plan.size() > 1, "pictures");
    runInOrder<Done>(
        job.jobs, plan.size(),
        [&](size_t i) {
            Done d;
            const Planned& p = plan[i];
            d.problem = p.skipped;
            if (d.problem.empty()) {
                const int format = job.out.folderFormat >= 0 ? job.out.folderFormat : FIF_PNG;
                d.sink = std::make_unique<PictureFileSink>(p.out, format, job.force, kSideBySide, job.out.quality);
                d.problem = renderStill(job, p.in, *d.sink, d.t, d.warning);
            }
            return d;
        },
        [&](size_t, Done& d) {
            if (!d.warning.empty()) progress.report(d.warning);
            if (d.problem.empty()) timed(d.t.write, [&] { return d.sink->commit(d.problem); });
            d.sink.reset();
            if (!d.problem.empty()) {
                progress.report(d.problem);
                status = 1;
            }
            total += d.t;
            progress.step();
            d.problem = std::string();
            return true;
        });
    progress.finish();
    printTimings(job, total);
    return status;
}

int runSweep(const RenderJob& job) {
    Timings total;
    std::string reason;
    PictureSource source(job.input);
    if (!timed(total.decode, [&] { return source.load(reason); })) {
        report(reason);
        return 1;
    }
    RgbPicture scaledHolder;
    const RgbPicture* scaled = scaledPicture(job.out, false, source.picture(), scaledHolder, reason);
    Sweep sweep = job.sweep;
    if (!scaled || !resolveSweep(job.out, scaled->width, scaled->height, sweep, reason)) {
        reportError(source.displayName(), reason);
        return 1;
    }
    const RgbPicture& pic = *scaled;
    const GlitchParams start = resolveStart(job.out, job.start, pic.width, pic.height);
    if (!pic.warning.empty()) report(failure(source.displayName(), "warning: " + pic.warning));
    const int64_t count = static_cast<int64_t>(sweep.values.size());
    std::vector<std::unique_ptr<FrameSink>> sinks;
    if (!job.framesDir.empty())
        sinks.push_back(std::make_unique<FramesFolderSink>(job.framesDir, count, job.force, job.input));
    if (job.gif) sinks.push_back(std::make_unique<GifSink>(job.output, job.force, job.delayMs));
    // Every sink's size limit first, so a sweep that cannot be written makes nothing.
    for (auto& sink : sinks) {
        const std::string problem = sink->sizeProblem(pic.width, pic.height);
        if (!problem.empty()) {
            report(problem);
            return 1;
        }
    }
    for (auto& sink : sinks) {
        std::string problem;
        if (!sink->open(problem)) {
            report(problem);
            return 1;
        }
    }

    // Each frame is its own stream: a fresh Glitcher with the swept value, then KEYS.
    struct Done {
        std::vector<std::unique_ptr<EncodedFrame>> encoded;
        std::string problem;
        Timings t;
    };
    RenderProgress progress(count, !job.quiet && count > 1, "frames");
    const bool completed = runInOrder<Done>(
        job.jobs, static_cast<size_t>(count),
        [&](size_t i) {
            Done d;
            Glitcher glitcher(withSweepValue(start, sweep.param, sweep.values[i]));
            timed(d.t.glitch, [&] {
                glitcher.renderStill(pic.rgb.data(), pic.width, pic.height, job.keys);
                return 0;
            });
            const RgbFrameView frame = viewOf(glitcher, pic, static_cast<int64_t>(i));
            for (auto& sink : sinks) {
                std::unique_ptr<EncodedFrame> e = timed(d.t.encode, [&] { return sink->encode(frame, d.problem); });
                if (!e) break;
                d.encoded.push_back(std::move(e));
            }
            return d;
        },
        [&](size_t, Done& d) {
            total += d.t;
            if (!d.problem.empty()) {
                progress.report(d.problem);
                return false;
            }
            for (size_t k = 0; k < sinks.size(); ++k) {
                std::string problem;
                if (!timed(total.write, [&] { return sinks[k]->add(std::move(d.encoded[k]), problem); })) {
                    progress.report(problem);
                    return false;
                }
            }
            progress.step();
            return true;
        });
    progress.finish();
    if (!completed) return 1;
    for (auto& sink : sinks) {
        std::string problem;
        if (!timed(total.write, [&] { return sink->commit(problem); })) {
            report(problem);
            return 1;
        }
    }
    printTimings(job, total);
    return 0;
}
