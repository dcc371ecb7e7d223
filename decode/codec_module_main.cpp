// codec_module_main: the codecs module's table (codec_module.h). Every call is
// wrapped so that no C++ exception crosses into the program: running out of memory
// (the decoder's address-space limit) is kCodecNoMemory, anything else damage.
#include "codec_module.h"
#include "codec_parts.h"

#include <cstdio>
#include <new>
#include <string>

namespace {
void tell(const std::string& text, char* why, size_t whyBytes) {
    // snprintf cuts a long text to fit whyBytes, terminator included; a caller that wants no text
    // may pass null or a size of 0.
    if (why && whyBytes) std::snprintf(why, whyBytes, "%s", text.c_str());
}

// The call fills a local string, and only a failing result copies it out, so on success `why`
// keeps whatever the caller had in it.
template <class Call>
int guarded(Call call, char* why, size_t whyBytes) {
    std::string text;
    int r;
    try {
        r = call(text);
    } catch (const std::bad_alloc&) {
        // This handler must stand before the catch-all, which would otherwise report a lack of
        // memory as damage.
        r = kCodecNoMemory;
        text = "no memory to decode it";
    } catch (...) {
        r = kCodecDamaged;
        text = "its data cannot be decoded";
    }
    if (r != kCodecOk) tell(text, why, whyBytes);
    return r;
}

int probe(int codec, const unsigned char* data, size_t size, int stored, CodecHeader* out, char* why, size_t whyBytes) {
    // The header is zeroed before the codec is looked at, so an unknown codec number leaves 0 x 0
    // and no alpha.
    return guarded([&](std::string& text) {
        *out = CodecHeader{0, 0, 0};
        if (codec == kCodecHeif) return heifProbe(data, size, stored != 0, *out, text);
        if (codec == kCodecJxl) return jxlProbe(data, size, stored != 0, *out, text);
        text = "not a picture of this module";
        // The cast gives this return the same type as the int returns above; a lambda with a
        // deduced type does not compile when they differ.
        return int(kCodecDamaged);
    }, why, whyBytes);
}

int decode(int codec, const unsigned char* data, size_t size, int stored, int threads, const CodecTarget* target,
           char* why, size_t whyBytes) {
    return guarded([&](std::string& text) {
        if (codec == kCodecHeif) return heifDecode(data, size, stored != 0, threads, *target, text);
        if (codec == kCodecJxl) return jxlDecode(data, size, stored != 0, threads, *target, text);
        text = "not a picture of this module";
        return int(kCodecDamaged);
    }, why, whyBytes);
}
}  // namespace

const CodecApi* skewbitCodecs(void) {
    // A function-local static runs its initialiser once, even when threads race here, so later
    // calls return the same table without starting libheif again.
    static const CodecApi api = [] {
        heifStart();
        return CodecApi{kCodecApiVersion, probe, decode};
    }();
    return &api;
}
