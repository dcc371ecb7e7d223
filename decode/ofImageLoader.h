// ofImageLoader: turns a picture file (any format FreeImage reads, recognised by
// content, then by name) into packed, top-down 8-bit pixels: 1 byte grey, 3 bytes
// RGB or 4 bytes RGBA per pixel. No GL. Files are decoded by the sealed helper
// program skewbit-decode; a failed load leaves an empty result and says why. This is
// the decoder's client: it links no decoder.
#pragma once
#include "ofLoadResult.h"

#include <string>

// Decode the file at `path` in the helper. Only regular, non-empty files are read
// (opened without blocking; symlinks followed). The name's extension is used only
// when the content is not recognised.
ofLoadResult ofLoadPicture(const std::string& path, ofLoadedPixels& out, const ofLoadOptions& options = {});
// The same, yes or no (the window's view: the stored orientation, as it always showed).
bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out);

// Where skewbit-decode is looked for: an explicit path set here (tests), else in
// the window's bundle: beside the running program (the window, in
// Skewbit.app/Contents/MacOS), in Skewbit.app/Contents/MacOS beside it (the render
// tool in the build tree) or in ../lib/skewbit/Skewbit.app/Contents/MacOS
// (installed). Empty when it is in none of them.
void ofSetDecoderHelper(const std::string& path);
std::string ofFindDecoderHelper();
// The same search for a program in `programFolder` (a benchmark asks where the
// window would find it).
std::string ofFindDecoderHelperFor(const std::string& programFolder);

// Ok with `out` filled, or why the picture would not load (as ofLoadPicture says).
ofLoadResult ofMeasurePicture(const std::string& path, ofPictureMeasure& out, const ofLoadOptions& options = {});

// Convert in place to 3 bytes per pixel: grey is spread to R=G=B, alpha dropped.
// An empty picture stays empty (with bytesPerPixel 3).
void ofConvertToRGB(ofLoadedPixels& pixels);
