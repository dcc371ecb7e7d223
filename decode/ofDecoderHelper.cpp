// ofDecoderHelper: skewbit-decode's picture mode: decodes one picture for the
// loader. Started by the loader with pipes on fd 0 and 1; seals itself
// (ofDecoderSeal) before reading the picture past its first bytes (which tell
// whether the codecs module is to be loaded first), so a decoder fault on a hostile
// file can neither reach files nor the network. `--self-test MODE` (tests only) acts
// out a fault once the input is read.
#include "ofDecoderModes.h"

#include "colour_convert.h"
#include "ofChildProcess.h"
#include "ofCodecModule.h"
#include "ofDecodeProtocol.h"
#include "ofDecoderSeal.h"
#include "ofFdIo.h"
#include "ofFreeImageStart.h"
#include "ofImageDecode.h"
#include "picture_extras.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace decodeproto;

// The helper's two pipes: its requests and the file's bytes come in on 0, its
// answers and pixels go out on 1.
bool readAll(void* data, size_t size) {
    int error = 0;
    return ofReadFully(0, data, size, error);
}

bool writeAll(const void* data, size_t size) {
    int error = 0;
    return ofWriteFully(1, data, size, error);
}

void copyText(char (&dst)[kTextBytes], const std::string& text) {
    const size_t n = std::min(text.size(), sizeof dst - 1);
    memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Memory the decoder is expected to need at its peak: the file it holds, and per
// pixel FreeImage's bitmap in the format's own pixel type with its 8-bit
// conversion (float formats are tone-mapped through a float copy; a progressive
// JPEG keeps every coefficient: 6 bytes a pixel measured), and a little for the
// program itself. On the safe side: the header does not tell 8 from 16 bits, so
// 8-bit PNGs come out about 4 times their real peak, baseline JPEGs 2 times.
uint64_t peakBytes(const ofProbe& probe, uint64_t fileBytes, int w, int h) {
    const FREE_IMAGE_FORMAT fif = probe.fif;
    int perPixel = 8;
    // HEIF: the YCbCr planes (of the grid and a tile), libheif's RGB and the bitmap.
    // JPEG XL: libjxl's float planes, then the bitmap.
    if (probe.codec == ofCodec::Heif) perPixel = 12;
    else if (probe.codec == ofCodec::Jxl) perPixel = 24;
    else if (fif == FIF_HDR || fif == FIF_PFM || fif == FIF_EXR) perPixel = 28;
    else if (fif == FIF_TIFF || fif == FIF_PSD || fif == FIF_PNG || fif == FIF_J2K || fif == FIF_JP2) perPixel = 16;
    else if (fif == FIF_JPEG) perPixel = 7;
    return (16u << 20) + fileBytes + static_cast<uint64_t>(perPixel) * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
}

// A reply (Probe or Pixels) with what both carry filled in, written whole.
template <class Reply>
bool sendReply(Reply p, ofLoadReason reason, int w, int h, const std::string& text) {
    p.reason = static_cast<int32_t>(reason);
    p.width = w;
    p.height = h;
    copyText(p.text, text);
    return writeAll(&p, sizeof p);
}

bool sendProbe(ofLoadReason reason, int w, int h, const std::string& text, uint64_t peak = 0) {
    Probe p{};
    p.peakBytes = peak;
    return sendReply(p, reason, w, h, text);
}

bool sendPixelsHeader(ofLoadReason reason, int w, int h, int bpp, const std::string& text) {
    Pixels p{};
    p.bytesPerPixel = bpp;
    return sendReply(p, reason, w, h, text);
}

// The blocks after the pixels (none when the probe had already failed).
bool sendExtras(const PictureExtras* more) {
    Extras e{};
    if (!more) return writeAll(&e, sizeof e);
    const PictureMetadata& m = more->blocks();
    const bool alpha = !more->opaque();
    const auto fits = [](const std::vector<unsigned char>& b) { return b.size() <= kMaxBlockBytes ? b.size() : 0; };
    e.alphaBytes = alpha ? static_cast<uint32_t>(more->alpha().size()) : 0;
    e.iccBytes = static_cast<uint32_t>(fits(m.icc));
    e.exifBytes = static_cast<uint32_t>(fits(m.exif));
    e.xmpBytes = static_cast<uint32_t>(fits(m.xmp));
    e.iptcBytes = static_cast<uint32_t>(fits(m.iptc));
    copyText(e.note, more->note());
    return writeAll(&e, sizeof e) && writeAll(more->alpha().data(), e.alphaBytes) &&
           writeAll(m.icc.data(), e.iccBytes) && writeAll(m.exif.data(), e.exifBytes) &&
           writeAll(m.xmp.data(), e.xmpBytes) && writeAll(m.iptc.data(), e.iptcBytes);
}

bool waitForGo() {
    char c = 0;
    return readAll(&c, 1) && c == 'g';
}

// Faults for the tests of the loader's net. Returns true when the mode took over
// the reply (the helper then exits); faults that must be stopped never return.
bool actOut(const std::string& mode, int w, int h) {
    if (mode.empty()) return false;
    ofActOutSealedFault(mode, 0);  // "mmap": its input pipe
    if (mode == "crash") raise(SIGSEGV);
    if (mode == "abort") abort();
    if (mode == "spin")
        for (volatile unsigned long i = 0;; i = i + 1) {
        }
    if (mode == "stall") waitForGo();  // the loader waits for the probe: nobody moves
    if (mode == "oversize") {
        sendProbe(ofLoadReason::Ok, 100000, 100000, "");
        return true;
    }
    if (mode == "short" || mode == "bpp") {
        if (!sendProbe(ofLoadReason::Ok, w, h, "") || !waitForGo()) return true;
        const int bpp = mode == "bpp" ? 2 : 3;
        const std::vector<unsigned char> half(static_cast<size_t>(w) * h * bpp / 2, 7);
        if (sendPixelsHeader(ofLoadReason::Ok, w, h, bpp, "")) writeAll(half.data(), half.size());
        return true;
    }
    return false;
}

// Decoding threads for the codecs that use them: as asked, or one per CPU this
// process may run on, at most 8. Counted before the seal (glibc reads /sys for it).
int decodingThreads(uint32_t flags) {
    const int asked = static_cast<int>((flags & kThreadsMask) >> kThreadsShift);
    if (asked > 0) return asked;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, std::min(cpus, 8));
}

