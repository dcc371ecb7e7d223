// picture_load: a still picture decoded the way the window decodes it (the loader,
// in its sealed helper skewbit-decode), as packed RGB. The pixels of every still
// source: a picture file, standard input, a folder entry.
#pragma once
#include "frame_source.h"
#include "ofLoadResult.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A picture as packed RGB bytes, rows from the top (the window's source buffer),
// with what the outputs carry beside it.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> alpha;  // width * height bytes; empty when opaque
    std::shared_ptr<const PictureDescription> description;  // its profile and metadata; null: none
    std::string warning;  // set when the file is damaged and only partly read
    std::string colourNote;  // set when the decoder changed its colours (ofPictureExtras)

    // Frees the pixels once nothing reads them any more.
    void release() {
        rgb.clear();
        rgb.shrink_to_fit();
    }
};

// How a still is read: what the decoder is asked for beside RGB pixels.
struct PictureRead {
    bool storedOrientation = false;  // the layout the file stores (the window's view)
    ofColourMode colour = ofColourMode::Stored;
    bool alpha = false;
    bool metadata = false;
    bool gps = false;
    // Called as ofLoadOptions::beforeDecode is.
    std::function<void(const ofPictureMeasure&)> beforeDecode;
    int threads = 0;  // ofLoadOptions::threads (0: the decoder's choice)
};

// Decodes `path` as RGB, turned upright by its EXIF orientation unless
// how.storedOrientation. On failure returns false with `reason` set to the loader's
// reason ("damaged: ...").
bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason, const PictureRead& how = {});
