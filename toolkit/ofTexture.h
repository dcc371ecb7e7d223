// ofTexture: one OpenGL texture name holding an RGB(A) or grey picture. Uses a
// rectangle texture when the driver has GL_ARB_texture_rectangle (texel-exact),
// else power-of-two 2D storage drawn with a one-texel edge inset.
#pragma once

// Stop (and resume) using rectangle textures for textures allocated from now on.
void ofDisableArbTex();
void ofEnableArbTex();
bool ofGetUsingArbTex();

// Whether the current GL context offers GL_ARB_texture_rectangle.
bool ofHasTextureRectangle();

class ofTexture {
public:
    ofTexture();
    ~ofTexture();
    ofTexture(const ofTexture&) = delete;
    ofTexture& operator=(const ofTexture&) = delete;

    // Storage for w x h texels of `internalGlDataType` (e.g. GL_RGB); contents undefined.
    // Beyond the driver's size limit: no storage, nothing drawn, one warning per run.
    void allocate(int w, int h, int internalGlDataType);
    void allocate(int w, int h, int internalGlDataType, bool useArbExtension);
    // Replace texels (0,0)..(w-1,h-1) with packed rows of `glDataType` bytes.
    void loadData(const unsigned char* data, int w, int h, int glDataType);
    void clear();

    void draw(float x, float y);
    void draw(float x, float y, float w, float h);

    float getWidth() const { return width; }
    float getHeight() const { return height; }
    bool bAllocated() const { return allocated; }
    unsigned int getTextureId() const { return textureName; }
    int getTextureTarget() const { return textureTarget; }

private:
    unsigned int textureName;
    int textureTarget;
    int glTypeInternal;
    int glType;
    int tex_w, tex_h;       // storage size
    float tex_t, tex_u;     // texture coordinates of the used region's far corner
    float width, height;    // logical (drawn) size
    bool bFlipTexture;
    bool allocated;
};
