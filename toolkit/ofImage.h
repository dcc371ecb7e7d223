// ofImage: a decoded picture in packed top-down pixel storage (grey, RGB or RGBA)
// plus its own texture for drawing. A failed load changes nothing: the image keeps
// what it held (a new one stays empty, 0 x 0).
#pragma once
#include "ofImageLoader.h"
#include "ofTexture.h"

#include <string>

enum ofImageType { OF_IMAGE_GRAYSCALE = 0, OF_IMAGE_COLOR = 1, OF_IMAGE_COLOR_ALPHA = 2, OF_IMAGE_UNDEFINED = 3 };

class ofImage {
public:
    ofImage();
    ~ofImage();
    ofImage(const ofImage&) = delete;
    ofImage& operator=(const ofImage&) = delete;

    // Resolves a relative name against the data root; true when a picture was decoded,
    // false (image unchanged) otherwise.
    bool loadImage(std::string fileName);
    // Converts the storage to `type` (only OF_IMAGE_COLOR is supported) and re-uploads.
    void setImageType(int type);
    unsigned char* getPixels();

    void draw(float x, float y);
    void draw(float x, float y, float w, float h);

    int width, height, bpp, type;
    bool bUseTexture;

private:
    void update();

    ofLoadedPixels pixels;
    ofTexture tex;
};
