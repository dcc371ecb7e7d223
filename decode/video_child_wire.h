// video_child_wire: the records skewbit-decode's clip mode sends the render tool's
// clip client: a tag byte, then plain fields in this machine's byte order (both
// ends are built from this header together). Frames lie in shared slots the
// record names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {
// kNote (a text, the source's note()) comes just before kEnd, when there is one.
enum Tag : char { kInfo = 'I', kFrame = 'F', kAudio = 'A', kNote = 'N', kEnd = 'E', kError = 'X' };
constexpr size_t kMaxAudioPacket = 64 << 20;
constexpr size_t kMaxText = 4096;
constexpr int kSlots = 3;              // frames in shared memory: one read, the others being decoded
constexpr int kSlotsFd = 3;            // the child's descriptor of the shared frames
constexpr int kReleaseFd = 4;          // the child's end of the slot-release pipe
// The parent's request, a WireRequest before the first slot on the release pipe.
constexpr int32_t kRequestStoredOrientation = 1;  // frames as coded, display matrix not applied
constexpr int32_t kRequestPcmAudio = 2;           // the sound decoded to float samples (for Opus)
constexpr int32_t kRequestAlpha = 4;              // an alpha plane after each frame's RGB, when it has one
constexpr int32_t kMaxDecodeThreads = 16;

struct WireRequest {
    int32_t flags;                     // kRequest... bits
    int32_t threads;                   // decoding threads, 1 to kMaxDecodeThreads
    int32_t keepRateNum, keepRateDen;  // the output's rate: frames it drops are not converted; 0/1: none
};

struct WireInfo {
    int32_t width, height, tbNum, tbDen, rateNum, rateDen;
    int64_t expectedFrames;
    int32_t variableRate;
    int32_t hasAudio, audioTbNum, audioTbDen;
    int32_t primaries, transfer, matrix, range;  // VideoColour's
    char colourNote[160];                        // VideoColour::note, NUL-terminated
    int32_t alpha;                               // 1: each slot holds RGB, then w * h alpha bytes
};
struct WireAudioParams {
    int32_t codecType, codecId, format, bitsCoded, bitsRaw, profile, level, sampleRate, channels, order,
        blockAlign, frameSize, initialPadding, trailingPadding, seekPreroll;
    uint64_t mask;
    int64_t bitRate;
    uint32_t extradataSize;
};
struct WireFrame {
    int64_t index, pts, duration;
    int32_t tbNum, tbDen;
    int32_t slot;
};
struct WirePacket {
    int64_t pts, dts, duration;
    int32_t flags;
    uint32_t size;
};

// A text record (an error or a note): the tag, its length, its bytes. False when the other end is gone.
bool writeText(int fd, Tag tag, const std::string& text);
}  // namespace wire
