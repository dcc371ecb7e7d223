// ofEncoderMode: skewbit-decode's encode mode: one still picture for the render
// tool (ofEncodeProtocol.h) in a FreeImage format, so only this program links
// FreeImage. Sealed like the picture mode before it reads the pixels: fd 0 in,
// fd 1 out, memory, exit. It takes picture after picture until its input ends
// (a GIF's frames through one child). The calls are the ones the tool made in-process before
// (a 24-bit bitmap, Wu's quantiser for 8-bit-only formats, the save flags), so the
// bytes are the same.
#include "ofDecoderModes.h"

#include "ofChildProcess.h"
#include "ofDecoderSeal.h"
#include "ofEncodeProtocol.h"
#include "ofFdIo.h"
#include "ofFreeImageStart.h"
#include "ofPictureFormats.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace encodeproto;

bool reply(bool ok, uint64_t size, const std::string& text) {
    Reply r{};
    r.ok = ok ? 1 : 0;
    r.size = size;
    const size_t n = std::min(text.size(), sizeof r.text - 1);
    std::memcpy(r.text, text.data(), n);
    int error = 0;
    return ofWriteFully(1, &r, sizeof r, error);
}

bool setFrameTime(FIBITMAP* dib, DWORD ms) {
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return false;
    const bool ok = FreeImage_SetTagKey(tag, "FrameTime") && FreeImage_SetTagType(tag, FIDT_LONG) &&
                    FreeImage_SetTagCount(tag, 1) && FreeImage_SetTagLength(tag, 4) &&
                    FreeImage_SetTagValue(tag, &ms) && FreeImage_SetMetadata(FIMD_ANIMATION, dib, "FrameTime", tag);
    FreeImage_DeleteTag(tag);
    return ok;
}

// The blocks a picture came with, as the tool sent them.
struct Blocks {
    std::vector<unsigned char> icc, exif, xmp, iptc;
};

bool setBlockTag(FIBITMAP* dib, FREE_IMAGE_MDMODEL model, const char* key, const std::vector<unsigned char>& data,
                 FREE_IMAGE_MDTYPE type) {
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return false;
    const bool ok = FreeImage_SetTagKey(tag, key) && FreeImage_SetTagType(tag, type) &&
                    FreeImage_SetTagCount(tag, static_cast<DWORD>(data.size())) &&
                    FreeImage_SetTagLength(tag, static_cast<DWORD>(data.size())) &&
                    FreeImage_SetTagValue(tag, data.data()) && FreeImage_SetMetadata(model, dib, key, tag);
    FreeImage_DeleteTag(tag);
    return ok;
}

// The profile, EXIF and XMP on the bitmap, where FreeImage's writers take them
// (JPEG APP2 and APP1, WebP's chunks, TIFF's tags).
bool attach(FIBITMAP* dib, const Blocks& b, FREE_IMAGE_FORMAT fif) {
    if (!b.icc.empty() && !FreeImage_CreateICCProfile(dib, const_cast<unsigned char*>(b.icc.data()),
                                                      static_cast<long>(b.icc.size())))
        return false;
    if (!b.exif.empty()) {
        // FreeImage writes its raw EXIF as it is: a JPEG's APP1 starts "Exif\0\0", a
        // WebP EXIF chunk holds the TIFF structure alone.
        std::vector<unsigned char> raw;
        if (fif == FIF_JPEG) raw = {'E', 'x', 'i', 'f', 0, 0};
        raw.insert(raw.end(), b.exif.begin(), b.exif.end());
        if (!setBlockTag(dib, FIMD_EXIF_RAW, "ExifRaw", raw, FIDT_BYTE)) return false;
    }
    return b.xmp.empty() || setBlockTag(dib, FIMD_XMP, "XMLPacket", b.xmp, FIDT_ASCII);
}

