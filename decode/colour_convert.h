// colour_convert: pixels turned into sRGB through the ICC profile they come with
// (lcms2, relative colorimetric, as libvips converts by default), in the
// decoder program only: profiles are untrusted bytes. RGB profiles made of three
// curves and a matrix (nearly all of them: Adobe RGB, Display P3, ProPhoto) run
// through tables of our own, about eight times faster than lcms2's own 8-bit
// path (12 MP: 70 against 600 ms on one core); other RGB profiles, grey and CMYK
// go through lcms2.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Before the seal: lcms2 stamps the profiles it makes with the local time, and the
// C library reads the time zone's file the first time it is asked.
void colourStart();

enum class IccSpace { Unusable, Rgb, Grey, Cmyk, Other };

// The colour space a profile describes (Unusable when lcms2 cannot read it).
IccSpace iccSpace(const std::vector<unsigned char>& icc);
// True for an RGB profile that is sRGB to within half a level (its primaries,
// white and curves), so that pixels in it need no conversion.
bool iccIsSrgb(const std::vector<unsigned char>& icc);

// Pixels in one profile turned into sRGB, made once for a picture and used row by row.
class SrgbConverter {
public:
    // For pixels in `icc`, whose colour space is `space` (Rgb, Grey or Cmyk).
    SrgbConverter(const std::vector<unsigned char>& icc, IccSpace space);
    ~SrgbConverter();
    SrgbConverter(const SrgbConverter&) = delete;
    SrgbConverter& operator=(const SrgbConverter&) = delete;
    // False when the profile cannot be used: nothing may be converted then.
    bool ok() const { return ok_; }
    // Packed RGB in place: RGB pixels of an RGB profile, or grey spread to R = G = B
    // of a grey profile.
    void convert(unsigned char* rgb, size_t pixels) const;
    // CMYK (4 bytes a pixel, 0 no ink) of a CMYK profile to packed RGB.
    void convertCmyk(const unsigned char* cmyk, size_t pixels, unsigned char* rgb) const;

private:
    bool ok_ = false;
    bool fast_ = false;
    bool grey_ = false;
    int32_t contribution_[3][256][4];  // fast: input channel, level, output channel
    std::vector<unsigned char> encode_;  // fast: linear light to sRGB
    unsigned char greyTable_[768];
    void* transform_ = nullptr;          // lcms2's, for what the tables do not cover
};
