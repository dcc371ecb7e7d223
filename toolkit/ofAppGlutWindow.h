// ofAppGlutWindow: the window and frame loop on freeglut: double-buffered RGBA
// with alpha and depth, an empty title, an uncapped idle/display loop and input
// delivery to the sketch's handlers (special keys as GLUT number + 256).
#pragma once
#include "ofAppBaseWindow.h"

class ofAppGlutWindow : public ofAppBaseWindow {
public:
    ofAppGlutWindow();
    void setupOpenGL(int w, int h, int screenMode) override;
    void runAppViaInfiniteLoop(ofBaseApp* app) override;
    void runOneFrame() override;
    int getWidth() const override { return windowW; }
    int getHeight() const override { return windowH; }

    // GLUT's display mode for the window: double 2 + alpha 8 + depth 16.
    static constexpr unsigned kDisplayMode = 26;

private:
    static void display();
    static void idle();
    static void reshape(int w, int h);
    static void keyboard(unsigned char key, int x, int y);
    static void keyboardUp(unsigned char key, int x, int y);
    static void special(int key, int x, int y);
    static void specialUp(int key, int x, int y);
    static void mouse(int button, int state, int x, int y);
    static void motion(int x, int y);
    static void passiveMotion(int x, int y);

    int windowW, windowH;
};
