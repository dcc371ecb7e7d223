// ofPictureDamage: what the bytes of a file show about damage before it is decoded.
// A header that promises more pixels than the rest of the file can hold, even at
// its format's best ratio (raw data w*h*depth; BMP RLE 255 pixels per 2 bytes,
// TGA RLE 128 pixels per packet, PSD PackBits 128:2, PNG deflate 1032:1, Radiance
// HDR a 4-byte row head and 127 pixels per 2-byte run in each of 4 channels, JPEG
// a bit per 8 x 8 block, GIF LZW codes as long as its table allows, APNG frames as
// PNG's), is refused; so is a GIF screen or animated WebP canvas far larger than its
// frames cover, and a frame outside its canvas. A file cut short or with bad
// checksums only earns a warning.
#pragma once
#include <FreeImage.h>

#include <cstddef>
#include <string>

// False, with `why` set, when the file cannot hold a w x h picture. `warning` is
// set for damage that still leaves something to show (PNG or JPEG cut short, PNG
// checksum errors).
bool holdsPixels(FREE_IMAGE_FORMAT fif, const unsigned char* data, size_t size, long long w, long long h,
                 std::string& why, std::string& warning);
