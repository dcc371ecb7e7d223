// render_lib: renderReplay, one Glitcher's still history.
#include "render_lib.h"

#include "glitcher.h"

// Builds a fresh Glitcher on each call, so no frame history carries over between replays; its
// output replaces whatever `out` held.
void renderReplay(const RgbPicture& src, const GlitchParams& start, const std::vector<int>& keys,
                  std::vector<unsigned char>& out) {
    Glitcher glitcher(start);
    glitcher.renderStill(src.rgb.data(), src.width, src.height, keys);
    out = glitcher.takeOutput();
}
