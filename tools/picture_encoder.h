// picture_encoder: packed RGB (rows from the top) to a picture file's bytes, written
// straight to a file descriptor, in the format an output name asks for. Every
// still output goes through encodeToFd, the one place a faster encoder slots in.
// PNG is our own encoder; every other format is FreeImage's, run in skewbit-decode's
// sealed encode mode (this program links no FreeImage).
#pragma once
#include "frame_source.h"
#include "ofPictureFormats.h"

#include <functional>
#include <memory>
#include <string>

// The picture format (ofPictureFormats.h) for an output name, by extension; "-"
// and names without an extension get PNG. Returns -1 (with `reason`) for formats
// that cannot be written at all (unknown, read-only, or a writer that fails on
// every picture).
int outputFormatFor(const std::string& path, std::string& reason);

// "" when `format` can hold a w x h picture, else why not ("ICO pictures are
// square, 16 to 256 pixels a side; this one is 320 x 240").
std::string formatSizeProblem(int format, int w, int h);

// --quality for JPEG and WebP when none is given: the libraries' own default, so
// outputs stay the files earlier versions wrote.
constexpr int kDefaultQuality = 75;
// `threads` for a picture encoded side by side with others, one core each.
constexpr int kSideBySide = 0;

// True for the formats --quality applies to.
bool formatHasQuality(int format);
// The formats whose files here hold an ICC profile (PNG, JPEG, WebP, TIFF) and an
// alpha channel (PNG, WebP, TIFF).
bool formatHoldsProfile(int format);
bool formatHoldsAlpha(int format);

// What a picture carries beside its RGB into the formats that hold it: its alpha
// plane (w * h bytes) and its profile and metadata. PNG: iCCP, eXIf, XMP in iTXt;
// JPEG: ICC in APP2, EXIF and XMP in APP1, IPTC in APP13; WebP: ICCP, EXIF, XMP;
// TIFF: the profile and XMP.
struct PictureAddition {
    const unsigned char* alpha = nullptr;
    const PictureDescription* description = nullptr;
};

// Encodes w x h packed RGB in `format` and writes it to `fd` from its current
// position. 8-bit-only formats get a quantised palette; PNG goes through our
// banded encoder (zlib level 1, bands deflated side by side).
// `threads` is how many cores this one picture may use, or kSideBySide when other
// pictures are being encoded on the other cores at the same time (folders): PNG is
// then deflated in one libdeflate call on one core (writePngOneCall). FreeImage's
// encoders, for the other formats, use one core (in the encode mode's child).
// `quality` (1-100; 0 for kDefaultQuality) is used by JPEG and WebP (lossy).
bool encodeToFd(int format, const unsigned char* rgb, int w, int h, int fd, std::string& reason, int threads = 1,
                int quality = 0, const PictureAddition& add = {});

// FreeImage's encoder for `format` in skewbit-decode's encode mode: `flags` are
// FreeImage's save flags, `frameTimeMs` >= 0 a GIF frame's FrameTime tag. The
// encoded bytes are handed to `take` in pieces, in order (false from it, with
// `reason`, stops). False with a one-line `reason` when the picture could not be made.
using EncodedBytes = std::function<bool(const unsigned char* data, size_t size, std::string& reason)>;
bool encodeInDecoder(int format, const unsigned char* rgb, int w, int h, int flags, int frameTimeMs,
                     const EncodedBytes& take, std::string& reason, const PictureAddition& add = {});

// The PNG writer's view of `add`.
struct PngInfo;
PngInfo pngInfoOf(const PictureAddition& add);

// One encode-mode child kept for picture after picture (a GIF's frames), so its
// start is paid once. Used by one thread at a time; after a failure it is spent.
class EncoderChild {
public:
    EncoderChild();
    ~EncoderChild();
    EncoderChild(const EncoderChild&) = delete;
    EncoderChild& operator=(const EncoderChild&) = delete;
    bool encode(int format, const unsigned char* rgb, int w, int h, int flags, int frameTimeMs,
                const EncodedBytes& take, std::string& reason, const PictureAddition& add = {});
    bool usable() const { return !spent_; }

private:
    struct Child;
    bool start(long long pixels, std::string& reason);
    std::unique_ptr<Child> child_;
    long long pixels_ = 0;  // the memory limit was set for pictures this big
    double cpu_ = 0;        // CPU seconds allowed so far, over every picture
    bool spent_ = false;
};
