// pipeline: the modes as a source and sinks for runStream. A picture, a sweep and a
// still made a clip read their still through the loader once; a clip comes from the
// sealed decoder child (retimed to --fps when asked); a folder runs one picture
// stream per entry on the workers and commits them in name order.
#include "pipeline.h"

#include "frames_folder_sink.h"
#include "gif_sink.h"
#include "memory_budget.h"
#include "messages.h"
#include "media_sniff.h"
#include "paths.h"
#include "picture_encoder.h"
#include "picture_sink.h"
#include "retimed_source.h"
#include "still_source.h"
#include "stream.h"
#include "video_child.h"
#include "video_module.h"
#include "work_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {
constexpr Rational kStillRate{25, 1};

int finish(const StreamResult& r, const RenderJob& job) {
    for (const std::string& m : r.messages) report(m);
    if (r.ok) r.timings.print(job.timings);
    return r.ok ? 0 : 1;
}

// H.264 (4:2:0) wants even sides: a side the size rule works out is made even.
bool evenSizes(const RenderJob& job) {
    return job.video.format == VideoFormat::Mp4 || job.video.format == VideoFormat::Mov;
}

// The clip decoder child for `job`'s clip; sound WebM does not take (AAC from a
// phone) comes decoded, to be encoded as Opus.
std::unique_ptr<FrameSource> openClip(const RenderJob& job, std::string& reason) {
    VideoSourceOptions options;
    options.storedOrientation = !job.autorotate;
    // Decoding keeps pace with the encoders on a few threads; more only hold frames.
    options.threads = std::min(job.jobs, 8);
    options.keepRate = job.fps;  // frames --fps drops are decoded, not converted
    // Alpha where an output holds it: PNG frames, FFV1 in Matroska.
    options.alpha = job.colour != ofColourMode::Stored && (!job.framesDir.empty() || job.video.format == VideoFormat::Mkv);
    std::unique_ptr<FrameSource> clip = openIsolatedVideoSource(job.source, reason, {}, options);
    if (clip && job.video.format == VideoFormat::Webm && clip->audio().params) {
        const VideoModule* video = videoModule(reason);
        if (!video) return nullptr;
        if (!video->formatTakesAudio(VideoFormat::Webm, clip->audio())) {
            options.pcmAudio = true;
            clip = openIsolatedVideoSource(job.source, reason, {}, options);
        }
    }
    return clip;
}

// What a still is read with: a profile kept only where every output holds one (a
// GIF or a video holds none: the picture is turned into sRGB for them), the alpha
// plane where an output holds it, metadata as asked.
PictureRead pictureRead(const RenderJob& job) {
    PictureRead read;
    read.storedOrientation = !job.autorotate;
    read.beforeDecode = job.beforeDecode;
    read.threads = job.folderEntry ? 1 : 0;  // a folder's pictures decode side by side, one thread each
    read.metadata = job.keepMetadata;
    read.gps = job.keepGps;
    read.colour = job.colour;
    if (job.colour == ofColourMode::Stored) return read;
    const bool picture = job.mode == RunMode::Picture;
    const int format = job.output == "-" ? kFormatPng : job.pictureFormat;
    const bool fileOutput = job.hasOutput && !job.output.empty();  // a sweep's GIF or a video
    const bool holdsProfile = picture ? formatHoldsProfile(format) : !fileOutput;
    if (job.colour == ofColourMode::Keep && !holdsProfile) read.colour = ofColourMode::Srgb;
    read.alpha = picture ? formatHoldsAlpha(format) : !job.framesDir.empty();
    return read;
}

// The note for colours the decoder changed that the user did not ask to change.
std::string colourNote(const RenderJob& job, const RgbPicture& pic) {
    if (pic.colourNote.empty()) return "";
    const bool cmyk = pic.colourNote.compare(0, 4, "CMYK") == 0;
    if (job.colour == ofColourMode::Srgb && !cmyk) return "";
    const bool forOutputs = job.colour == ofColourMode::Keep && !cmyk;
    return "note: " + pic.colourNote + (forOutputs ? " (this output holds no colour profile)" : "");
}

