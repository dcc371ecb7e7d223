// Key table: steps, stops and the keys that must change nothing, as one table of
// cases over small and boundary picture sizes.
#include "controls.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Drives applyKey with key codes and picture sizes and checks both its return value and the
// parameters it edits in place. KeyTable presses one key per row from a stated start, while the
// tests after it start from a default GlitchParams, most of them pressing keys repeatedly to reach
// a stop. No state passes from one test to another.
struct KeyCase {
    const char* name;
    int key;
    GlitchParams before;
    int w, h;
    GlitchParams after;
    bool changed;
};

GlitchParams P(int offset, int interval, int paint) { return GlitchParams{offset, interval, paint}; }

// The limit for z is compared with the value before the step, so a step may pass it: 67,667 pixels
// give 3 * 67667 - 3000 = 200001, 200000 is below that, and the result is 203000.
TEST(Controls, KeyTable) {
    const std::vector<KeyCase> cases = {
        {"right adds 10", kKeyRight, P(100, 8, 200000), 640, 480, P(110, 8, 200000), true},
        {"left takes 10", kKeyLeft, P(100, 8, 200000), 640, 480, P(90, 8, 200000), true},
        {"left goes negative", kKeyLeft, P(0, 8, 200000), 640, 480, P(-10, 8, 200000), true},
        {"up adds 1", kKeyUp, P(100, 8, 200000), 640, 480, P(100, 9, 200000), true},
        {"down takes 1", kKeyDown, P(100, 8, 200000), 640, 480, P(100, 7, 200000), true},
        {"down stops at 1", kKeyDown, P(100, 1, 200000), 640, 480, P(100, 1, 200000), false},
        {"a takes 3000", 'a', P(100, 8, 200000), 640, 480, P(100, 8, 197000), true},
        {"a stops at 3000", 'a', P(100, 8, 3000), 640, 480, P(100, 8, 3000), false},
        {"a acts just above 3000", 'a', P(100, 8, 3001), 640, 480, P(100, 8, 1), true},
        {"z adds 3000", 'z', P(100, 8, 200000), 640, 480, P(100, 8, 203000), true},
        // 67,666 pixels: 3*w*h - 3000 = 199998, and 200000 is not below it.
        {"z dead at 67,666 pixels", 'z', P(100, 8, 200000), 67666, 1, P(100, 8, 200000), false},
        {"z acts at 67,667 pixels", 'z', P(100, 8, 200000), 67667, 1, P(100, 8, 203000), true},
        {"z never acts at 1000 pixels", 'z', P(100, 8, 2000), 1000, 1, P(100, 8, 2000), false},
        {"z on an empty picture", 'z', P(100, 8, 200000), 0, 0, P(100, 8, 200000), false},
        {"A is not a", 'A', P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"Z is not z", 'Z', P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"Escape", 27, P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"digit", '5', P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"F1", 1 + 256, P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"page up", 104 + 256, P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"raw GLUT left without +256", 100, P(100, 8, 200000), 640, 480, P(100, 8, 200000), false},
        {"offset saturates high", kKeyRight, P(INT_MAX - 5, 8, 200000), 640, 480, P(INT_MAX, 8, 200000), true},
        {"offset saturates low", kKeyLeft, P(INT_MIN + 5, 8, 200000), 640, 480, P(INT_MIN, 8, 200000), true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // applyKey writes to its argument, so each row works on a copy. Rows expecting false
        // repeat their start values, which catches a key that reports no change but still alters a
        // field.
        GlitchParams p = c.before;
        EXPECT_EQ(applyKey(c.key, c.w, c.h, p), c.changed);
        EXPECT_EQ(p.offset, c.after.offset);
        EXPECT_EQ(p.interval, c.after.interval);
        EXPECT_EQ(p.paint, c.after.paint);
    }
}

TEST(Controls, PaintReachesItsFloorAfter66Presses) {
    GlitchParams p;
    // 200000 - 66 * 3000 = 2000. The last press starts from 5000, and 2000 is no longer above
    // 3000, so the next one is refused.
    for (int i = 0; i < 66; ++i) EXPECT_TRUE(applyKey('a', 640, 480, p));
    EXPECT_EQ(p.paint, 2000);
    EXPECT_FALSE(applyKey('a', 640, 480, p));
    EXPECT_EQ(p.paint, 2000);
}

TEST(Controls, ElevenLeftsFromTheStartGiveMinusTen) {
    GlitchParams p;
    // 100 - 11 * 10 = -10: the offset passes through zero without stopping.
    for (int i = 0; i < 11; ++i) applyKey(kKeyLeft, 640, 480, p);
    EXPECT_EQ(p.offset, -10);
}

TEST(Controls, ZStopsAtTheFirstValueAtOrAboveTheLimit) {
    // 100 x 1000 pixels: limit 300000 - 3000 = 297000; 200000 + 3000k stops at 299000.
    GlitchParams p;
    // The loop ends only when applyKey returns false. The 33rd press starts from 296000, still
    // below the limit, and lands on 299000.
    while (applyKey('z', 100, 1000, p)) {
    }
    EXPECT_EQ(p.paint, 299000);
    EXPECT_TRUE(applyKey('a', 100, 1000, p));
    EXPECT_EQ(p.paint, 296000);
}

TEST(Controls, StartValues) {
    // The press counts and totals in the tests above are worked out from these defaults, so
    // changing one means recalculating them.
    GlitchParams p;
    EXPECT_EQ(p.offset, 100);
    EXPECT_EQ(p.interval, 8);
    EXPECT_EQ(p.paint, 200000);
}

}  // namespace
