// hdr_tonemap: the curves from their standards (SMPTE ST 2084, ARIB STD-B67 /
// BT.2100), sampled once into tables; BT.2020 to BT.709 is the matrix of BT.2087.
#include "hdr_tonemap.h"

#include <algorithm>
#include <cmath>

namespace {
// One entry for each 12-bit value: convert drops the low 4 bits of a 16-bit sample, and 65535 >> 4
// = 4095 is the last index.
constexpr int kSteps = 4096;
constexpr int kEncodeSteps = 65536;  // gamma 2.4 is steep near black: a fine table there
constexpr float kReferenceWhite = 203.0f;  // nits
constexpr float kKnee = 0.7f;
constexpr float kRolloffScale = 80.0f;     // table steps per unit of light

// e = 0 gives p = 0, and the inner max turns the negative p - c1 into 0 nits; e = 1 gives p = 1
// and a quotient of 1, so 10000 nits.
double pqToNits(double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::max(e, 0.0), 1 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Both branches give 1/12 at e = 0.5, so the curve has no jump there, and e = 1 gives 1.
double hlgToScene(double e) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}
}  // namespace

// Transfer 18 selects HLG and every other value is read as PQ; primaries other than 9 keep their
// channels unmixed.
HdrToSdr::HdrToSdr(int transfer, int primaries) : hlg_(transfer == 18) {
    // Each row sums to about 1, so equal R, G and B stay equal and greys pick up no tint.
    static const float kBt2020To709[9] = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f,
                                          -0.0083f, -0.0182f, -0.1006f, 1.1187f};
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(primaries == 9 ? kBt2020To709 : kIdentity, (primaries == 9 ? kBt2020To709 : kIdentity) + 9, m_);
    linear_.resize(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        const double e = static_cast<double>(i) / (kSteps - 1);
        // PQ light is stored with 203 nits as 1.0, its peak being about 49.3. HLG stays scene
        // light from 0 to 1, because convert needs that to look up the gain.
        linear_[i] = static_cast<float>(hlg_ ? hlgToScene(e) : pqToNits(e) / kReferenceWhite);
    }
    if (hlg_) {  // the OOTF on a 1000-nit display: 1000 * Ys^0.2 * E
        hlgGain_.resize(kSteps);
        for (int i = 0; i < kSteps; ++i)
            hlgGain_[i] = static_cast<float>(1000.0 * std::pow(static_cast<double>(i) / (kSteps - 1), 0.2) / kReferenceWhite);
    }
    // The largest channel m becomes knee + (1 - knee)(1 - e^(-(m - knee) / (1 - knee))):
    // the same slope at the knee, 1.0 approached but never passed.
    rolloff_.resize(static_cast<size_t>(kRolloffScale * 64) + 1);
    // The table covers light from 0 to 64 in steps of 1/80, 5121 entries.
    for (size_t i = 0; i < rolloff_.size(); ++i) {
        const double m = static_cast<double>(i) / kRolloffScale;
        const double to = m <= kKnee ? m : kKnee + (1 - kKnee) * (1 - std::exp(-(m - kKnee) / (1 - kKnee)));
        // A ratio is stored so that convert only multiplies. For m = 1 (203 nits) `to` is about
        // 0.89, which encodes to 243; m = 0 would divide by zero.
        rolloff_[i] = m > 0 ? static_cast<float>(to / m) : 1.0f;
    }
    // With only 4096 entries the first step above black would jump from 0 to 8; here it goes to 3.
    encode_.resize(kEncodeSteps);
    for (int i = 0; i < kEncodeSteps; ++i)
        encode_[i] =
            static_cast<unsigned char>(std::lround(255.0 * std::pow(static_cast<double>(i) / (kEncodeSteps - 1), 1 / 2.4)));
}

void HdrToSdr::convert(const uint16_t* in, int n, unsigned char* out) const {
    const float top = static_cast<float>(rolloff_.size() - 1);
    for (int i = 0; i < n; ++i, in += 3, out += 3) {
        float r = linear_[in[0] >> 4], g = linear_[in[1] >> 4], b = linear_[in[2] >> 4];
        if (hlg_) {
            // Luminance is taken before the matrix changes the channels, and the clamp keeps the
            // gain's index within 0..4095.
            const float ys = std::clamp(0.2627f * r + 0.6780f * g + 0.0593f * b, 0.0f, 1.0f);
            const float gain = hlgGain_[static_cast<int>(ys * (kSteps - 1) + 0.5f)];
            r *= gain, g *= gain, b *= gain;
        }
        float x = m_[0] * r + m_[1] * g + m_[2] * b;
        float y = m_[3] * r + m_[4] * g + m_[5] * b;
        float z = m_[6] * r + m_[7] * g + m_[8] * b;
        // The 0 keeps the index below from going negative when the matrix leaves no channel above
        // zero.
        const float m = std::max({x, y, z, 0.0f});
        // One factor for all three channels keeps their proportions. The min is needed because
        // pure PQ red at full level reaches about 81.8 after the matrix, past the table's 64.
        const float f = rolloff_[static_cast<size_t>(std::min(m * kRolloffScale, top))];
        // Negative channels, from colours outside BT.709, become 0; the upper bound catches light
        // past the table's end and the index having been rounded down.
        x = std::clamp(x * f, 0.0f, 1.0f), y = std::clamp(y * f, 0.0f, 1.0f), z = std::clamp(z * f, 0.0f, 1.0f);
        out[0] = encode_[static_cast<int>(x * (kEncodeSteps - 1) + 0.5f)];
        out[1] = encode_[static_cast<int>(y * (kEncodeSteps - 1) + 0.5f)];
        out[2] = encode_[static_cast<int>(z * (kEncodeSteps - 1) + 0.5f)];
    }
}
