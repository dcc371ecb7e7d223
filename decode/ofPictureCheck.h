// ofPictureCheck: the decoder's header-first checks on a file's bytes alone, with
// no decoder at all: the format by its signature (PNG and APNG, JPEG, BMP, GIF,
// WebP), the size its header gives and the damage checks (ofPictureDamage); the
// size limit is each caller's own. The web page runs it before the browser decodes a file; the
// decoder program runs the same checks inside its probe.
#pragma once
#include <cstddef>
#include <string>

// "" when nothing stops the picture from being decoded (or the format is none of
// these); otherwise the refusal, as the tool words it ("damaged: header promises ...").
std::string ofCheckPictureBytes(const unsigned char* data, size_t size);
