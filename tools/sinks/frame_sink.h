// frame_sink: where glitched frames go: a picture file, standard output, a frames
// folder, an animated GIF, a video file. The run loop opens every sink with the
// stream's facts, hands each frame to each sink in order, then commits (the output
// appears whole) or discards (what the run made is taken back).
#pragma once
#include "frame_source.h"
#include "messages.h"

#include <memory>
#include <string>
#include <vector>

// What one sink's encode() hands to its add(); each sink has its own kind.
struct EncodedFrame {
    virtual ~EncodedFrame() = default;
};

// A fresh frame its one sink may take apart: the glitched pixels (`view` reads
// them; their vector has the spare room the sink asked for past the frame) and
// `spent`, a buffer nothing reads any more (a still's decoded pixels, or empty),
// which the sink may reuse as scratch. Both live until the frame's work is done.
struct OwnedFrame {
    RgbFrameView view;
    std::vector<unsigned char> pixels, spent;
    void freeSpent() { std::vector<unsigned char>().swap(spent); }
};

// Two ways of taking frames, as libvips' sinkdisc: add() is always called on one
// thread, in frame order, with no gaps, while workers make the next frames.
//   - Parallel (the default): encode() needs no other frame and may run on several
//     threads at once, for different frames; add() places the results in order.
//     A stateful encoder (H.264, VP9, FFV1 through libav) prepares the frame in
//     encode() (its pixel format) and encodes it in add().
//   - Ordered (encodesInOrder() true): encode() too is called on the ordered thread,
//     frame after frame, just before add().
// Messages in `reason` are whole: "WHAT: WHY".
class FrameSink {
public:
    virtual ~FrameSink() = default;

    // "" when the sink can hold w x h frames, else the whole message. Asked of every
    // sink before any is opened, so a run that cannot be written makes nothing.
    virtual std::string sizeProblem(int w, int h) const = 0;
    // Checks the destination and gets ready for the stream `clip` (with `audio`, which
    // the sink keeps or drops: then `note` says why).
    virtual bool open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) = 0;
    virtual bool encodesInOrder() const { return false; }
    // For a parallel sink: how many frames at once are worth encoding (0: as many as
    // the run has workers); each one in flight holds its frame.
    virtual int parallelFrames() const { return 0; }
    virtual std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) = 0;
    // For a sink that encodes in place: the bytes past a w x h frame its buffer should
    // have, and encode() for a frame that is the sink's alone, when it is the only
    // sink of a fresh frame (a picture run). Saves a frame-sized copy per picture.
    virtual size_t spareBytes(int, int) const { return 0; }
    virtual std::unique_ptr<EncodedFrame> encodeTaken(OwnedFrame& frame, std::string& reason) {
        frame.freeSpent();  // not reused here: memory back before encoding
        return encode(frame.view, reason);
    }
    virtual bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) = 0;
    // An audio packet of the input, in order with the frames (ordered thread).
    virtual bool addAudio(const AudioPacket&, std::string&) { return true; }
    // Makes the output appear whole.
    virtual bool commit(std::string& reason) = 0;
    // Takes back what the sink made; also what the destructor of an uncommitted sink does.
    virtual void discard() {}
};

// The note of a sink that keeps no sound.
inline std::string audioDropped(const AudioTrack& audio, const std::string& because) {
    return audio.params ? "audio (" + audio.codecName + ") dropped: " + because : "";
}