// The request and the file's first bytes, read before the seal: they say whether
// the codecs module is wanted, which must be loaded before it.
struct Input {
    Request req{};
    std::unique_ptr<unsigned char[]> bytes;
    size_t head = 0;  // bytes read so far
};

bool readHead(Input& in) {
    if (!readAll(&in.req, sizeof in.req) || in.req.magic != kMagic || in.req.size == 0) return false;
    in.req.hint[sizeof in.req.hint - 1] = '\0';
    in.bytes.reset(new unsigned char[in.req.size]);
    in.head = static_cast<size_t>(std::min<uint64_t>(in.req.size, kCodecSniffBytes));
    return readAll(in.bytes.get(), in.head);
}

int run(Input& in, int threads, const std::string& selfTest) {
    const Request& req = in.req;
    if (!readAll(in.bytes.get() + in.head, req.size - in.head)) return 1;
    std::unique_ptr<unsigned char[]> bytes = std::move(in.bytes);
    const bool rgb = (req.flags & kFlagRgb) != 0;

    MemoryStream stream{bytes.get(), static_cast<size_t>(req.size), 0};
    Source s = memorySource(&stream);
    const bool stored = (req.flags & kFlagStoredOrientation) != 0;
    ofProbe probe = ofProbePicture(s, req.hint, kMaxPicturePixels, stored);
    if (stored) probe.orientation = 1;
    probe.threads = threads;
    const bool extras = rgb && (req.flags & kExtraFlags);
    std::unique_ptr<PictureExtras> more;
    if (extras && probe.ok()) more = std::make_unique<PictureExtras>(req.flags, bytes.get(), req.size, probe);
    if (actOut(selfTest, probe.width, probe.height)) return 0;
    if (!sendProbe(probe.reason, probe.width, probe.height, probe.ok() ? probe.warning : probe.text,
                   probe.ok() ? peakBytes(probe, req.size, probe.width, probe.height) : 0))
        return 1;
    if (!probe.ok() || !waitForGo()) return 0;

    FIBITMAP* dib = ofDecodeProbed(s, bytes.get(), static_cast<size_t>(req.size), probe);
    bytes.reset();
    if (!dib) return sendPixelsHeader(probe.reason, 0, 0, 0, probe.text) ? 0 : 1;
    if (more) more->decoded(dib, probe);
    const int bpp = ofDeliveredBytesPerPixel(dib, rgb);
    if (!sendPixelsHeader(ofLoadReason::Ok, probe.width, probe.height, bpp, probe.warning)) return 1;
    // Rows go out in batches of about 1 MiB; rows whose colours are converted, on
    // the decoding threads, in batches of 4 MiB.
    const size_t rowBytes = static_cast<size_t>(probe.width) * bpp;
    const size_t batchBytes = more && more->converts() ? 4u << 20 : 1u << 20;
    const int batch = static_cast<int>(std::max<size_t>(1, batchBytes / rowBytes));
    std::vector<unsigned char> buf(rowBytes * batch);
    for (int y = 0; y < probe.height; y += batch) {
        const int n = std::min(batch, probe.height - y);
        if (more) more->copyRows(dib, y, n, buf.data(), threads);
        else
            for (int i = 0; i < n; ++i) ofCopyRow(dib, y + i, rgb, buf.data() + rowBytes * i);
        if (!writeAll(buf.data(), rowBytes * n)) return 1;
    }
    FreeImage_Unload(dib);
    return extras && !sendExtras(more.get()) ? 1 : 0;
}

}  // namespace

int runPictureMode(const std::string& selfTest) {
    ofInitFreeImage();
    colourStart();
    int status;
    try {
        Input in;
        if (!readHead(in)) return 1;
        std::string why;  // a module that does not load is told by the probe
        if (ofSniffCodec(in.bytes.get(), in.head) != ofCodec::None) ofLoadCodecModule(why);
        const int threads = decodingThreads(in.req.flags);
        // Decoding threads allocate from the main arena too: glibc's other arenas read
        // /proc/sys/vm/overcommit_memory when they shrink, which the seal refuses.
        mallopt(M_ARENA_MAX, 1);
        if (!ofSealDecoder()) return 4;
        status = run(in, threads, selfTest);
    } catch (const std::bad_alloc&) {
        status = kChildExitNoMemory;
    }
    return status;
}