// IPTC goes into a JPEG as Photoshop's APP13 resource 0x0404, after the markers
// FreeImage wrote in front of the frame.
std::vector<unsigned char> withIptc(const BYTE* data, DWORD size, const std::vector<unsigned char>& iptc) {
    static const char kHead[] = "Photoshop 3.0\0" "8BIM\x04\x04";  // its NULs: 14 + 6 bytes
    const size_t n = iptc.size(), pad = n & 1, len = 2 + 20 + 2 + 4 + n + pad;
    std::vector<unsigned char> out(data, data + size);
    if (len > 0xFFFF || size < 4) return out;
    // After SOI and the APPn markers FreeImage wrote.
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF && data[at + 1] >= 0xE0 && data[at + 1] <= 0xEF)
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    if (at > size) return out;
    std::vector<unsigned char> seg;
    seg.reserve(2 + len);
    const auto put = [&seg](unsigned v) { seg.push_back(static_cast<unsigned char>(v)); };
    put(0xFF), put(0xED), put(len >> 8), put(len & 0xFF);
    seg.insert(seg.end(), kHead, kHead + 20);
    put(0), put(0);  // the resource's empty name, padded to two bytes
    put(n >> 24), put((n >> 16) & 0xFF), put((n >> 8) & 0xFF), put(n & 0xFF);
    seg.insert(seg.end(), iptc.begin(), iptc.end());
    if (pad) put(0);
    out.insert(out.begin() + static_cast<ptrdiff_t>(at), seg.begin(), seg.end());
    return out;
}

// Replies with the bytes of `dib` encoded in `fif`, or why FreeImage could not;
// false when the reply could not be sent.
bool encode(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, int flags, const std::vector<unsigned char>& iptc) {
    FIMEMORY* mem = FreeImage_OpenMemory();
    BYTE* data = nullptr;
    DWORD size = 0;
    const bool saved = mem && FreeImage_SaveToMemory(fif, dib, mem, flags) && FreeImage_AcquireMemory(mem, &data, &size);
    bool sent;
    if (!saved) {
        sent = reply(false, 0, std::string("the picture could not be encoded as ") + FreeImage_GetFormatFromFIF(fif));
    } else if (fif == FIF_JPEG && !iptc.empty()) {
        const std::vector<unsigned char> out = withIptc(data, size, iptc);
        int error = 0;
        sent = reply(true, out.size(), "") && ofWriteFully(1, out.data(), out.size(), error);
    } else {
        int error = 0;
        sent = reply(true, size, "") && ofWriteFully(1, data, size, error);
    }
    if (mem) FreeImage_CloseMemory(mem);
    return sent;
}

// One picture, after its request: the exit status to leave with, or -1 to go on.
int encodeOne(const Request& req, const std::string& selfTest) {
    int error = 0;
    if (req.magic != kMagic) return 1;
    const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(req.format);
    if (req.format < 0 || req.format >= FreeImage_GetFIFCount() || !FreeImage_FIFSupportsWriting(fif) ||
        req.width <= 0 || req.height <= 0 || static_cast<int64_t>(req.width) * req.height > (int64_t{1} << 34))
        return reply(false, 0, "the encoder was asked for something it cannot make") ? -1 : 1;
    if (req.iccBytes > kMaxBlockBytes || req.exifBytes > kMaxBlockBytes || req.xmpBytes > kMaxBlockBytes ||
        req.iptcBytes > kMaxBlockBytes)
        return 1;
    const size_t pixels = static_cast<size_t>(req.width) * static_cast<size_t>(req.height);
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[pixels * 3]);
    if (!ofReadFully(0, rgb.get(), pixels * 3, error)) return 1;
    std::vector<unsigned char> alpha(req.hasAlpha ? pixels : 0);
    Blocks blocks;
    const auto read = [&](std::vector<unsigned char>& b, uint32_t n) {
        b.resize(n);
        return n == 0 || ofReadFully(0, b.data(), n, error);
    };
    if (!read(alpha, static_cast<uint32_t>(alpha.size())) || !read(blocks.icc, req.iccBytes) ||
        !read(blocks.exif, req.exifBytes) || !read(blocks.xmp, req.xmpBytes) || !read(blocks.iptc, req.iptcBytes))
        return 1;
    ofActOutSealedFault(selfTest, 0);

    FIBITMAP* dib = ofBitmapFromRgb(rgb.get(), req.width, req.height);
    rgb.reset();
    if (!dib) throw std::bad_alloc();
    if (!alpha.empty()) {
        FIBITMAP* rgba = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        if (!rgba) throw std::bad_alloc();
        dib = rgba;
        for (int y = 0; y < req.height; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib, req.height - 1 - y);
            const unsigned char* a = alpha.data() + static_cast<size_t>(y) * req.width;
            for (int x = 0; x < req.width; ++x) line[4 * x + FI_RGBA_ALPHA] = a[x];
        }
    }
    if (!attach(dib, blocks, fif)) {
        FreeImage_Unload(dib);
        throw std::bad_alloc();
    }
    if (!FreeImage_FIFSupportsExportBPP(fif, 24)) {
        FIBITMAP* quantised = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
        FreeImage_Unload(dib);
        dib = quantised;
        if (!dib) return reply(false, 0, "cannot reduce the picture to 256 colours") ? -1 : 1;
    }
    if (req.frameTimeMs >= 0 && !setFrameTime(dib, static_cast<DWORD>(req.frameTimeMs))) {
        FreeImage_Unload(dib);
        throw std::bad_alloc();
    }
    const bool sent = encode(fif, dib, req.flags, blocks.iptc);
    FreeImage_Unload(dib);
    return sent ? -1 : 1;
}

