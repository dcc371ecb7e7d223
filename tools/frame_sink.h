// frame_sink: where a still run's or a sweep's glitched frames go (a picture file,
// standard output, a frames folder, an animated GIF; clips go to video_sink). A sink is opened once, gets its stream's
// frames in order, then commit() makes the output appear whole. Destroying a sink
// without commit() discards its output (a frames folder keeps the frames it has
// already placed: each of them is a whole file).
#pragma once
#include "glitcher.h"

#include <memory>
#include <string>

// What one sink's encode() hands to its add(); each sink has its own kind.
struct EncodedFrame {
    virtual ~EncodedFrame() = default;
};

// The per-frame work is split so sweeps and folders can use every core: encode()
// needs no other frame and may run on several threads at once (for different
// frames); add() takes the encoded frames on one thread, in order. A sink whose
// encoder kept state between frames would copy the frame in encode() and encode
// in add() (clips do not come here: video_sink encodes them in order).
class FrameSink {
public:
    virtual ~FrameSink() = default;

    // Checks the destination and gets ready (folder made, temporary file opened).
    // On failure `reason` is a whole message, "WHAT: WHY", as are the others below.
    virtual bool open(std::string& reason) = 0;
    // "" when the sink can hold w x h frames, else the whole message.
    virtual std::string sizeProblem(int w, int h) const = 0;
    virtual std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) = 0;
    virtual bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) = 0;
    virtual bool commit(std::string& reason) = 0;

    // encode() then add(), for one thread.
    bool write(const RgbFrameView& frame, std::string& reason) {
        std::unique_ptr<EncodedFrame> encoded = encode(frame, reason);
        return encoded && add(std::move(encoded), reason);
    }
};

// "WHAT: WHY", the form of every message the tool prints after its name.
inline std::string failure(const std::string& what, const std::string& why) { return what + ": " + why; }
