// stream: the loop itself, on runPipelined. next() reads the source on one thread at
// a time, in order, and keeps a clip's one history there; work() glitches fresh
// frames and runs the sinks' parallel encoders; the ordered step gives each sink its
// audio and frames in order. Errors are kept and reported once the pool has stopped.
// The glitched frames' buffers go round: a delivered frame's buffer is the next
// frame's, so a clip faults in no fresh pages per frame.
#include "stream.h"

#include "glitcher.h"
#include "ofBigBuffer.h"
#include "keys.h"
#include "sweep.h"
#include "work_pool.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
struct FrameTask {
    bool hasFrame = false;
    RgbFrameView in;                 // the source's frame (a still source's stays valid)
    std::vector<unsigned char> out;  // the glitched frame
    std::vector<unsigned char> alpha;  // a clip frame's alpha plane, kept past the source's next call
    std::vector<AudioPacket> audio;  // the input's packets that came before this frame
    std::vector<std::unique_ptr<EncodedFrame>> encoded;  // per sink; null for ordered sinks
    OwnedFrame owned;                // `out` handed to the one sink that may take it apart
    std::string problem;
    Timings t;
    RgbFrameView view() const {
        return RgbFrameView{out.data(), in.width, in.height, in.timing, alpha.empty() ? in.alpha : alpha.data()};
    }
};

// Frame buffers between delivered frames and the next ones made (any thread).
class BufferPool {
public:
    std::vector<unsigned char> take() {
        std::lock_guard<std::mutex> lock(m_);
        if (idle_.empty()) return {};
        std::vector<unsigned char> v = std::move(idle_.back());
        idle_.pop_back();
        return v;
    }
    void give(std::vector<unsigned char>&& v) {
        if (v.capacity() == 0) return;
        std::lock_guard<std::mutex> lock(m_);
        idle_.push_back(std::move(v));
    }

private:
    std::mutex m_;
    std::vector<std::vector<unsigned char>> idle_;
};

// A clip's one history: keys at their times, a sweep's value moved once per frame.
class History {
public:
    explicit History(const RenderJob& job) : job_(job), glitcher_(job.start), schedule_(job.keysAt) {}
    void render(FrameTask& task) {
        const RgbFrameView& f = task.in;
        if (!started_) {
            glitcher_.begin(f.width, f.height);
            startPts_ = f.timing.pts;
            started_ = true;
        }
        schedule_.dueBefore(f.timing, startPts_, due_);
        for (int key : due_) glitcher_.press(key);
        if (job_.hasSweep) {
            const size_t i = std::min<size_t>(static_cast<size_t>(f.timing.index), job_.sweep.values.size() - 1);
            glitcher_.params() = withSweepValue(glitcher_.params(), job_.sweep.param, job_.sweep.values[i]);
        }
        task.out = glitcher_.render(f.rgb, f.width, f.height);  // into the buffer task.out brought
        last_ = f.timing;
    }
    // The note for keys timed after the last frame, or "".
    std::string unusedKeysNote() const {
        const size_t n = schedule_.unspent();
        if (n == 0) return "";
        char end[32];
        std::snprintf(end, sizeof end, "%.3g s", (last_.pts - startPts_ + std::max<int64_t>(last_.duration, 1)) *
                                                     double(last_.timeBase.num) / last_.timeBase.den);
        return "note: --keys-at: " + std::to_string(n) + (n == 1 ? " key is" : " keys are") +
               " timed after the last frame (the stream lasts " + end + ") and " + (n == 1 ? "was" : "were") +
               " not pressed";
    }

private:
    const RenderJob& job_;
    Glitcher glitcher_;
    KeySchedule schedule_;
    std::vector<int> due_;
    bool started_ = false;
    int64_t startPts_ = 0;
    FrameTiming last_;
};

// A frame that is its own stream: the start values (with the swept one set), then
// KEYS, into a buffer (task.out's, when it is big enough) with `spare` bytes of
// room past the frame.
void renderFresh(const RenderJob& job, FrameTask& task, size_t spare) {
    GlitchParams start = job.start;
    if (job.hasSweep) {
        const size_t i = std::min<size_t>(static_cast<size_t>(task.in.timing.index), job.sweep.values.size() - 1);
        start = withSweepValue(start, job.sweep.param, job.sweep.values[i]);
    }
    Glitcher glitcher(start);
    std::vector<unsigned char> storage = std::move(task.out);
    const size_t bytes = static_cast<size_t>(task.in.width) * static_cast<size_t>(task.in.height) * 3 + spare;
    if (storage.capacity() < bytes) ofReserveBig(storage, bytes);
    glitcher.begin(task.in.width, task.in.height, std::move(storage));
    glitcher.renderStill(task.in.rgb, task.in.width, task.in.height, job.keys);
    task.out = glitcher.takeOutput();
}

void discardAll(Sinks& sinks) {
    for (auto& sink : sinks) sink->discard();
}
}  // namespace

std::string commitSinks(Sinks& sinks, Timings& t) {
    for (auto& sink : sinks) {
        std::string problem;
        if (!timed(t.write, [&] { return sink->commit(problem); })) {
            discardAll(sinks);
            return problem;
        }
    }
    return "";
}

