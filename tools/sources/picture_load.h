// picture_load: a still picture decoded the way the window decodes it (the loader,
// in its sealed helper skewbit-decode), as packed RGB. The pixels of every still
// source: a picture file, standard input, a folder entry.
#pragma once
#include "ofLoadResult.h"

#include <functional>
#include <string>
#include <vector>

// A picture as packed RGB bytes, rows from the top (the window's source buffer).
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::string warning;  // set when the file is damaged and only partly read

    // Frees the pixels once nothing reads them any more.
    void release() {
        rgb.clear();
        rgb.shrink_to_fit();
    }
};

// Decodes `path` as RGB, turned upright by its EXIF orientation unless
// `storedOrientation` (the layout the file stores, as the window shows it). On
// failure returns false with `reason` set to the loader's reason ("damaged: ...").
// `beforeDecode`, when set, is called as ofLoadOptions::beforeDecode is; `threads`
// is ofLoadOptions::threads (0: the decoder's choice).
bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason, bool storedOrientation = false,
                 const std::function<void(const ofPictureMeasure&)>& beforeDecode = {}, int threads = 0);
