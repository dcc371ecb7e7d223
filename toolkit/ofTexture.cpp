// ofTexture: allocation, sub-image upload with unpack alignment 1 (saved and
// restored) and textured-quad drawing modulated by the current colour.
#include "ofTexture.h"

#include "ofGL.h"
#include "ofLog.h"
#include "ofUtils.h"

#include <cstring>

namespace {
// Default for the three-argument allocate. Changing it leaves existing textures on the target they
// were allocated with.
bool gUseArbTex = true;
bool gTextureEdgeHack = true;  // pull power-of-two coordinates in by one texel
bool gWarnedTooLarge = false;  // one warning per run, not one per texture or frame
}

void ofDisableArbTex() { gUseArbTex = false; }
void ofEnableArbTex() { gUseArbTex = true; }
bool ofGetUsingArbTex() { return gUseArbTex; }

// Needs a current GL context; when glGetString gives null the answer is false and allocate falls
// back to GL_TEXTURE_2D.
bool ofHasTextureRectangle() {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!ext) return false;
    const char* name = "GL_ARB_texture_rectangle";
    const size_t len = std::strlen(name);
    // A plain substring hit could be part of a longer extension name, so a match counts only with
    // a space or the string's end on both sides; otherwise the search moves on.
    for (const char* p = std::strstr(ext, name); p; p = std::strstr(p + 1, name)) {
        bool startOk = (p == ext || p[-1] == ' ');
        bool endOk = (p[len] == '\0' || p[len] == ' ');
        if (startOk && endOk) return true;
    }
    return false;
}

ofTexture::ofTexture()
    : textureName(0), textureTarget(GL_TEXTURE_2D), glTypeInternal(GL_RGB), glType(GL_RGB),
      tex_w(0), tex_h(0), tex_t(0), tex_u(0), width(0), height(0), bFlipTexture(false),
      allocated(false) {}

ofTexture::~ofTexture() { clear(); }

// Can be called repeatedly. Sizes and coordinates are left alone, which lets allocate set them
// before calling this.
void ofTexture::clear() {
    if (textureName != 0) glDeleteTextures(1, &textureName);
    textureName = 0;
    allocated = false;
}

void ofTexture::allocate(int w, int h, int internalGlDataType) {
    allocate(w, h, internalGlDataType, gUseArbTex);
}

void ofTexture::allocate(int w, int h, int internalGlDataType, bool useArbExtension) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    const bool rect = useArbExtension && ofHasTextureRectangle();
    if (rect) {
        tex_w = w;
        tex_h = h;
        tex_t = static_cast<float>(w);
        tex_u = static_cast<float>(h);
        textureTarget = GL_TEXTURE_RECTANGLE_ARB;
    } else {
        tex_w = ofNextPow2(w);
        tex_h = ofNextPow2(h);
        tex_t = 1.0f;
        tex_u = 1.0f;
        textureTarget = GL_TEXTURE_2D;
    }
    glTypeInternal = internalGlDataType;
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    bFlipTexture = false;

    clear();
    GLint maxSize = 0;
    // The two targets have separate limits. The test below uses the storage size, tex_w by tex_h,
    // which can exceed the picture's; a limit of 0 skips it.
    glGetIntegerv(rect ? GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB : GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0 && (tex_w > maxSize || tex_h > maxSize)) {
        // The driver cannot hold it: keep no texture and draw nothing, warn once.
        if (!gWarnedTooLarge)
            ofLog(OF_LOG_WARNING, "texture of %d x %d is larger than the graphics driver's limit of %d; not shown",
                  w, h, static_cast<int>(maxSize));
        gWarnedTooLarge = true;
        // clear() has already left allocated false, so a later loadData records sizes but makes no
        // GL calls, and draw returns at once.
        width = height = 0;
        return;
    }

    glGenTextures(1, &textureName);
    glEnable(textureTarget);
    glBindTexture(textureTarget, textureName);
    // The null pointer reserves storage without filling it; the contents are undefined until
    // loadData.
    glTexImage2D(textureTarget, 0, glTypeInternal, tex_w, tex_h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(textureTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL's default minifying filter expects mipmaps. Only level 0 exists here, so without this
    // line a GL_TEXTURE_2D texture would be incomplete and not sampled.
    glTexParameterf(textureTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(textureTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(textureTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(textureTarget);
    allocated = true;
}

void ofTexture::loadData(const unsigned char* data, int w, int h, int glDataType) {
    // Compared with the storage, not the last picture, so a smaller picture can reuse the texture.
    // On refusal the previous picture and sizes stay.
    if (w > tex_w || h > tex_h) {
        ofLog(OF_LOG_ERROR, "image data too big for allocated texture. not uploading...");
        return;
    }
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    glType = glDataType;
    if (textureTarget == GL_TEXTURE_RECTANGLE_ARB) {
        tex_t = static_cast<float>(w);
        tex_u = static_cast<float>(h);
    } else {
        // Normalised share of the storage the picture covers: 300 pixels in a 512-wide texture
        // give about 0.586. Rectangle textures take coordinates in texels instead, hence the raw
        // sizes above.
        tex_t = tex_w > 0 ? static_cast<float>(w) / static_cast<float>(tex_w) : 0.0f;
        tex_u = tex_h > 0 ? static_cast<float>(h) / static_cast<float>(tex_h) : 0.0f;
    }
    bFlipTexture = false;
    if (!allocated) return;

    GLint savedAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
    // Rows arrive packed. At GL's default alignment of 4, a 5-pixel RGB row of 15 bytes would be
    // read as 16, shifting each following row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(textureTarget);
    glBindTexture(textureTarget, textureName);
    if (w > 0 && h > 0)
        glTexSubImage2D(textureTarget, 0, 0, 0, w, h, glType, GL_UNSIGNED_BYTE, data);
    glDisable(textureTarget);
    glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
}

void ofTexture::draw(float x, float y) { draw(x, y, width, height); }

void ofTexture::draw(float x, float y, float w, float h) {
    // Only an exact zero is refused; a negative w or h passes and mirrors the quad.
    if (!allocated || w == 0 || h == 0) return;
    glEnable(textureTarget);
    glBindTexture(textureTarget, textureName);

    float px0 = x, py0 = y, px1 = x + w, py1 = y + h;
    // Swapping the quad's y corners while the texture coordinates stay put turns the picture
    // upside down in the same rectangle.
    if (bFlipTexture) {
        float t = py0;
        py0 = py1;
        py1 = t;
    }
    float tx0 = 0, ty0 = 0, tx1 = tex_t, ty1 = tex_u;
    // Linear filtering at the picture's edge would blend in unused storage beyond it. With 300 of
    // 512 texels used, x runs from 1/512 to 299/512 instead of 0 to 300/512.
    if (gTextureEdgeHack && textureTarget == GL_TEXTURE_2D && tex_w > 0 && tex_h > 0) {
        const float offsetw = 1.0f / static_cast<float>(tex_w);
        const float offseth = 1.0f / static_cast<float>(tex_h);
        tx0 = offsetw;
        ty0 = offseth;
        tx1 = tex_t - offsetw;
        ty1 = tex_u - offseth;
    }
    glBegin(GL_QUADS);
    glTexCoord2f(tx0, ty0); glVertex3f(px0, py0, 0);
    glTexCoord2f(tx1, ty0); glVertex3f(px1, py0, 0);
    glTexCoord2f(tx1, ty1); glVertex3f(px1, py1, 0);
    glTexCoord2f(tx0, ty1); glVertex3f(px0, py1, 0);
    glEnd();
    glDisable(textureTarget);
}
