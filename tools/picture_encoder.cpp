// picture_encoder: the format table (FreeImage's extensions, what it writes, the
// per-format size limits of its writers as measured on FreeImage 3.18: ICO square
// 16-256, JPEG 2000 at least 32 a side, WebP under 16384) as plain data, and the
// client of skewbit-decode's encode mode (ofEncodeProtocol.h): one child a picture,
// limits from the picture's size, every transfer bound by a deadline.
#include "picture_encoder.h"

#include "ofChildProcess.h"
#include "ofEncodeProtocol.h"
#include "ofFdIo.h"
#include "ofImageLoader.h"
#include "output_file.h"
#include "paths.h"
#include "png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
// outputFormatFor indexes kFormats directly with a format id, so a row's position is its key. The
// rows must stay in id order, and a read-only format keeps its row too, or every later id would
// pick up its neighbour's name and flag.
struct FormatInfo {
    const char* name;  // FreeImage's name of the format, as messages give it
    bool writable;     // FreeImage writes it from 24 or 8 bits, and the writer works
};
// By format id. FreeImage lists JPEG-XR as writable, but its writer fails on every
// picture; WBMP, HDR, EXR and PFM write neither 24 nor 8 bits.
constexpr FormatInfo kFormats[kFormatCount] = {
    {"BMP", true},   {"ICO", true},     {"JPEG", true},  {"JNG", true},    {"KOALA", false}, {"IFF", false},
    {"MNG", false},  {"PBM", true},     {"PBMRAW", true}, {"PCD", false},  {"PCX", false},   {"PGM", true},
    {"PGMRAW", true}, {"PNG", true},    {"PPM", true},   {"PPMRAW", true}, {"RAS", false},   {"TARGA", true},
    {"TIFF", true},  {"WBMP", false},   {"PSD", true},   {"CUT", false},   {"XBM", false},   {"XPM", true},
    {"DDS", false},  {"GIF", true},     {"HDR", false},  {"G3", false},    {"SGI", false},   {"EXR", false},
    {"J2K", true},   {"JP2", true},     {"PFM", false},  {"PICT", false},  {"RAW", false},   {"WebP", true},
    {"JPEG-XR", false}};