// Pictures one after another until the tool closes the pipe.
int run(const std::string& selfTest) {
    for (;;) {
        Request req{};
        int error = 0;
        if (!ofReadFully(0, &req, sizeof req, error)) return error == 0 ? 0 : 1;
        const int status = encodeOne(req, selfTest);
        if (status >= 0) return status;
    }
}

}  // namespace

constexpr int kSameIds[][2] = {
    {kFormatBmp, FIF_BMP},
    {kFormatIco, FIF_ICO},
    {kFormatJpeg, FIF_JPEG},
    {kFormatJng, FIF_JNG},
    {kFormatKoala, FIF_KOALA},
    {kFormatIff, FIF_IFF},
    {kFormatMng, FIF_MNG},
    {kFormatPbm, FIF_PBM},
    {kFormatPbmRaw, FIF_PBMRAW},
    {kFormatPcd, FIF_PCD},
    {kFormatPcx, FIF_PCX},
    {kFormatPgm, FIF_PGM},
    {kFormatPgmRaw, FIF_PGMRAW},
    {kFormatPng, FIF_PNG},
    {kFormatPpm, FIF_PPM},
    {kFormatPpmRaw, FIF_PPMRAW},
    {kFormatRas, FIF_RAS},
    {kFormatTarga, FIF_TARGA},
    {kFormatTiff, FIF_TIFF},
    {kFormatWbmp, FIF_WBMP},
    {kFormatPsd, FIF_PSD},
    {kFormatCut, FIF_CUT},
    {kFormatXbm, FIF_XBM},
    {kFormatXpm, FIF_XPM},
    {kFormatDds, FIF_DDS},
    {kFormatGif, FIF_GIF},
    {kFormatHdr, FIF_HDR},
    {kFormatFaxG3, FIF_FAXG3},
    {kFormatSgi, FIF_SGI},
    {kFormatExr, FIF_EXR},
    {kFormatJ2k, FIF_J2K},
    {kFormatJp2, FIF_JP2},
    {kFormatPfm, FIF_PFM},
    {kFormatPict, FIF_PICT},
    {kFormatRaw, FIF_RAW},
    {kFormatWebp, FIF_WEBP},
    {kFormatJxr, FIF_JXR},
};
constexpr bool idsAgree() {
    for (const auto& ids : kSameIds)
        if (ids[0] != ids[1]) return false;
    return sizeof kSameIds / sizeof kSameIds[0] == kFormatCount;
}
static_assert(idsAgree(), "format ids are FreeImage's numbers");

int runEncodeMode(const std::string& selfTest) {
    ofInitFreeImage();
    if (!ofSealDecoder()) return 4;
    try {
        return run(selfTest);
    } catch (const std::bad_alloc&) {
        return kChildExitNoMemory;
    }
}
