// hdr_tonemap: an HDR frame (PQ or HLG, BT.2020 primaries) made SDR BT.709 for an
// 8-bit RGB pipeline. PQ gives light in nits; HLG is taken to a 1000-nit display
// (its OOTF, system gamma 1.2). HDR reference white (203 nits, BT.2408) counts as
// 1.0; light is taken to BT.709 primaries, highlights above 0.7 roll off smoothly
// towards 1.0 on the largest channel (hue kept), and the result is coded with
// BT.1886's gamma 2.4, as an SDR BT.709 display shows it. Tables make it a few
// loads and a 3x3 product a pixel.
#pragma once
#include <cstdint>
#include <vector>

class HdrToSdr {
public:
    // `transfer` 16 (PQ, SMPTE ST 2084) or 18 (HLG, ARIB STD-B67); `primaries` 9
    // for BT.2020 (anything else is taken as BT.709 already).
    HdrToSdr(int transfer, int primaries);
    // `n` pixels of 16-bit R'G'B' (native byte order) to 8-bit RGB.
    void convert(const uint16_t* rgb48, int n, unsigned char* rgb) const;
    // True for the transfers this handles.
    static bool isHdr(int transfer) { return transfer == 16 || transfer == 18; }

private:
    bool hlg_;
    float m_[9];
    std::vector<float> linear_;          // signal (12-bit) to scene light (HLG) or display light / 203 (PQ)
    std::vector<float> hlgGain_;         // HLG: scene luminance (12-bit) to the OOTF's gain, / 203
    std::vector<float> rolloff_;         // largest channel (x 80) to the factor that rolls it off
    std::vector<unsigned char> encode_;  // linear 0..1 (16-bit) to gamma 2.4 code values
};
