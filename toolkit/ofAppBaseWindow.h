// ofAppBaseWindow: what the runner needs of a window: open it, run its loop or
// one turn of it, and tell the current drawing-area size.
#pragma once

class ofBaseApp;

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() {}
    virtual void setupOpenGL(int w, int h, int screenMode) = 0;
    // Calls the sketch's setup and one update, then runs the frame loop (never returns).
    virtual void runAppViaInfiniteLoop(ofBaseApp* app) = 0;
    // One turn of the loop, as its idle and display steps make it: the running
    // sketch's update, then its frame drawn and shown.
    virtual void runOneFrame() = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
};
