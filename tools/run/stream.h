// stream: one stream through the pipeline: frames from a FrameSource, glitched
// (fresh: each frame its own one-frame stream, as a picture or a sweep frame; or
// with one history for the whole stream, as a clip), handed to every sink in order,
// then committed, or discarded when anything failed. Frames are glitched and encoded
// on `jobs` threads while the sinks take them in order on the calling thread.
#pragma once
#include "frame_sink.h"
#include "picture_load.h"
#include "render_job.h"
#include "render_progress.h"
#include "timings.h"

#include <memory>
#include <string>
#include <vector>

using Sinks = std::vector<std::unique_ptr<FrameSink>>;

struct StreamRun {
    bool fresh = true;                 // each frame its own stream (needs a still source)
    int jobs = 1;
    std::string inputName;             // the source in messages
    RgbPicture* releaseAfterGlitch = nullptr;  // a one-frame run frees the picture before encoding
    bool commit = true;                // false: the caller commits the sinks (a folder, in order)
    RenderProgress* progress = nullptr;
};

struct StreamResult {
    bool ok = false;
    std::vector<std::string> messages;  // notes and errors, whole, in the order they arose
    Timings timings;
};

StreamResult runStream(const RenderJob& job, FrameSource& source, Sinks& sinks, const StreamRun& run);

// Commits every sink in order; on a failure discards them all (a frames folder comes
// last, so a file that cannot be placed takes its frames back). Returns "" or the message.
std::string commitSinks(Sinks& sinks, Timings& t);
