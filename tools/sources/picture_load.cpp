// picture_load: the loader converts to RGB in the decoder, so the one buffer here
// is the picture; the blocks beside it become the picture's description.
#include "picture_load.h"

#include "ofImageLoader.h"

bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason, const PictureRead& how) {
    out = RgbPicture{};
    ofLoadedPixels loaded;
    ofLoadOptions options;
    options.rgb = true;
    options.storedOrientation = how.storedOrientation;
    options.beforeDecode = how.beforeDecode;
    options.colour = how.colour;
    options.alpha = how.alpha;
    options.metadata = how.metadata;
    options.gps = how.gps;
    options.threads = how.threads;
    const ofLoadResult result = ofLoadPicture(path, loaded, options);
    if (!result.ok()) {
        reason = result.text;
        return false;
    }
    out.width = loaded.width;
    out.height = loaded.height;
    out.rgb.swap(loaded.data);
    out.warning = result.warning;
    ofPictureExtras& x = loaded.extras;
    out.alpha.swap(x.alpha);
    out.colourNote = x.colourNote;
    if (!x.icc.empty() || !x.exif.empty() || !x.xmp.empty() || !x.iptc.empty()) {
        auto d = std::make_shared<PictureDescription>();
        d->icc.swap(x.icc);
        d->exif.swap(x.exif);
        d->xmp.swap(x.xmp);
        d->iptc.swap(x.iptc);
        out.description = std::move(d);
    }
    return true;
}
