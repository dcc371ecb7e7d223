// testApp: the sketch. Shows the picture and, beside it, a copy glitched afresh
// every frame by three integers that the keyboard changes.
#pragma once
#include "ofBaseApp.h"
#include "ofImage.h"
#include "ofTexture.h"

class testApp : public ofBaseApp {
public:
    ~testApp() override;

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

    unsigned char* originalPixels = nullptr;
    unsigned char* glitchPixels = nullptr;  // owned: made in setup, freed with the sketch

    int w, h;
    int offset, interval, paint;
};