// Every name FreeImage takes a format from (its extension lists and format names),
// lower case.
struct Extension {
    const char* ext;
    int format;
};
// Formats that cannot be written are listed as well, so that outputFormatFor can tell a known name
// from an unknown one: "out.cr2" is refused with "cannot write RAW pictures", "out.abc" with
// "unknown picture format '.abc'".
constexpr Extension kExtensions[] = {
    {"3fr", kFormatRaw},   {"arw", kFormatRaw},       {"bay", kFormatRaw},      {"bmp", kFormatBmp},
    {"bmq", kFormatRaw},   {"bw", kFormatSgi},        {"cap", kFormatRaw},      {"cine", kFormatRaw},
    {"cr2", kFormatRaw},   {"crw", kFormatRaw},       {"cs1", kFormatRaw},      {"cut", kFormatCut},
    {"dc2", kFormatRaw},   {"dcr", kFormatRaw},       {"dds", kFormatDds},      {"dng", kFormatRaw},
    {"drf", kFormatRaw},   {"dsc", kFormatRaw},       {"erf", kFormatRaw},      {"exr", kFormatExr},
    {"fff", kFormatRaw},   {"g3", kFormatFaxG3},      {"gif", kFormatGif},      {"hdp", kFormatJxr},
    {"hdr", kFormatHdr},   {"ia", kFormatRaw},        {"ico", kFormatIco},      {"iff", kFormatIff},
    {"iiq", kFormatRaw},   {"j2c", kFormatJ2k},       {"j2k", kFormatJ2k},      {"jif", kFormatJpeg},
    {"jng", kFormatJng},   {"jp2", kFormatJp2},       {"jpe", kFormatJpeg},     {"jpeg", kFormatJpeg},
    {"jpeg-xr", kFormatJxr}, {"jpg", kFormatJpeg},    {"jxr", kFormatJxr},      {"k25", kFormatRaw},
    {"kc2", kFormatRaw},   {"kdc", kFormatRaw},       {"koa", kFormatKoala},    {"koala", kFormatKoala},
    {"lbm", kFormatIff},   {"mdc", kFormatRaw},       {"mef", kFormatRaw},      {"mng", kFormatMng},
    {"mos", kFormatRaw},   {"mrw", kFormatRaw},       {"nef", kFormatRaw},      {"nrw", kFormatRaw},
    {"orf", kFormatRaw},   {"pbm", kFormatPbm},       {"pbmraw", kFormatPbmRaw}, {"pcd", kFormatPcd},
    {"pct", kFormatPict},  {"pcx", kFormatPcx},       {"pef", kFormatRaw},      {"pfm", kFormatPfm},
    {"pgm", kFormatPgm},   {"pgmraw", kFormatPgmRaw}, {"pic", kFormatPict},     {"pict", kFormatPict},
    {"png", kFormatPng},   {"ppm", kFormatPpm},       {"ppmraw", kFormatPpmRaw}, {"psb", kFormatPsd},
    {"psd", kFormatPsd},   {"ptx", kFormatRaw},       {"pxn", kFormatRaw},      {"qtk", kFormatRaw},
    {"raf", kFormatRaw},   {"ras", kFormatRas},       {"raw", kFormatRaw},      {"rdc", kFormatRaw},
    {"rgb", kFormatSgi},   {"rgba", kFormatSgi},      {"rw2", kFormatRaw},      {"rwl", kFormatRaw},
    {"rwz", kFormatRaw},   {"sgi", kFormatSgi},       {"sr2", kFormatRaw},      {"srf", kFormatRaw},
    {"srw", kFormatRaw},   {"sti", kFormatRaw},       {"targa", kFormatTarga},  {"tga", kFormatTarga},
    {"tif", kFormatTiff},  {"tiff", kFormatTiff},     {"wap", kFormatWbmp},     {"wbm", kFormatWbmp},
    {"wbmp", kFormatWbmp}, {"wdp", kFormatJxr},       {"webp", kFormatWebp},    {"x3f", kFormatRaw},
    {"xbm", kFormatXbm},   {"xpm", kFormatXpm}};

// Expects the extension without its dot, in any case; -1 when it is not in the table. The copy
// taken by value is lowered in place, and the cast to unsigned char is needed because tolower is
// undefined for negative char values.
int formatOfExtension(std::string ext) {
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Extension& e : kExtensions)
        if (ext == e.ext) return e.format;
    return -1;
}

// Resource limits count whole seconds, so a budget is rounded up: 0.4 s becomes 1 rather than a
// limit of 0.
rlim_t wholeSeconds(double s) { return static_cast<rlim_t>(std::ceil(s)); }

// Why the encode mode's child ended the way it did, for a failure it did not explain.
std::string childFailure(const ofChildEnd& end, const std::string& name, double cpu) {
    // The order of the tests decides the message: an end by deadline or by memory is named before
    // the bare signals are looked at. SIGXCPU comes from the soft CPU limit and SIGKILL from the
    // hard one a second later.
    if (end.how == ofChildEnd::How::Killed) return "the picture encoder stopped: no answer in time";
    if (end.outOfMemory()) return "the picture encoder stopped: it ran out of its memory limit";
    if (end.signalled(SIGXCPU) || end.signalled(SIGKILL))
        return "the picture encoder stopped: it used up its " + std::to_string(wholeSeconds(cpu)) + " s of CPU time";
    // A clean exit gets here only because a transfer failed, so the child left before its whole
    // reply was read.
    if (end.clean()) return "the picture encoder's reply was cut short";
    return "the picture encoder failed: " + end.describe(name);
}
}  // namespace

int outputFormatFor(const std::string& path, std::string& reason) {
    const std::string base = nameOf(path);
    if (path == "-" || base.find('.') == std::string::npos) return kFormatPng;
    // The text after the last dot counts: "a.tar.JPG" gives "JPG" and so JPEG. A name that ends in
    // a dot leaves an empty extension, which matches no entry and is refused as unknown.
    const int format = formatOfExtension(base.substr(base.rfind('.') + 1));
    if (format < 0) {
        reason = "unknown picture format '" + base.substr(base.rfind('.')) + "'";
        return -1;
    }
    if (!kFormats[format].writable) {
        reason = std::string("cannot write ") + kFormats[format].name + " pictures (png, jpg, bmp, tif and webp are written)";
        return -1;
    }
    return format;
}

