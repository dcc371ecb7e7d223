// png_writer: packed RGB (and alpha) to a standard 8-bit truecolour PNG on several cores. Bands
// of rows (about 1 MiB, cut by the picture's size alone) are filtered (Up) and
// deflated at zlib level 1 each on its own, joined into one zlib stream as parallel
// gzip does, and written in order while later ones compress: threads + 2 bands in
// memory, never a copy of the picture. Same bytes for any thread count. For a
// picture that is one of many encoded side by side, one core each, writePngOneCall
// deflates the whole filtered picture in one libdeflate call instead: about twice
// as fast as zlib and a few percent smaller, for a filtered copy of the picture.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What a PNG carries beside its RGB rows (each may be absent): an alpha plane
// (w * h bytes; the PNG is then RGBA), an ICC profile (iCCP), EXIF (eXIf, a TIFF
// structure) and XMP (iTXt).
struct PngInfo {
    const unsigned char* alpha = nullptr;
    const std::vector<unsigned char>* icc = nullptr;
    const std::vector<unsigned char>* exif = nullptr;
    const std::vector<unsigned char>* xmp = nullptr;
};

// Receives the PNG in order, piece by piece; returns false (with `reason`) to stop.
using PngSink = std::function<bool(const unsigned char* data, size_t size, std::string& reason)>;

// Encodes w x h packed RGB (rows from the top; 1..1048576 on each side) with
// `threads` threads in all (the caller's included; below 1 counts as 1). On failure
// returns false with `reason`; what was already given to the sink stays given.
bool writePng(const PngSink& sink, const unsigned char* rgb, int w, int h, int threads, std::string& reason,
              const PngInfo& info = {});
// The same, written to `fd` (a write error, e.g. a closed pipe or a full disk, stops
// the encoding and is the reason).
bool writePng(int fd, const unsigned char* rgb, int w, int h, int threads, std::string& reason,
              const PngInfo& info = {});
// The same, into `bytes` (replaced).
bool encodePng(const unsigned char* rgb, int w, int h, int threads, std::vector<unsigned char>& bytes,
               std::string& reason);

// One picture on one core: the rows filtered (Up) into one buffer and deflated by
// libdeflate at level 1 in one call, written as IDAT chunks of at most 8 MiB. Its
// bytes differ from writePng's, and depend on the pixels alone.
// With an alpha plane, the RGBA rows are one more picture-sized buffer.
bool writePngOneCall(const PngSink& sink, const unsigned char* rgb, int w, int h, std::string& reason,
                     const PngInfo& info = {});
bool writePngOneCall(int fd, const unsigned char* rgb, int w, int h, std::string& reason, const PngInfo& info = {});
bool encodePngOneCall(const unsigned char* rgb, int w, int h, std::vector<unsigned char>& bytes, std::string& reason);
// The same bytes without a filtered copy: `rgb` (w*h*3 bytes) is filtered in place,
// growing by a byte a row (no move when its capacity has h bytes to spare), and the
// stream is deflated into `scratch` when it fits in scratch's size. `rgb` is
// spent afterwards (emptied); `scratch` holds what the stream left there. With an
// alpha plane it is writePngOneCall's RGBA copy instead.
bool writePngOneCallInPlace(const PngSink& sink, std::vector<unsigned char>& rgb, int w, int h,
                            std::vector<unsigned char>& scratch, std::string& reason, const PngInfo& info = {});
bool writePngOneCallInPlace(int fd, std::vector<unsigned char>& rgb, int w, int h, std::vector<unsigned char>& scratch,
                            std::string& reason, const PngInfo& info = {});