StreamResult runStream(const RenderJob& given, FrameSource& source, Sinks& sinks, const StreamRun& run) {
    StreamResult result;
    const ClipInfo& info = source.info();
    // Percentages of --paint, --offset and --sweep become this stream's own values.
    RenderJob job = given;
    job.start = resolveStart(given.out, given.start, info.width, info.height);
    std::string why;
    if (!resolveSweep(given.out, info.width, info.height, job.sweep, why)) {
        result.messages.push_back(failure(run.inputName, "--sweep: " + why));
        return result;
    }
    for (auto& sink : sinks) {
        const std::string problem = sink->sizeProblem(info.width, info.height);
        if (!problem.empty()) {
            result.messages.push_back(problem);
            return result;
        }
    }
    for (auto& sink : sinks) {
        std::string note, problem;
        const bool opened = sink->open(info, source.audio(), note, problem);
        if (!note.empty()) result.messages.push_back(note);
        if (!opened) {
            result.messages.push_back(problem);
            discardAll(sinks);
            return result;
        }
    }

    History history(job);
    BufferPool buffers;
    std::string sourceError;
    bool ended = false;
    Timings& total = result.timings;
    const auto next = [&](FrameTask& task) {
        if (ended) return false;
        AudioPacket packet;
        for (;;) {
            std::string reason;
            RgbFrameView frame;
            const FrameSource::Item item = source.next(frame, packet, reason);
            if (item == FrameSource::Item::Audio) {
                task.audio.push_back(std::move(packet));
                continue;
            }
            if (item == FrameSource::Item::Frame) {
                task.hasFrame = true;
                task.in = frame;
                task.out = buffers.take();
                if (!run.fresh && frame.alpha)  // the source's buffer is its own again after this call
                    task.alpha.assign(frame.alpha, frame.alpha + static_cast<size_t>(frame.width) * frame.height);
                if (!run.fresh) timed(task.t.glitch, [&] { return history.render(task), 0; });
                return true;
            }
            ended = true;
            if (item == FrameSource::Item::Error) {
                sourceError = failure(run.inputName, reason);
                return false;
            }
            return !task.audio.empty();  // packets after the last frame
        }
    };
    // A fresh frame with one sink that encodes in parallel is that sink's to take
    // apart (a picture's PNG is filtered in the frame's own buffer), with the
    // picture's decoded pixels as its scratch once the glitch has read them.
    const bool handOver = run.fresh && sinks.size() == 1 && !sinks[0]->encodesInOrder();
    const size_t spare = handOver ? sinks[0]->spareBytes(info.width, info.height) : 0;
    const auto work = [&](FrameTask& task) {
        if (!task.hasFrame) return;
        if (run.fresh) timed(task.t.glitch, [&] { return renderFresh(job, task, spare), 0; });
        task.encoded.resize(sinks.size());
        if (handOver) {
            task.owned.view = task.view();
            task.owned.pixels = std::move(task.out);
            if (run.releaseAfterGlitch) task.owned.spent = std::move(run.releaseAfterGlitch->rgb);
            task.encoded[0] = timed(task.t.encode, [&] { return sinks[0]->encodeTaken(task.owned, task.problem); });
            return;
        }
        if (run.releaseAfterGlitch) run.releaseAfterGlitch->release();
        for (size_t k = 0; k < sinks.size() && task.problem.empty(); ++k)
            if (!sinks[k]->encodesInOrder())
                task.encoded[k] = timed(task.t.encode, [&] { return sinks[k]->encode(task.view(), task.problem); });
    };
    const auto deliver = [&](size_t, FrameTask& task) {
        total += task.t;
        std::string problem = task.problem;
        for (const AudioPacket& p : task.audio)
            for (auto& sink : sinks)
                if (problem.empty()) timed(total.write, [&] { return sink->addAudio(p, problem); });
        for (size_t k = 0; task.hasFrame && k < sinks.size() && problem.empty(); ++k) {
            if (sinks[k]->encodesInOrder())
                task.encoded[k] = timed(total.encode, [&] { return sinks[k]->encode(task.view(), problem); });
            if (problem.empty())
                timed(total.write, [&] { return sinks[k]->add(std::move(task.encoded[k]), problem); });
        }
        if (!problem.empty()) {
            result.messages.push_back(problem);
            return false;
        }
        if (task.hasFrame && run.progress) run.progress->step();
        buffers.give(std::move(task.out));
        return true;
    };
    // Workers help where frames are glitched fresh or a sink encodes in parallel, as
    // many as the most a sink can use; otherwise one reads ahead while the sinks
    // encode, and memory stays two frames.
    int window = run.fresh ? run.jobs : std::min(run.jobs, 2);
    for (auto& sink : sinks)
        if (!run.fresh && !sink->encodesInOrder())
            window = std::max(window, sink->parallelFrames() > 0 ? std::min(run.jobs, sink->parallelFrames()) : run.jobs);
    const bool completed = runPipelined<FrameTask>(window, next, work, deliver);
    // What the source got past (damaged audio left out), as a damaged picture's warning.
    const std::string note = source.note();
    if (!note.empty()) result.messages.push_back(failure(run.inputName, "warning: " + note));
    if (!sourceError.empty()) result.messages.push_back(sourceError);
    if (!completed || !sourceError.empty()) {
        discardAll(sinks);
        return result;
    }
    if (run.commit) {
        const std::string problem = commitSinks(sinks, total);
        if (!problem.empty()) {
            result.messages.push_back(problem);
            return result;
        }
    }
    if (!run.fresh) {
        const std::string unused = history.unusedKeysNote();
        if (!unused.empty()) result.messages.push_back(failure(run.inputName, unused));
    }
    result.ok = true;
    return result;
}
