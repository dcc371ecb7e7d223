// ofGraphics: fixed-function GL state (colour, background, 2D orthographic set-up)
// and text in freeglut's 8x13 fixed bitmap font, snapped to whole pixels.
#include "ofGraphics.h"

#include "ofGL.h"

#include <GL/freeglut.h>

#include <cmath>

namespace {
float gBgColor[4] = {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
bool gClearBg = true;

// freeglut's 8x13 glyphs stand one row above their raster position; dropping the
// pen one row puts the letters on the baseline, descenders in the 3 rows below it.
constexpr float kFontBaselineDrop = 1.0f;

float unit(int c) {
    float v = static_cast<float>(c) / 255.0f;
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
}  // namespace

void ofSetColor(int r, int g, int b) { ofSetColor(r, g, b, 255); }

void ofSetColor(int r, int g, int b, int a) { glColor4f(unit(r), unit(g), unit(b), unit(a)); }

void ofBackground(int r, int g, int b) {
    gBgColor[0] = unit(r);
    gBgColor[1] = unit(g);
    gBgColor[2] = unit(b);
    gBgColor[3] = 1.0f;
}

void ofSetBackgroundAuto(bool clearEveryFrame) { gClearBg = clearEveryFrame; }
bool ofbClearBg() { return gClearBg; }
const float* ofBgColorPtr() { return gBgColor; }

void ofSetupGraphicDefaults() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ofBackground(200, 200, 200);
    ofSetBackgroundAuto(true);
    ofSetColor(255, 255, 255, 255);
}

void ofSetupScreen(int w, int h) {
    // Orthographic, one unit per pixel, y down from the top-left corner: 2D
    // drawing at whole coordinates lands on whole pixels.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, static_cast<double>(w), static_cast<double>(h), 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void ofDrawBitmapString(const std::string& text, float x, float y) {
    // The pen passes through the current transform; outside the viewport the raster
    // position is invalid and nothing is drawn. Inside, snap it to whole pixels so
    // float error never shifts the glyphs by one row or column.
    glRasterPos2f(x, y);
    GLboolean valid = GL_FALSE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    if (!valid) return;
    GLfloat pos[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, pos);
    glWindowPos2f(std::floor(pos[0] + 0.5f), std::floor(pos[1] + 0.5f) - kFontBaselineDrop);
    for (unsigned char c : text) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, c);
}
