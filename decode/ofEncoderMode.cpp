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

// Replies with the bytes of `dib` encoded in `fif`, or why FreeImage could not;
// false when the reply could not be sent.
bool encode(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, int flags) {
    FIMEMORY* mem = FreeImage_OpenMemory();
    BYTE* data = nullptr;
    DWORD size = 0;
    const bool saved = mem && FreeImage_SaveToMemory(fif, dib, mem, flags) && FreeImage_AcquireMemory(mem, &data, &size);
    bool sent;
    if (!saved) {
        sent = reply(false, 0, std::string("the picture could not be encoded as ") + FreeImage_GetFormatFromFIF(fif));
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
    const size_t bytes = static_cast<size_t>(req.width) * static_cast<size_t>(req.height) * 3;
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[bytes]);
    if (!ofReadFully(0, rgb.get(), bytes, error)) return 1;
    ofActOutSealedFault(selfTest, 0);

    FIBITMAP* dib = ofBitmapFromRgb(rgb.get(), req.width, req.height);
    rgb.reset();
    if (!dib) throw std::bad_alloc();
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
    const bool sent = encode(fif, dib, req.flags);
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
