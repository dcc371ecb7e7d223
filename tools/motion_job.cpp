// motion_job: the motion run loop. A still picture becomes a source of repeated
// frames; a still sweep is one fresh stream per frame (as the --gif sweep), a clip
// is one stream. Frames are retimed to --fps before the glitch, so keys and the
// frame history follow the frames that are written.
#include "motion_job.h"

#include "gif_palette.h"
#include "glitcher.h"
#include "frame_retimer.h"
#include "frame_scaler.h"
#include "frames_folder_sink.h"
#include "render_jobs.h"
#include "render_progress.h"
#include "still_source.h"
#include "video_child.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace {
// What each glitched frame goes to.
using FrameOut = std::function<bool(const std::vector<unsigned char>& rgb, int w, int h, const FrameTiming& t)>;

Rational stillRate(const MotionJob& job) { return job.fps.num > 0 ? job.fps : Rational{25, 1}; }

// H.264 (4:2:0) wants even sides: a side the size rule works out is made even.
bool evenSizes(const MotionJob& job) {
    return job.sink.format == VideoFormat::Mp4 || job.sink.format == VideoFormat::Mov;
}

std::unique_ptr<FrameSource> openSource(const MotionJob& job, const RgbPicture& still, std::string& reason) {
    if (!job.stillInput) {
        std::unique_ptr<FrameSource> clip = openIsolatedVideoSource(job.input, reason);
        if (!clip || !job.out.size.any()) return clip;
        // Each frame scaled before the glitch.
        int w = 0, h = 0;
        if (!scaledSize(clip->info().width, clip->info().height, job.out.size, evenSizes(job), 65500, w, h, reason))
            return nullptr;
        if (w == clip->info().width && h == clip->info().height) return clip;
        return std::make_unique<ScalingSource>(std::move(clip), w, h);
    }
    const Rational fps = stillRate(job);
    const int64_t frames =
        std::max<int64_t>(1, static_cast<int64_t>(std::llround(job.duration * fps.num / fps.den)));
    return makeStillSource(still, frames, fps);
}

// One pass over the source through one Glitcher into `out`. Audio packets go to
// `audio` (may be empty). Returns false after reporting.
bool glitchStream(const MotionJob& job, FrameSource& source, const FrameOut& out,
                  const std::function<bool(const AudioPacket&)>& audio, RenderProgress& progress) {
    Glitcher glitcher(job.start);
    KeySchedule schedule(job.keysAt);
    std::vector<int> due;
    bool started = false;
    int64_t startPts = 0;
    bool ok = true;
    Retimer retimer(job.stillInput ? Rational{0, 1} : job.fps, [&](const RgbFrameView& f) {
        if (!started) {
            glitcher.begin(f.width, f.height);
            startPts = f.timing.pts;
            started = true;
        }
        schedule.dueBefore(f.timing, startPts, due);
        for (int key : due) glitcher.press(key);
        if (job.hasSweep) {
            const size_t i = std::min<size_t>(static_cast<size_t>(f.timing.index), job.sweep.values.size() - 1);
            glitcher.params() = withSweepValue(glitcher.params(), job.sweep.param, job.sweep.values[i]);
        }
        const std::vector<unsigned char>& rgb = glitcher.render(f.rgb, f.width, f.height);
        progress.step();
        return out(rgb, f.width, f.height, f.timing);
    });
    RgbFrameView frame;
    AudioPacket packet;
    std::string reason;
    for (;;) {
        const FrameSource::Item item = source.next(frame, packet, reason);
        if (item == FrameSource::Item::End) break;
        if (item == FrameSource::Item::Error) {
            progress.report(failure(job.input, reason));
            return false;
        }
        if (item == FrameSource::Item::Audio) {
            if (audio && !audio(packet)) return false;
            continue;
        }
        if (!retimer.push(frame)) return false;
    }
    ok = retimer.finish();
    return ok;
}

// A still sweep: one fresh stream per value, as the --gif sweep makes them.
bool sweepStill(const MotionJob& job, const RgbPicture& pic, const FrameOut& out, RenderProgress& progress) {
    const Rational fps = stillRate(job);
    std::vector<unsigned char> rgb;
    for (size_t i = 0; i < job.sweep.values.size(); ++i) {
        renderReplay(pic, withSweepValue(job.start, job.sweep.param, job.sweep.values[i]), job.keys, rgb);
        const FrameTiming t = constantRateTiming(static_cast<int64_t>(i), fps);
        progress.step();
        if (!out(rgb, pic.width, pic.height, t)) return false;
    }
    return true;
}

}  // namespace

