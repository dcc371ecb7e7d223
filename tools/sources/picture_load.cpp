// picture_load: the loader converts to RGB in the decoder, so the one buffer here
// is the picture.
#include "picture_load.h"

#include "ofImageLoader.h"

bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason, bool storedOrientation,
                 const std::function<void(const ofPictureMeasure&)>& beforeDecode, int threads) {
    out = RgbPicture{};
    ofLoadedPixels loaded;
    ofLoadOptions options;
    options.rgb = true;
    options.storedOrientation = storedOrientation;
    options.beforeDecode = beforeDecode;
    options.threads = threads;
    const ofLoadResult result = ofLoadPicture(path, loaded, options);
    if (!result.ok()) {
        reason = result.text;
        return false;
    }
    out.width = loaded.width;
    out.height = loaded.height;
    out.rgb.swap(loaded.data);
    out.warning = result.warning;
    return true;
}