// The source of a picture, sweep or clip run: a still picture (one frame, one per
// swept value, or --duration's worth) or the clip decoder child, scaled to
// --width/--height/--fit, then retimed to --fps.
std::unique_ptr<FrameSource> openSource(const RenderJob& job, RgbPicture& pic, StreamResult& early) {
    std::string reason;
    if (!job.stillInput) {
        std::unique_ptr<FrameSource> clip = openClip(job, reason);
        if (clip && !clip->info().colour.note.empty())
            early.messages.push_back(failure(job.inputName, "note: " + clip->info().colour.note));
        if (clip) clip = scaledSource(job.out, evenSizes(job), std::move(clip), reason);
        if (!clip) early.messages.push_back(failure(job.inputName, reason));
        else if (job.fps.num > 0) clip = std::make_unique<RetimedSource>(std::move(clip), job.fps);
        return clip;
    }
    if (!timed(early.timings.decode, [&] { return loadPicture(job.source, pic, reason, pictureRead(job)); })) {
        early.messages.push_back(failure(job.inputName, reason));
        return nullptr;
    }
    const std::string note = colourNote(job, pic);
    if (!note.empty()) early.messages.push_back(failure(job.inputName, note));
    // A damaged picture read in part is glitched as far as it was read.
    if (!pic.warning.empty()) early.messages.push_back(failure(job.inputName, "warning: " + pic.warning));
    RgbPicture holder;
    const RgbPicture* scaled = scaledPicture(job.out, evenSizes(job), pic, holder, reason);
    if (!scaled) {
        early.messages.push_back(failure(job.inputName, reason));
        return nullptr;
    }
    if (scaled == &holder) pic = std::move(holder);
    const Rational fps = job.fps.num > 0 ? job.fps : kStillRate;
    int64_t frames = 1;
    if (job.mode == RunMode::Sweep) {
        Sweep sweep = job.sweep;  // percentages of its bounds resolved for this picture
        if (!resolveSweep(job.out, pic.width, pic.height, sweep, reason)) {
            early.messages.push_back(failure(job.inputName, "--sweep: " + reason));
            return nullptr;
        }
        frames = static_cast<int64_t>(sweep.values.size());
    }
    if (job.mode == RunMode::Clip) frames = std::max<int64_t>(1, std::llround(job.duration * fps.num / fps.den));
    return makeStillSource(pic, frames, fps);
}

// The sinks: a picture run's file or standard output; for a sweep or a clip OUTPUT
// (a GIF or a video, through the video module), then the frames folder, which is
// committed last. Empty with `reason` when the video module cannot be loaded.
Sinks openSinks(const RenderJob& job, std::string& reason) {
    Sinks sinks;
    if (job.mode == RunMode::Picture) {
        // One picture: its encoder may have every core.
        const int threads = job.folderEntry ? kSideBySide : job.jobs;
        if (job.output == "-") sinks.push_back(std::make_unique<StdoutSink>(job.jobs));
        else sinks.push_back(std::make_unique<PictureFileSink>(job.output, job.pictureFormat, job.force, threads, job.out.quality));
        return sinks;
    }
    const bool hasFile = job.hasOutput && !job.output.empty();
    if (hasFile) {
        // A --gif sweep's frames last --delay-ms (100 ms unless --fps gives their times);
        // otherwise the frames' own times decide.
        const bool gifSweep = job.gif && job.mode == RunMode::Sweep;
        const int gifDelay = job.delayMs >= 0 ? job.delayMs : gifSweep && job.fps.num == 0 ? 100 : -1;
        if (job.video.format == VideoFormat::Gif || job.gif)
            sinks.push_back(std::make_unique<GifSink>(job.output, job.force, gifDelay));
        else if (const VideoModule* video = videoModule(reason))
            sinks.push_back(video->videoSink(job.output, job.force, job.video, outputVideoFile()));
        else
            return {};
    }
    if (!job.framesDir.empty())
        sinks.push_back(std::make_unique<FramesFolderSink>(job.framesDir, job.force, job.source, !hasFile));
    return sinks;
}

// A picture, a sweep or a clip: one source, its sinks, one stream. With `commit`
// false the caller commits `sinks` (a folder, in name order).
StreamResult streamOf(const RenderJob& job, Sinks& sinks, bool commit, bool showProgress) {
    StreamResult early;
    RgbPicture pic;
    std::unique_ptr<FrameSource> source = openSource(job, pic, early);
    if (!source) return early;
    std::string problem;
    sinks = openSinks(job, problem);
    if (sinks.empty()) {
        early.messages.push_back(failure(job.output, problem));
        return early;
    }
    const int64_t expected = source->info().expectedFrames;
    RenderProgress progress(expected, showProgress && !job.quiet && (job.mode == RunMode::Clip || expected > 1),
                            "frames");
    StreamRun run;
    run.fresh = job.mode != RunMode::Clip;
    run.jobs = job.mode == RunMode::Picture ? 1 : job.jobs;
    run.inputName = job.inputName;
    run.releaseAfterGlitch = job.mode == RunMode::Picture ? &pic : nullptr;
    run.commit = commit;
    run.progress = &progress;
    StreamResult r = runStream(job, *source, sinks, run);
    progress.finish();
    r.timings += early.timings;
    r.messages.insert(r.messages.begin(), early.messages.begin(), early.messages.end());
    return r;
}