int runMotionJob(const MotionJob& given) {
    MotionJob job = given;  // its percentages resolved below, once the frame size is known
    RgbPicture still;
    std::string reason;
    if (job.stillInput && !loadPicture(job.input, still, reason)) {
        reportError(job.input, reason);
        return 1;
    }
    if (job.stillInput) {
        RgbPicture holder;
        const RgbPicture* scaled = scaledPicture(job.out, evenSizes(job), still, holder, reason);
        if (!scaled) {
            reportError(job.input, reason);
            return 1;
        }
        if (scaled == &holder) still = std::move(holder);
        if (!resolveSweep(job.out, still.width, still.height, job.sweep, reason)) {
            reportError(job.input, "--sweep: " + reason);
            return 1;
        }
    }
    const bool stillSweep = job.stillInput && job.hasSweep;
    const bool gif = job.sink.format == VideoFormat::Gif && !job.output.empty();

    // The clip's facts come from the source that is opened for the frames.
    std::unique_ptr<FrameSource> source;
    ClipInfo info;
    if (stillSweep) {
        info.width = still.width;
        info.height = still.height;
        info.frameRate = stillRate(job);
        info.timeBase = Rational{info.frameRate.den, info.frameRate.num};
        info.expectedFrames = static_cast<int64_t>(job.sweep.values.size());
    } else {
        source = openSource(job, still, reason);
        if (!source) {
            reportError(job.input, reason);
            return 1;
        }
        info = source->info();
        if (job.fps.num > 0) {
            if (!job.stillInput && info.frameRate.num > 0 && info.expectedFrames > 0)
                info.expectedFrames = static_cast<int64_t>(std::llround(
                    double(info.expectedFrames) * job.fps.num * info.frameRate.den / (double(job.fps.den) * info.frameRate.num)));
            info.frameRate = job.fps;
            info.timeBase = Rational{job.fps.den, job.fps.num};
        }
    }
    job.start = resolveStart(job.out, job.start, info.width, info.height);
    if (!resolveSweep(job.out, info.width, info.height, job.sweep, reason)) {
        reportError(job.input, "--sweep: " + reason);
        return 1;
    }
    static const AudioTrack kNoAudio;
    RenderProgress progress(info.expectedFrames * (gif ? 2 : 1), !job.quiet, "frames");
    auto report = [&](const std::string& what, const std::string& why) { progress.report(failure(what, why)); };

    auto runPass = [&](const FrameOut& out, bool withAudio, VideoSink* sink) -> bool {
        std::function<bool(const AudioPacket&)> onAudio;
        if (withAudio && sink)
            onAudio = [&](const AudioPacket& p) {
                std::string why;
                if (sink->writeAudio(p, why)) return true;
                report(job.output, why);
                return false;
            };
        if (stillSweep) return sweepStill(job, still, out, progress);
        return glitchStream(job, *source, out, onAudio, progress);
    };

    GifPalette palette;
    if (gif) {
        if (!runPass([&](const std::vector<unsigned char>& rgb, int w, int h, const FrameTiming&) {
                palette.count(rgb.data(), w, h);
                return true;
            }, false, nullptr))
            return 1;
        palette.build();
        if (!stillSweep) {
            source = openSource(job, still, reason);
            if (!source) {
                report(job.input, reason);
                return 1;
            }
        }
    }

    // After the palette pass the source is a new one: take its audio track now.
    const AudioTrack& audio = source ? source->audio() : kNoAudio;
    VideoSink sink;
    if (!job.output.empty()) {
        std::string note;
        if (!sink.open(job.output, job.force, job.sink, info, audio, gif ? &palette : nullptr, note, reason)) {
            report(job.output, reason);
            return 1;
        }
        if (!note.empty()) report(job.output, "note: " + note);
    } else if (audio.params) {
        report(job.framesDir, "note: audio (" + audio.codecName + ") dropped: PNG frames have no sound");
    }
    // The PNG encoder may use every core: the frames of a clip come one at a time.
    FramesFolderSink frames(job.framesDir, info.expectedFrames, job.force, job.input, job.threads);
    if (!job.framesDir.empty() && !frames.open(reason)) {
        progress.report(reason);
        return 1;
    }

    const bool ok = runPass([&](const std::vector<unsigned char>& rgb, int w, int h, const FrameTiming& t) {
        if (!job.framesDir.empty() && !frames.write(RgbFrameView{rgb.data(), w, h, t}, reason)) {
            progress.report(reason);
            return false;
        }
        if (job.output.empty()) return true;
        std::string why;
        if (sink.writeFrame(rgb.data(), t, why)) return true;
        report(job.output, why);
        return false;
    }, true, job.output.empty() ? nullptr : &sink);
    progress.finish();
    if (ok && !job.output.empty() && !sink.finish(reason)) {
        report(job.output, reason);
        frames.discard();
        return 1;
    }
    if (!ok) {
        frames.discard();
        return 1;
    }
    // Stale frames of a longer earlier run go only once this run is whole.
    if (!job.framesDir.empty()) frames.commit(reason);
    return 0;
}