// Tells only of the formats with a limit listed here; any other format gets "". A 320 x 240 ICO is
// refused for not being square, while 256 x 256 passes.
std::string formatSizeProblem(int format, int w, int h) {
    const std::string size = "; this one is " + std::to_string(w) + " x " + std::to_string(h);
    switch (format) {
        case kFormatIco:
            if (w != h || w < 16 || w > 256) return "ICO pictures are square, 16 to 256 pixels a side" + size;
            break;
        case kFormatJ2k:
        case kFormatJp2:
            if (w < 32 || h < 32) return "JPEG 2000 pictures are at least 32 pixels a side" + size;
            break;
        case kFormatWebp:
            if (w > 16383 || h > 16383) return "WebP pictures are at most 16383 pixels a side" + size;
            break;
        // JNG shares JPEG's limit because it keeps its colour data as a JPEG stream.
        case kFormatJpeg:
        case kFormatJng:
            if (w > 65500 || h > 65500) return "JPEG pictures are at most 65500 pixels a side" + size;
            break;
        default: break;
    }
    return "";
}

bool formatHasQuality(int format) { return format == kFormatJpeg || format == kFormatWebp; }
bool formatHoldsProfile(int format) {
    return format == kFormatPng || format == kFormatJpeg || format == kFormatWebp || format == kFormatTiff;
}
bool formatHoldsAlpha(int format) { return format == kFormatPng || format == kFormatWebp || format == kFormatTiff; }

