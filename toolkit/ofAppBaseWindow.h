// ofAppBaseWindow: what the runner needs of a window: open it, run its loop, and
// tell the current drawing-area size.
#pragma once

class ofBaseApp;

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() {}
    virtual void setupOpenGL(int w, int h, int screenMode) = 0;
    // Calls the sketch's setup and one update, then runs the frame loop (never returns).
    virtual void runAppViaInfiniteLoop(ofBaseApp* app) = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};
