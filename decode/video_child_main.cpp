// video_child_main: skewbit-decode's clip mode, in the module skewbit-clip.so that
// the program loads for --clip (clip_module.h): seal itself (seccomp) before the
// clip's first byte is read, decode standard input with LibavSource (on the threads
// the parent asked for, which the seal lets it start and nothing else),
// send the clip's facts and audio packets down the pipe, and put each frame in a
// slot the parent has handed back. `--self-test MODE` (tests only) acts out a
// fault right after the seal.
#include "clip_module.h"
#include "ofChildProcess.h"
#include "ofDecoderModes.h"
#include "ofDecoderSeal.h"
#include "ofFdIo.h"
#include "video_child_wire.h"
#include "video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <iconv.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace wire;

namespace {
int readByte(int fd, char& byte) {
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

bool readWhole(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// What decoding needs once sealed: the clip (read and seek), the slot releases,
// the pipe and standard error (/dev/null), the clock libav reads, closing its own
// descriptors at the end, mapping the frame slots, and starting decoding threads.
bool seal(int clip, bool threads) {
    ofSealRules rules{
        {clip, kReleaseFd}, {clip}, {1, 2}, {SYS_clock_gettime, SYS_gettimeofday, SYS_close}, kSlotsFd};
    rules.threads = threads;
    return ofSealDecoder(rules);
}

bool writeAll(int fd, const void* data, size_t size) {
    int error = 0;
    return ofWriteFully(fd, data, size, error);
}

// The MPEG-TS demuxer converts service names with iconv, which loads a converter
// module (a file) on first use: every one it may ask for is loaded before the seal
// and kept open, so later conversions find it loaded.
void loadTextConverters() {
    static const char* const kNames[] = {
        "ISO6937",    "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",
        "ISO-8859-6", "ISO-8859-7",  "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11",
        "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "UCS-2BE",    "KSC_5601",    "GB2312", "UTF-8"};
    for (const char* name : kNames) iconv_open("UTF-8", name);
}

// Faults for the tests of the seal and the limits; none of them may return.
// "mmap" maps the clip: any descriptor but the slots' is refused. "allocate" is
// acted out once the memory limit follows the frame size.
void actOut(const std::string& mode, int clip) { ofActOutSealedFault(mode, clip); }

int run(const std::string& nameHint, const std::string& selfTest) {
    const int out = 1;
    rlimit core{0, 0};  // a crashing decoder leaves no core file behind
    setrlimit(RLIMIT_CORE, &core);
    signal(SIGPIPE, SIG_DFL);  // the parent closing the pipe ends the child
    std::string reason;
    VideoSourceOptions options;
    WireRequest request{};
    if (!readWhole(kReleaseFd, &request, sizeof request)) return 1;
    options.threads = std::clamp<int32_t>(request.threads, 1, kMaxDecodeThreads);
    options.storedOrientation = (request.flags & kRequestStoredOrientation) != 0;
    options.pcmAudio = (request.flags & kRequestPcmAudio) != 0;
    if (request.keepRateNum > 0 && request.keepRateDen > 0)
        options.keepRate = Rational{request.keepRateNum, request.keepRateDen};
    options.alpha = (request.flags & kRequestAlpha) != 0;
    const int clip = dup(0);  // the source's own, closed with it
    const bool threads = options.threads > 1;
    // Decoding threads allocate from the main arena too: glibc's other arenas read
    // /proc/sys/vm/overcommit_memory when they shrink, which the seal refuses.
    if (threads) mallopt(M_ARENA_MAX, 1);
    options.beforeParsing = [&selfTest, clip, threads](std::string& why) {
        loadTextConverters();
        if (!seal(clip, threads)) return why = "cannot confine the clip decoder (seccomp)", false;
        if (selfTest != "allocate") actOut(selfTest, clip);
        return true;
    };
    std::unique_ptr<FrameSource> source = openVideoSourceFd(clip, nameHint, reason, options);
    if (!source) return writeText(out, kError, reason) ? 0 : 1;
    const ClipInfo& c = source->info();
    const AudioTrack& a = source->audio();
    WireInfo w{c.width, c.height, c.timeBase.num, c.timeBase.den, c.frameRate.num, c.frameRate.den,
               c.expectedFrames, c.variableRate, a.params != nullptr, a.timeBase.num, a.timeBase.den,
               c.colour.primaries, c.colour.transfer, c.colour.matrix, c.colour.range, {}, c.alpha ? 1 : 0};
    std::snprintf(w.colourNote, sizeof w.colourNote, "%s", c.colour.note.c_str());
    char tag = kInfo;
    if (!writeAll(out, &tag, 1) || !writeAll(out, &w, sizeof w)) return 1;
    if (a.params) {
        const AVCodecParameters* p = a.params.get();
        const WireAudioParams wp{p->codec_type, p->codec_id, p->format, p->bits_per_coded_sample,
                                 p->bits_per_raw_sample, p->profile, p->level, p->sample_rate,
                                 p->ch_layout.nb_channels, p->ch_layout.order, p->block_align, p->frame_size,
                                 p->initial_padding, p->trailing_padding, p->seek_preroll,
                                 p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p->ch_layout.u.mask : 0,
                                 p->bit_rate, static_cast<uint32_t>(std::max(p->extradata_size, 0))};
        if (!writeAll(out, &wp, sizeof wp) || !writeAll(out, p->extradata, wp.extradataSize)) return 1;
    }
    // The shared frames, once the parent has sized them and handed out the slots.
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    const size_t frameBytes = pixels * (c.alpha ? 4 : 3);
    unsigned char* slots = nullptr;
    RgbFrameView frame;
    AudioPacket packet;
    for (;;) {
        const FrameSource::Item item = source->next(frame, packet, reason);
        if (item == FrameSource::Item::End) {
            const std::string note = source->note();
            if (!note.empty() && !writeText(out, kNote, note)) return 1;
            tag = kEnd;
            return writeAll(out, &tag, 1) ? 0 : 1;
        }
        if (item == FrameSource::Item::Error) return writeText(out, kError, reason) ? 0 : 1;
        if (item == FrameSource::Item::Audio) {
            const WirePacket p{packet.pts, packet.dts, packet.duration, packet.flags,
                               static_cast<uint32_t>(packet.data.size())};
            tag = kAudio;
            if (!writeAll(out, &tag, 1) || !writeAll(out, &p, sizeof p) ||
                !writeAll(out, packet.data.data(), packet.data.size()))
                return 1;
            continue;
        }
        // A free slot: the parent gives each back when it has read the frame in it.
        char slot = 0;
        if (readByte(kReleaseFd, slot) != 1 || slot < 0 || slot >= kSlots) return 1;
        if (!slots) {
            if (selfTest == "allocate") actOut(selfTest, clip);
            void* map = mmap(nullptr, frameBytes * kSlots, PROT_READ | PROT_WRITE, MAP_SHARED, kSlotsFd, 0);
            if (map == MAP_FAILED) return 1;
            slots = static_cast<unsigned char*>(map);
        }
        unsigned char* into = slots + frameBytes * static_cast<size_t>(slot);
        std::memcpy(into, frame.rgb, pixels * 3);
        if (c.alpha) {
            if (frame.alpha) std::memcpy(into + pixels * 3, frame.alpha, pixels);
            else std::memset(into + pixels * 3, 255, pixels);
        }
        const WireFrame f{frame.timing.index, frame.timing.pts, frame.timing.duration, frame.timing.timeBase.num,
                          frame.timing.timeBase.den, slot};
        tag = kFrame;
        if (!writeAll(out, &tag, 1) || !writeAll(out, &f, sizeof f)) return 1;
    }
}
}  // namespace

int runClipMode(const std::string& nameHint, const std::string& selfTest) {
    try {
        return run(nameHint, selfTest);
    } catch (const std::bad_alloc&) {
        return kChildExitNoMemory;  // under the memory limit the parent sets
    }
}

int skewbitClipMode(const char* nameHint, const char* selfTest) {
    return runClipMode(nameHint ? nameHint : "", selfTest ? selfTest : "");
}
