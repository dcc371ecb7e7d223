// ofGraphics: drawing state of the platform layer: the current colour (which tints
// textures), the background, the 2D pixel coordinate system and bitmap text.
#pragma once
#include <string>

// Colour components on the 0-255 scale, clamped; without `a` the colour is opaque.
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);

void ofBackground(int r, int g, int b);
void ofSetBackgroundAuto(bool clearEveryFrame);
bool ofbClearBg();
const float* ofBgColorPtr();

// Blending, background grey (200), white colour: set once when the window opens.
void ofSetupGraphicDefaults();

// Origin at the top-left of a w x h drawing area, y down, one unit per pixel.
void ofSetupScreen(int w, int h);

// Text in freeglut's fixed 8 x 13 bitmap font, each glyph in an 8 x 14 cell (11 rows
// above the baseline, 3 below, advance 8): first glyph's left edge at x, baseline
// at y, in the current colour. A pen position outside the window draws nothing.
void ofDrawBitmapString(const std::string& text, float x, float y);
