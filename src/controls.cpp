// controls: arrows move offset (step 10, no stop) and interval (step 1, 1 up to
// INT_MAX); "a" shrinks paint by 3000 while it is above 3000, "z" grows it by 3000
// while it is below w*h*3 - 3000.
#include "controls.h"

#include <cstdint>

namespace {
constexpr int kOffsetStep = glitchValue(GlitchValueId::Offset).step;
constexpr int kPaintStep = glitchValue(GlitchValueId::Paint).step;

// offset has no stop; saturate rather than overflow at the ends of int.
int addSaturated(int v, int step) {
    int64_t r = static_cast<int64_t>(v) + step;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int>(r);
}
}  // namespace

bool applyKey(int key, int w, int h, GlitchParams& p) {
    switch (key) {
        case kKeyRight:
            p.offset = addSaturated(p.offset, kOffsetStep);
            return true;
        case kKeyLeft:
            p.offset = addSaturated(p.offset, -kOffsetStep);
            return true;
        case kKeyUp:
            if (p.interval == INT32_MAX) return false;
            p.interval += 1;
            return true;
        case kKeyDown:
            if (p.interval > 1) {
                p.interval -= 1;
                return true;
            }
            return false;
        case 'a':
            if (p.paint > kPaintStep) {
                p.paint -= kPaintStep;
                return true;
            }
            return false;
        case 'z': {
            // The byte count fits an int (the loader refuses larger pictures).
            const int64_t limit = static_cast<int64_t>(w) * h * 3 - kPaintStep;
            if (p.paint < limit) {
                p.paint += kPaintStep;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}
