// testApp: loads the picture once (a failed load leaves it 0 x 0 and the window
// shows only the text), glitches and uploads it every frame, draws both copies.
#include "testApp.h"

#include "controls.h"
#include "glitch.h"
#include "ofGL.h"
#include "ofGraphics.h"

#include <cstddef>
#include <cstring>

namespace {
const char* const kInstructions = "Press the arrow keys or 'a' and 'z' to glitch image";
}

// The runner deletes the sketch at exit, so the output buffer goes with it.
testApp::~testApp() { delete[] glitchPixels; }

void testApp::setup() {
    offset = kStartOffset;
    interval = kStartInterval;
    paint = kStartPaint;

    original.loadImage("original.jpg");
    original.setImageType(OF_IMAGE_COLOR);
    w = original.width;
    h = original.height;
    originalPixels = original.getPixels();

    skewbit.allocate(w, h, GL_RGB);
    // Cleared, so the blue of a band that has never been glitched is 0 on every run.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    glitchPixels = new unsigned char[bytes];
    std::memset(glitchPixels, 0, bytes);
}

void testApp::update() {
    glitchPass(originalPixels, glitchPixels, w, h, offset, interval, paint);
    skewbit.loadData(glitchPixels, w, h, GL_RGB);
}

void testApp::draw() {
    original.draw(50, 50);
    skewbit.draw(500, 50);
    ofSetColor(0, 0, 0);
    ofDrawBitmapString(kInstructions, 5, 15);
    ofSetColor(255, 255, 255);
}

void testApp::keyPressed(int key) {
    GlitchParams params{offset, interval, paint};
    applyKey(key, w, h, params);
    offset = params.offset;
    interval = params.interval;
    paint = params.paint;
}

void testApp::keyReleased(int) {}
void testApp::mouseMoved(int, int) {}
void testApp::mouseDragged(int, int, int) {}
void testApp::mousePressed(int, int, int) {}
void testApp::mouseReleased(int, int, int) {}
void testApp::windowResized(int, int) {}
