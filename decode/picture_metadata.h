// picture_metadata: the ICC profile, EXIF, XMP and IPTC blocks of a JPEG, PNG,
// WebP, TIFF or PSD file, read from its bytes (told apart by their signatures), and the
// edits an output needs: EXIF and XMP orientation reset to 1, GPS removed, the EXIF
// thumbnail (the unglitched picture) dropped. Walks untrusted bytes in the decoder
// program: every offset is checked against the end; a block that does not parse is
// left out, never half read.
#pragma once
#include <cstddef>
#include <vector>

struct PictureMetadata {
    std::vector<unsigned char> icc, exif, xmp, iptc;  // exif: a TIFF structure
};

// What the file carries; `withOthers` false reads the ICC profile only.
PictureMetadata readPictureMetadata(const unsigned char* data, size_t size, bool withOthers);

// The ICC profile of a PNG's iCCP chunk, inflated (at most kMaxIccBytes).
constexpr size_t kMaxIccBytes = 16u << 20;

// EXIF (a TIFF structure) edited in place: Orientation 1, the thumbnail's IFD
// unlinked and its bytes zeroed, and unless `keepGps` the GPS IFD unlinked and
// zeroed. False when it is not a TIFF structure (the caller drops it).
bool cleanExif(std::vector<unsigned char>& exif, bool keepGps);
// XMP edited in place, keeping its length: tiff:Orientation 1 and, unless
// `keepGps`, every attribute and element whose name starts with GPS blanked.
void cleanXmp(std::vector<unsigned char>& xmp, bool keepGps);
