// ofAppRunner: start-up order and shutdown of the one sketch of the process: data
// root, exit callback registered with atexit, then the window's loop.
#include "ofAppRunner.h"

#include "ofLog.h"
#include "ofSanitizer.h"
#include "ofUtils.h"

#include <cstdlib>
#ifdef SKEWBIT_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
ofBaseApp* gApp = nullptr;
ofAppBaseWindow* gWindow = nullptr;
unsigned long long gFrameNum = 0;
}  // namespace

void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode) {
    gWindow = window;
    gWindow->setupOpenGL(w, h, screenMode);
}

void ofRunApp(ofBaseApp* app) {
    gApp = app;
    gApp->mouseX = 0;
    gApp->mouseY = 0;
    ofSetDataPathRootFromExecutable("../../../data/", ofExecutablePath());
    std::atexit(ofExitCallback);
    gWindow->runAppViaInfiniteLoop(gApp);
    // The loop only ends by ending the process; should a window ever return, end
    // the same way Escape does.
    ofExit(0);
}

void ofSetAppPtr(ofBaseApp* app) { gApp = app; }

void ofRunOneFrame() {
    if (gWindow) gWindow->runOneFrame();
}

ofBaseApp* ofGetAppPtr() { return gApp; }
ofAppBaseWindow* ofGetWindowPtr() { return gWindow; }
int ofGetWidth() { return gWindow ? gWindow->getWidth() : 0; }
int ofGetHeight() { return gWindow ? gWindow->getHeight() : 0; }
unsigned long long ofGetFrameNum() { return gFrameNum; }
void ofIncrementFrameNum() { ++gFrameNum; }

void ofExit(int status) {
    ofLog(OF_LOG_VERBOSE, "GLUT OF app is being terminated!");
    std::exit(status);
}

void ofExitCallback() {
    // No sound player, sound stream or movie system is ever started, and pictures
    // are decoded in another process, so there is nothing to close for them.
    ofBaseApp* app = gApp;
    gApp = nullptr;
    if (app) {
        app->exit();
        delete app;
    }
#ifdef SKEWBIT_ASAN
    // Leak check now, while the graphics driver is loaded: the library destructors
    // that run after this handler unload it, and a report could then no longer name
    // the library that allocated. Nothing happens when leak detection is off.
    __lsan_do_leak_check();
#endif
}