int runOne(const RenderJob& job) {
    Sinks sinks;
    return finish(streamOf(job, sinks, true, true), job);
}

// A folder entry is rendered when it is a regular file, or a symlink to one, not
// hidden, whose content is a picture the loader reads (or, for formats without a
// signature, whose name says so). The rest is told in one note, not passed over.
struct FolderEntries {
    std::vector<fs::path> pictures;
    std::vector<std::string> others;  // names, with what they are when no file
    size_t hidden = 0;
};

void sortEntry(const fs::directory_entry& entry, FolderEntries& out) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') {
        ++out.hidden;
    } else if (entry.is_regular_file(ec)) {  // follows symlinks
        if (ofLooksLikePicture(entry.path().string())) out.pictures.push_back(entry.path());
        else out.others.push_back(name);
    } else if (entry.is_directory(ec)) {
        out.others.push_back(name + "/");
    } else if (entry.is_symlink(ec)) {
        out.others.push_back(name + " (a broken link)");
    } else {
        out.others.push_back(name + " (not a regular file)");
    }
}

// "note: left out, not pictures: a.txt, b.mp4, sub/; 2 hidden files", or "".
std::string leftOutNote(FolderEntries& e) {
    if (e.others.empty() && e.hidden == 0) return "";
    std::sort(e.others.begin(), e.others.end());
    constexpr size_t kNamed = 20;
    std::string note = "note: left out";
    if (!e.others.empty()) {
        note += ", not pictures: ";
        for (size_t i = 0; i < e.others.size() && i < kNamed; ++i) note += (i ? ", " : "") + e.others[i];
        if (e.others.size() > kNamed) note += " and " + std::to_string(e.others.size() - kNamed) + " more";
    }
    if (e.hidden) note += (e.others.empty() ? ": " : "; ") + std::to_string(e.hidden) + " hidden " +
                          (e.hidden == 1 ? "entry" : "entries");
    return note;
}

int runFolder(const RenderJob& job) {
    FolderEntries entries;
    std::error_code ec;
    for (fs::directory_iterator it(job.input, ec), end; !ec && it != end; it.increment(ec)) sortEntry(*it, entries);
    if (ec) {
        report(failure(job.input, ec.message()));
        return 1;
    }
    std::vector<fs::path>& inputs = entries.pictures;
    const std::string leftOut = leftOutNote(entries);
    if (inputs.empty()) {
        if (!leftOut.empty()) report(failure(job.input, leftOut));
        report(failure(job.input, "no pictures in it"));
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
    // A picture starts while its expected peak fits in the budget (one at a time needs none).
    MemoryBudget budget(job.jobs > 1 && plan.size() > 1 ? (job.maxMemory ? job.maxMemory : defaultMemoryBudget()) : 0);
    runInOrder<Done>(
        job.jobs, plan.size(),
        [&](size_t i) {
            Done d;
            const Planned& p = plan[i];
            if (!p.skipped.empty()) {
                d.r.messages.push_back(p.skipped);
                return d;
            }
            // Until its header is read, what reading it may take; then what its decode and
            // this tool's buffers are expected to take, before the decoder goes on.
            BudgetHold hold(&budget, budget.limit() ? pictureHeaderBytes(p.in) : 0);
            RenderJob entry = job;  // a picture run of its own, in the folder's format
            if (budget.limit())
                entry.beforeDecode = [&hold](const ofPictureMeasure& m) {
                    hold.resize(picturePeakBytes(m.peakBytes, m.width, m.height));
                };
            entry.mode = RunMode::Picture;
            entry.source = entry.inputName = p.in;
            entry.output = p.out;
            entry.pictureFormat = job.out.folderFormat >= 0 ? job.out.folderFormat : kFormatPng;
            entry.jobs = 1;              // the other workers are busy with other pictures
            entry.folderEntry = true;    // so its encoder takes one core (PNG: one libdeflate call)
            d.r = streamOf(entry, d.sinks, false, false);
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
    if (!leftOut.empty()) report(failure(job.input, leftOut));
    // A run that failed to write anything leaves no new, empty OUTPUT folder behind.
    if (made && written == 0 && status != 0) rmdir(job.output.c_str());
    total.print(job.timings);
    return status;
}
}  // namespace

int runJob(const RenderJob& job) { return job.mode == RunMode::Folder ? runFolder(job) : runOne(job); }
