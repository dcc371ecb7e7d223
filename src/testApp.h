// testApp: the sketch. Shows the picture and, beside it, a copy glitched afresh
// every frame by three integers that the keyboard changes.
#pragma once
#include "ofBaseApp.h"
#include "ofImage.h"
#include "ofTexture.h"

class testApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;
    void windowResized(int w, int h) override;

    ofImage original;
    ofTexture skewbit;

    unsigned char* originalPixels;
    unsigned char* glitchPixels;

    int w, h;
    int offset, interval, paint;
};
