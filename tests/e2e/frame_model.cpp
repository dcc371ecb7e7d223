// frame_model: a literal reading of the glitch rule (column by column, 64-bit
// indices, out-of-range sources clamped to the first or last pixel) and of the
// frame layout, kept apart from the program's own code on purpose.
#include "frame_model.h"

#include "ofUtils.h"

#include <X11/keysym.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>

namespace e2e {

// Works out what the window should show and reports how a real frame differs from it. Key presses
// turn one Params into the next; each GlitchModel::pass updates the same output buffer, so the
// order of passes matters wherever pixels are blanked. composeFrame lays the picture and that
// output on the background, and frameMismatch compares the result with a capture, after
// acceptWithin has evened out small differences where filtered drawing is allowed.
Params applyKeyModel(Params p, unsigned long keysym, int w, int h) {
    const int64_t bytes = static_cast<int64_t>(w) * h * 3;
    switch (keysym) {
        case XK_Right: p.offset += 10; break;
        case XK_Left: p.offset -= 10; break;
        case XK_Up: p.interval += 1; break;
        case XK_Down: if (p.interval > 1) p.interval -= 1; break;
        // The test comes before the step, so a positive paint stays positive: 3001 goes to 1,
        // while 3000 stays.
        case XK_a: if (p.paint > 3000) p.paint -= 3000; break;
        // For 101 x 680, bytes is 206040 and the limit 203040: 200000 goes to 203000, then 206000,
        // then stays. Without a picture the limit is -3000, so a positive paint never grows.
        case XK_z: if (p.paint < bytes - 3000) p.paint += 3000; break;
        default: break;
    }
    return p;
}

GlitchModel::GlitchModel(const Frame& picture)
    : src_(picture), out_(picture.width, picture.height, 0, 0, 0) {}

void GlitchModel::pass(const Params& prm) {
    const int64_t w = src_.width, h = src_.height, n = w * h;
    const unsigned char* s = src_.rgb.data();
    unsigned char* d = out_.rgb.data();
    // With offset -10, pixel 15 would take its blue from 15 - 20 = -5, which becomes pixel 0. An
    // empty picture never gets here, as the loops do not run.
    auto source = [n](int64_t i) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    for (int64_t x = 0; x < w; ++x) {
        for (int64_t y = 0; y < h; ++y) {
            const int64_t p = x + y * w, q = 3 * p;
            // paint counts bytes, not pixels, and a pixel is blanked when its first byte lies
            // below it. At 200000, pixel 66666 (byte 199998) is blanked and pixel 66667 (byte
            // 200001) is not.
            if (q < prm.paint) {
                d[q] = 0;
                d[q + 1] = 0;  // blue stays what an earlier frame left
                continue;
            }
            d[q] = s[3 * source(p + 1)];
            d[q + 1] = s[3 * source(p + prm.offset) + 1];
            // Blue moves twice as far as green; the cast widens offset before the doubling, so
            // that cannot overflow an int.
            d[q + 2] = s[3 * source(p + 2 * static_cast<int64_t>(prm.offset)) + 2];
            // The marker comes last and overwrites all three channels, so a marker pixel blanked
            // later keeps blue 0. The interval must not be 0 here; applyKeyModel never lowers it
            // below 1.
            if (p % prm.interval == 0) {
                d[q] = 0;
                d[q + 1] = 255;
                d[q + 2] = 0;
            }
        }
    }
}

namespace {
void blit(Frame& dst, const Frame& src, int x0, int y0) {
    // Only the right and bottom edges are cut, so x0 and y0 must not be negative.
    for (int y = 0; y < src.height && y0 + y < dst.height; ++y)
        for (int x = 0; x < src.width && x0 + x < dst.width; ++x) {
            const unsigned char* s = src.at(x, y);
            unsigned char* d = dst.at(x0 + x, y0 + y);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
}

bool inTextBox(int x, int y) { return x >= kTextX0 && x <= kTextX1 && y >= kTextY0 && y <= kTextY1; }
bool isBlack(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }
bool isBackground(const unsigned char* p) {
    return p[0] == kBackground && p[1] == kBackground && p[2] == kBackground;
}
std::string rgbText(const unsigned char* p) {
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
}
}  // namespace

Frame composeFrame(int winW, int winH, const Frame& picture, const Frame& copy) {
    Frame f(winW, winH, kBackground, kBackground, kBackground);
    blit(f, picture, kPictureX, kPictureY);
    blit(f, copy, kCopyX, kCopyY);
    return f;
}

std::string frameMismatch(const Frame& actual, const Frame& expected, bool textLine) {
    std::ostringstream msg;
    // The loops below index both frames with the same coordinates, so sizes must match first.
    if (actual.width != expected.width || actual.height != expected.height) {
        msg << "window is " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
            << expected.height;
        return msg.str();
    }
    long wrong = 0, strayInText = 0;
    bool blackFirst = false, blackLast = false;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const unsigned char* a = actual.at(x, y);
            const unsigned char* e = expected.at(x, y);
            if (textLine && inTextBox(x, y)) {
                if (isBlack(a)) {
                    // The cells are 8 columns wide: the first is 5..12, the last 405..412.
                    blackFirst |= x < kTextX0 + 8;
                    blackLast |= x > kTextX1 - 8;
                } else if (!isBackground(a)) {
                    if (strayInText++ == 0) msg << "text box pixel (" << x << "," << y << ") is " << rgbText(a) << "; ";
                }
                continue;
            }
            if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2]) {
                // Every wrong pixel is counted, but only the first three are spelled out.
                if (wrong++ < 3)
                    msg << "(" << x << "," << y << ") is " << rgbText(a) << ", expected " << rgbText(e) << "; ";
            }
        }
    }
    if (textLine && !blackFirst) msg << "no black in the first glyph cell; ";
    // A window of 412 columns or fewer cuts the last cell, so black is not demanded there.
    if (textLine && !blackLast && actual.width > kTextX1) msg << "no black in the last glyph cell; ";
    if (wrong) msg << wrong << " pixels differ outside the text box; ";
    if (strayInText) msg << strayInText << " text box pixels neither black nor background; ";
    return msg.str();
}

Frame acceptWithin(const Frame& actual, const Frame& expected, const ToleranceBox& box) {
    Frame out = actual;
    // Frames of unequal size go back unchanged, which leaves the size difference for frameMismatch
    // to report.
    if (actual.width != expected.width || actual.height != expected.height) return out;
    for (int y = box.y; y < box.y + box.h && y < actual.height; ++y)
        for (int x = box.x; x < box.x + box.w && x < actual.width; ++x) {
            const unsigned char* e = expected.at(x, y);
            unsigned char* a = out.at(x, y);
            bool near = true;
            // All three channels must be within the tolerance; one that is not keeps the whole
            // pixel as captured.
            for (int c = 0; c < 3; ++c) near = near && std::abs(a[c] - e[c]) <= box.tolerance;
            if (near) a[0] = e[0], a[1] = e[1], a[2] = e[2];
        }
    return out;
}

std::string writeFailurePngs(const std::string& label, const Frame& actual, const Frame& expected) {
    char cwd[4096];
    const std::string dir = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    std::string safe = label;
    // A slash in the label would otherwise name a folder: "a/b" becomes "a_b".
    for (char& c : safe)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    const std::string a = ofJoinPath(dir, safe + "-actual.png"), e = ofJoinPath(dir, safe + "-expected.png");
    writePng(a, actual);
    writePng(e, expected);
    return a + " and " + e;
}

}  // namespace e2e
