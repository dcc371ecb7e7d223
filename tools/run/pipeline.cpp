// pipeline: the four modes as sources and sinks for runStream. A picture and a sweep
// read their still through the loader once; a clip comes from the sealed decoder
// child (retimed to --fps when asked); a folder runs one picture stream per entry
// on the workers and commits them in name order.
#include "pipeline.h"

#include "frames_folder_sink.h"
#include "gif_sink.h"
#include "messages.h"
#include "ofPictureSignature.h"
#include "paths.h"
#include "picture_encoder.h"
#include "picture_sink.h"
#include "retimed_source.h"
#include "still_source.h"
#include "stream.h"
#include "video_child.h"
#include "work_pool.h"

#include <FreeImage.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {
constexpr Rational kStillRate{25, 1};

int finish(const StreamResult& r, RenderProgress* progress, const RenderJob& job) {
    if (progress) progress->finish();
    for (const std::string& m : r.messages) report(m);
    if (r.ok) r.timings.print(job.timings);
    return r.ok ? 0 : 1;
}

// H.264 (4:2:0) wants even sides: a side the size rule works out is made even.
bool evenSizes(const RenderJob& job) {
    return job.video.format == VideoFormat::Mp4 || job.video.format == VideoFormat::Mov;
}

// Loads a still, scaled to --width/--height/--fit; its warning (a damaged picture
// read in part) or failure goes to `messages`.
bool loadStill(const RenderJob& job, const std::string& path, const std::string& name, RgbPicture& pic, Timings& t,
               std::vector<std::string>& messages) {
    std::string reason;
    if (!timed(t.decode, [&] { return loadPicture(path, pic, reason); })) {
        messages.push_back(failure(name, reason));
        return false;
    }
    if (!pic.warning.empty()) messages.push_back(failure(name, "warning: " + pic.warning));
    RgbPicture holder;
    const RgbPicture* scaled = scaledPicture(job.out, evenSizes(job), pic, holder, reason);
    if (!scaled) {
        messages.push_back(failure(name, reason));
        return false;
    }
    if (scaled == &holder) pic = std::move(holder);
    return true;
}

// The sinks of a sweep or a clip: OUTPUT (a GIF or a video), then the frames folder,
// which is committed last.
Sinks streamSinks(const RenderJob& job) {
    Sinks sinks;
    const bool hasFile = job.hasOutput && !job.output.empty();
    if (hasFile) {
        // --gif frames last --delay-ms (100 ms unless --fps gives their times).
        const int gifDelay = !job.gif ? -1 : job.delayMs >= 0 ? job.delayMs : job.fps.num > 0 ? -1 : 100;
        if (job.video.format == VideoFormat::Gif || job.gif)
            sinks.push_back(std::make_unique<GifSink>(job.output, job.force, gifDelay));
        else
            sinks.push_back(std::make_unique<VideoSink>(job.output, job.force, job.video));
    }
    // Frames are encoded side by side on the workers: one core each.
    if (!job.framesDir.empty())
        sinks.push_back(std::make_unique<FramesFolderSink>(job.framesDir, job.force, job.source, 1, !hasFile));
    return sinks;
}

int runPicture(const RenderJob& job) {
    StreamResult r;
    RgbPicture pic;
    if (!loadStill(job, job.source, job.inputName, pic, r.timings, r.messages)) return finish(r, nullptr, job);
    Sinks sinks;
    // One picture: its encoder may have every core.
    if (job.output == "-") sinks.push_back(std::make_unique<StdoutSink>(job.jobs));
    else sinks.push_back(std::make_unique<PictureFileSink>(job.output, job.pictureFormat, job.force, job.jobs, job.out.quality));
    auto source = makeStillSource(pic, 1, kStillRate);
    StreamRun run;
    run.inputName = job.inputName;
    run.releaseAfterGlitch = &pic;
    const Timings decoded = r.timings;
    std::vector<std::string> early = r.messages;
    r = runStream(job, *source, sinks, run);
    r.timings += decoded;
    r.messages.insert(r.messages.begin(), early.begin(), early.end());
    return finish(r, nullptr, job);
}

int runSweep(const RenderJob& job) {
    StreamResult r;
    RgbPicture pic;
    if (!loadStill(job, job.source, job.inputName, pic, r.timings, r.messages)) return finish(r, nullptr, job);
    for (const std::string& m : r.messages) report(m);
    Sweep sweep = job.sweep;  // percentages of its bounds resolved for this picture
    std::string why;
    if (!resolveSweep(job.out, pic.width, pic.height, sweep, why)) {
        report(failure(job.inputName, "--sweep: " + why));
        return 1;
    }
    const int64_t count = static_cast<int64_t>(sweep.values.size());
    auto source = makeStillSource(pic, count, job.fps.num > 0 ? job.fps : kStillRate);
    Sinks sinks = streamSinks(job);
    RenderProgress progress(count, !job.quiet && count > 1, "frames");
    StreamRun run;
    run.jobs = job.jobs;
    run.inputName = job.inputName;
    run.progress = &progress;
    const Timings decoded = r.timings;
    r = runStream(job, *source, sinks, run);
    r.timings += decoded;
    return finish(r, &progress, job);
}

