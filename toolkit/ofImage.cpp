// ofImage: loading through ofImageLoader (a failed load keeps the old pixels),
// colour-type forcing and texture upload. A decoder that cannot be found or started
// is a broken install, not a bad picture: said once on standard error.
#include "ofImage.h"

#include "ofGL.h"
#include "ofUtils.h"

#include <cstdio>
#include <utility>

namespace {
int glFormatFor(int bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1: return GL_LUMINANCE;
        case 4: return GL_RGBA;
        default: return GL_RGB;
    }
}
int typeFor(int bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1: return OF_IMAGE_GRAYSCALE;
        case 3: return OF_IMAGE_COLOR;
        case 4: return OF_IMAGE_COLOR_ALPHA;
        default: return OF_IMAGE_UNDEFINED;
    }
}
void reportBrokenInstall(const std::string& why) {
    static bool told = false;
    if (told) return;
    told = true;
    const std::string exe = ofExecutablePath();
    const std::string name = exe.substr(exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/') + 1);
    std::fprintf(stderr, "%s: cannot decode pictures, the install is broken (%s); running without them\n",
                 name.empty() ? "Skewbit" : name.c_str(), why.c_str());
}
}  // namespace

ofImage::ofImage() : width(0), height(0), bpp(0), type(OF_IMAGE_UNDEFINED), bUseTexture(true) {}

ofImage::~ofImage() {}

bool ofImage::loadImage(std::string fileName) {
    ofLoadedPixels loaded;
    const ofLoadResult r = ofLoadPicture(ofToDataPath(fileName), loaded);
    if (r.reason == ofLoadReason::HelperNotFound) reportBrokenInstall(r.text);
    if (!r.ok()) return false;
    pixels = std::move(loaded);
    update();
    return true;
}

void ofImage::setImageType(int newType) {
    if (newType != OF_IMAGE_COLOR) return;
    ofConvertToRGB(pixels);
    update();
}

unsigned char* ofImage::getPixels() {
    // A zero-length block still has an address, like an empty allocation.
    static unsigned char emptyBlock[1] = {0};
    return pixels.data.empty() ? emptyBlock : pixels.data.data();
}

void ofImage::update() {
    width = pixels.width;
    height = pixels.height;
    bpp = pixels.bytesPerPixel * 8;
    type = typeFor(pixels.bytesPerPixel);
    if (bUseTexture && !pixels.empty()) {
        const int format = glFormatFor(pixels.bytesPerPixel);
        tex.allocate(width, height, format);
        tex.loadData(pixels.data.data(), width, height, format);
    }
}

void ofImage::draw(float x, float y) { draw(x, y, static_cast<float>(width), static_cast<float>(height)); }

void ofImage::draw(float x, float y, float w, float h) {
    if (bUseTexture) tex.draw(x, y, w, h);
}