// Owns the parent's ends of the two pipes together with the process. The destructor body runs
// before the members are destroyed, so the child sees its input close before ofChildProcess reaps
// it. A descriptor of -1 is already closed or was never opened.
struct EncoderChild::Child {
    ofChildProcess process;
    int in = -1, out = -1;
    ~Child() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

// Defined here and not in the header because unique_ptr needs the complete Child type to destroy
// it.
EncoderChild::EncoderChild() = default;
EncoderChild::~EncoderChild() = default;  // closing its input ends the child; ofChildProcess reaps it

// Replaces any earlier child with a new one whose memory limit suits `pixels`. The fields that
// describe the child change only on success; on failure child_ is left empty, and encode marks the
// object spent.
bool EncoderChild::start(long long pixels, std::string& reason) {
    using namespace encodeproto;
    child_.reset();
    const std::string program = ofFindDecoderHelper();
    if (program.empty()) {
        reason = "the picture encoder is missing: no skewbit-decode beside the program or in its "
                 "Skewbit.app/Contents/MacOS";
        return false;
    }
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile. A stray copy of the
    // write end would keep the child from ever seeing its input end.
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    auto child = std::make_unique<Child>();
    ofChildSpawn spawn;
    spawn.program = program;
    spawn.args = {"skewbit-decode", "--encode"};
    spawn.fds = {{toChild[0], 0}, {fromChild[1], 1}};
    const int err = child->process.start(spawn);
    // The parent drops the child's ends at once: while it held the write end of the reply pipe
    // itself, a dead child would never show up as end of file.
    close(toChild[0]);
    close(fromChild[1]);
    // Handed over before the error check, so that the early return closes both through ~Child.
    child->in = toChild[1];
    child->out = fromChild[0];
    if (err != 0) {
        reason = "the picture encoder cannot start: " + program + " (" + std::strerror(err) + ")";
        return false;
    }
    // Limits are in place before encode sends the first byte, so no picture data is handled
    // without them. A core limit of 0 keeps a crash from dumping the picture to disk.
    child->process.setLimit(RLIMIT_CORE, 0, 0);
#ifndef SKEWBIT_ASAN  // the sanitizer reserves terabytes of address space for itself
    child->process.setLimit(RLIMIT_AS, addressSpace(pixels), addressSpace(pixels));
#endif
    // With a full pipe a blocking write could hang for as long as the child does not read;
    // non-blocking, it returns and the deadline can be checked.
    fcntl(child->in, F_SETFL, O_NONBLOCK);
    child_ = std::move(child);
    pixels_ = pixels;
    // CPU time is counted per process, so a new child starts its allowance from zero.
    cpu_ = 0;
    return true;
}

// Sends one request and streams the reply to `take`. On success the child stays for the next
// picture. After a failure the pipes may be stopped in mid-message, so the child is given up and
// every later call is refused.
bool EncoderChild::encode(int format, const unsigned char* rgb, int w, int h, int flags, int frameTimeMs,
                          const EncodedBytes& take, std::string& reason, const PictureAddition& add) {
    using namespace encodeproto;
    if (spent_) {
        reason = "the picture encoder failed before";
        return false;
    }
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
    const long long pixels = static_cast<long long>(w) * h;
    // A larger picture than the memory limit was set for: a new child.
    if ((!child_ || pixels > pixels_) && !start(pixels, reason)) {
        spent_ = true;
        return false;
    }
    Child& c = *child_;
    // Writing to a pipe whose reader has died raises SIGPIPE, which by default ends this program;
    // held back, the write fails and the error is reported below.
    ofHoldSigpipe holdSigpipe;
    const double budget = cpuSeconds(pixels);
    // The limit covers the child's whole life, so each picture adds its budget to the sum. With
    // 2.5 s a picture, the soft limit is 3 s for the first and 5 s after the second.
    cpu_ += budget;
    c.process.setLimit(RLIMIT_CPU, wholeSeconds(cpu_), wholeSeconds(cpu_) + 1);
    // Wall-clock time for the whole exchange, not for each transfer: a budget of 3 s gives 150 s.
    const double deadline = ofMonotonicSeconds() + 120.0 + 10.0 * budget;

    // The blocks a format holds, within the child's limits; the others stay behind.
    static const std::vector<unsigned char> kNone;
    const PictureDescription* d = add.description;
    const bool jpeg = format == kFormatJpeg, webp = format == kFormatWebp, tiff = format == kFormatTiff;
    // Returns a reference, so that large blocks are not copied; kNone is static to outlive the
    // call. A block that is too big is left out without failing the picture.
    const auto block = [&](const std::vector<unsigned char>& b, bool holds) -> const std::vector<unsigned char>& {
        return d && holds && b.size() <= kMaxBlockBytes ? b : kNone;
    };
    const std::vector<unsigned char>& icc = block(d ? d->icc : kNone, jpeg || webp || tiff);
    const std::vector<unsigned char>& exif = block(d ? d->exif : kNone, jpeg || webp);
    const std::vector<unsigned char>& xmp = block(d ? d->xmp : kNone, jpeg || webp || tiff);
    const std::vector<unsigned char>& iptc = block(d ? d->iptc : kNone, jpeg);
    const bool alpha = add.alpha && formatHoldsAlpha(format);
    const Request req{kMagic, format, w, h, flags, frameTimeMs, alpha ? 1 : 0, static_cast<uint32_t>(icc.size()),
                      static_cast<uint32_t>(exif.size()), static_cast<uint32_t>(xmp.size()),
                      static_cast<uint32_t>(iptc.size())};
    Reply rep{};
    // The order is fixed by the request: pixels, alpha if flagged, then ICC, EXIF, XMP and IPTC
    // with the sizes just announced. For 640 x 480 that is 921600 bytes of RGB and 307200 of
    // alpha. The first failure skips the rest.
    bool ok = ofWriteAll(c.in, &req, sizeof req, deadline) &&
              ofWriteAll(c.in, rgb, static_cast<size_t>(pixels) * 3, deadline) &&
              (!alpha || ofWriteAll(c.in, add.alpha, static_cast<size_t>(pixels), deadline)) &&
              ofWriteAll(c.in, icc.data(), icc.size(), deadline) && ofWriteAll(c.in, exif.data(), exif.size(), deadline) &&
              ofWriteAll(c.in, xmp.data(), xmp.size(), deadline) && ofWriteAll(c.in, iptc.data(), iptc.size(), deadline) &&
              ofReadAll(c.out, &rep, sizeof rep, deadline);
    bool explained = false;
    if (ok && rep.ok != 1) {
        // The text comes from another process, so it is terminated here, and bytes outside
        // printable ASCII become '?' to keep the message on one plain line.
        rep.text[sizeof rep.text - 1] = '\0';
        reason = rep.text;
        for (char& ch : reason)
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '?';
        ok = false;
        explained = true;
    }
    // The encoded bytes, passed on as they come.
    std::vector<unsigned char> buf(ok ? std::min<uint64_t>(rep.size, 1u << 20) : 0);
    // At most 1 MiB is held at a time: a 2.5 MiB file arrives as pieces of 1, 1 and 0.5 MiB.
    // `take` may therefore have passed on part of a file before a later piece fails.
    for (uint64_t left = ok ? rep.size : 0; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        ok = ofReadAll(c.out, buf.data(), n, deadline);
        if (ok && !take(buf.data(), n, reason)) {
            ok = false;
            // `take` has set its own reason, which the child's end must not overwrite.
            explained = true;
        }
        left -= ok ? n : 0;
    }
    if (ok) return true;
    // Whatever went wrong, this child is done: how it ended tells why, unless it said so.
    spent_ = true;
    // Closing the pipes first lets a child that is still reading or writing notice and end,
    // instead of holding up the wait below.
    close(c.in);
    close(c.out);
    // Keeps ~Child from closing the same numbers again, when they may already belong to other
    // files.
    c.in = c.out = -1;
    const ofChildEnd end = c.process.wait(ofMonotonicSeconds() >= deadline ? 0 : deadline);
    if (!explained) reason = childFailure(end, c.process.name(), cpu_);
    return false;
}

// For a single picture: the child is started by encode and ends with this scope.
bool encodeInDecoder(int format, const unsigned char* rgb, int w, int h, int flags, int frameTimeMs,
                     const EncodedBytes& take, std::string& reason, const PictureAddition& add) {
    EncoderChild child;
    return child.encode(format, rgb, w, h, flags, frameTimeMs, take, reason, add);
}

bool encodeToFd(int format, const unsigned char* rgb, int w, int h, int fd, std::string& reason, int threads,
                int quality, const PictureAddition& add) {
    // Checked before anything is written or started, so a picture of an impossible size leaves
    // `fd` untouched.
    const std::string sizeProblem = formatSizeProblem(format, w, h);
    if (!sizeProblem.empty()) {
        reason = sizeProblem;
        return false;
    }
    // PNG: our banded encoder, streamed to the file on `threads` cores.
    const PngInfo png = pngInfoOf(add);
    if (format == kFormatPng && threads == kSideBySide) return writePngOneCall(fd, rgb, w, h, reason, png);
    if (format == kFormatPng) return writePng(fd, rgb, w, h, threads, reason, png);
    // FreeImage takes a JPEG or WebP quality of 1..100 as the save flags themselves;
    // JPEG's Huffman tables are made for the picture (as jpegtran -optimize does).
    int flags = formatHasQuality(format) ? std::clamp(quality > 0 ? quality : kDefaultQuality, 1, 100) : 0;
    if (format == kFormatJpeg) flags |= encodeproto::kJpegOptimise;
    // Writes each piece as it arrives, so after a failure `fd` may hold the beginning of a file.
    const EncodedBytes write = [fd](const unsigned char* data, size_t size, std::string& why) {
        int error = 0;
        if (ofWriteFully(fd, data, size, error)) return true;
        why = std::strerror(error);
        return false;
    };
    return encodeInDecoder(format, rgb, w, h, flags, -1, write, reason, add);
}

// Holds pointers into `add`, not copies, so the alpha plane and the description must outlive the
// result. IPTC is not passed on to PNG.
PngInfo pngInfoOf(const PictureAddition& add) {
    PngInfo png;
    png.alpha = add.alpha;
    if (const PictureDescription* d = add.description) {
        png.icc = &d->icc;
        png.exif = &d->exif;
        png.xmp = &d->xmp;
    }
    return png;
}