int runClip(const RenderJob& job) {
    StreamResult r;
    RgbPicture pic;
    std::unique_ptr<FrameSource> source;
    if (job.stillInput) {
        if (!loadStill(job, job.source, job.inputName, pic, r.timings, r.messages)) return finish(r, nullptr, job);
        for (const std::string& m : r.messages) report(m);
        const Rational fps = job.fps.num > 0 ? job.fps : kStillRate;
        const int64_t frames = std::max<int64_t>(1, std::llround(job.duration * fps.num / fps.den));
        source = makeStillSource(pic, frames, fps);
    } else {
        std::string reason;
        source = openIsolatedVideoSource(job.source, reason);
        if (!source) {
            report(failure(job.inputName, reason));
            return 1;
        }
        // Sound WebM does not take (AAC from a phone) comes decoded, to be encoded as Opus.
        if (job.video.format == VideoFormat::Webm && source->audio().params &&
            !formatTakesAudio(VideoFormat::Webm, source->audio())) {
            source = openIsolatedVideoSource(job.source, reason, {}, true);
            if (!source) {
                report(failure(job.inputName, reason));
                return 1;
            }
        }
        source = scaledSource(job.out, evenSizes(job), std::move(source), reason);
        if (!source) {
            report(failure(job.inputName, reason));
            return 1;
        }
        if (job.fps.num > 0) source = std::make_unique<RetimedSource>(std::move(source), job.fps);
    }
    Sinks sinks = streamSinks(job);
    RenderProgress progress(source->info().expectedFrames, !job.quiet, "frames");
    StreamRun run;
    run.fresh = false;
    run.jobs = job.jobs;
    run.inputName = job.inputName;
    run.progress = &progress;
    r = runStream(job, *source, sinks, run);
    return finish(r, &progress, job);
}

// A folder entry is rendered when it is a regular file, or a symlink to one, not
// hidden, that carries a picture's signature (or a signature-less format's name);
// anything else is passed over.
bool looksLikePicture(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return false;  // follows symlinks
    const std::string name = entry.path().filename().string();
    return !name.empty() && name[0] != '.' && ofLooksLikePicture(entry.path().string());
}

int runFolder(const RenderJob& job) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (fs::directory_iterator it(job.input, ec), end; !ec && it != end; it.increment(ec))
        if (looksLikePicture(*it)) inputs.push_back(it->path());
    if (ec) {
        report(failure(job.input, ec.message()));
        return 1;
    }
    std::string reason;
    bool made = false;
    if (!makeOutputFolder(job.output, reason, &made)) {
        report(reason);
        return 1;
    }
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
        plan.push_back({in.string(), joinPath(job.output, outName),
                        fresh ? "" : failure(in.string(), "skipped: " + outName + " is already made from " + it->second)});
    }

    struct Done {
        Sinks sinks;
        StreamResult r;
    };
    int status = 0;
    size_t written = 0;
    Timings total;
    RenderProgress progress(static_cast<int64_t>(plan.size()), !job.quiet && plan.size() > 1, "pictures");
    runInOrder<Done>(
        job.jobs, plan.size(),
        [&](size_t i) {
            Done d;
            const Planned& p = plan[i];
            if (!p.skipped.empty()) {
                d.r.messages.push_back(p.skipped);
                return d;
            }
            RgbPicture pic;
            if (!loadStill(job, p.in, p.in, pic, d.r.timings, d.r.messages)) return d;
            // Pictures side by side, one core each (PNG: one libdeflate call per picture).
            const int format = job.out.folderFormat >= 0 ? job.out.folderFormat : FIF_PNG;
            d.sinks.push_back(std::make_unique<PictureFileSink>(p.out, format, job.force, kSideBySide, job.out.quality));
            auto source = makeStillSource(pic, 1, kStillRate);
            StreamRun run;
            run.inputName = p.in;
            run.releaseAfterGlitch = &pic;
            run.commit = false;
            StreamResult r = runStream(job, *source, d.sinks, run);
            r.timings += d.r.timings;
            r.messages.insert(r.messages.begin(), d.r.messages.begin(), d.r.messages.end());
            d.r = std::move(r);
            return d;
        },
        [&](size_t, Done& d) {
            if (d.r.ok) {
                const std::string problem = commitSinks(d.sinks, d.r.timings);
                if (!problem.empty()) {
                    d.r.messages.push_back(problem);
                    d.r.ok = false;
                }
            }
            for (const std::string& m : d.r.messages) progress.report(m);
            if (!d.r.ok) status = 1;
            else ++written;
            total += d.r.timings;
            progress.step();
            return true;
        });
    progress.finish();
    // A run that failed to write anything leaves no new, empty OUTPUT folder behind.
    if (made && written == 0 && status != 0) rmdir(job.output.c_str());
    total.print(job.timings);
    return status;
}
}  // namespace

int runJob(const RenderJob& job) {
    switch (job.mode) {
        case RunMode::Picture: return runPicture(job);
        case RunMode::Folder: return runFolder(job);
        case RunMode::Sweep: return runSweep(job);
        case RunMode::Clip: return runClip(job);
    }
    return 1;
}
