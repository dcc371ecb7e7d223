// orientation: which way a picture or a clip's frames are meant to be seen, and
// turning pixels that way. An orientation is one of the eight EXIF values: 1 as
// stored, 2 mirrored, 3 half turn, 4 upside down, 5 transposed, 6 a quarter turn
// clockwise, 7 transverse, 8 a quarter turn counterclockwise; 5-8 swap the sides.
// The EXIF reader walks untrusted bytes: every offset is checked against the end.
#pragma once
#include <cstddef>
#include <cstdint>

// The Orientation tag (0x0112) of the EXIF block of a JPEG (APP1 "Exif"), PNG
// (eXIf), WebP (EXIF chunk) or TIFF (IFD0) file, told apart by their signatures;
// 1 when there is no tag, no block, or the value is not 1-8.
int ofExifOrientation(const unsigned char* data, size_t size);
// The same from a bare TIFF structure (an EXIF block without its "Exif\0\0").
int ofTiffOrientation(const unsigned char* data, size_t size);

// The orientation a clip's display matrix (libav's 3x3 of 16.16 values) asks for:
// a right-angle turn, maybe mirrored; 1 for any other angle (left as stored).
int ofDisplayMatrixOrientation(const int32_t matrix[9]);

inline bool ofOrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Writes the `w` x `h` picture at `src` (rows `srcStride` bytes apart, negative for
// bottom-up storage), `bpp` bytes a pixel, turned upright by `orientation` to `dst`
// (rows `dstStride` apart; h x w when the sides swap). The two must not overlap.
void ofOrientPixels(const unsigned char* src, ptrdiff_t srcStride, int w, int h, int bpp, int orientation,
                    unsigned char* dst, ptrdiff_t dstStride);
