// ofAppRunner: opens the window (ofSetupOpenGL) and runs the sketch (ofRunApp):
// data root and working directory, exit callback, setup, one update, frame loop;
// or, for a program that drives the frames itself, one frame at a time.
#pragma once
#include "ofAppBaseWindow.h"
#include "ofBaseApp.h"

constexpr int OF_WINDOW = 0;
constexpr int OF_FULLSCREEN = 1;

void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode);
void ofRunApp(ofBaseApp* app);  // never returns

// Without the loop: ofSetAppPtr makes `app` the running sketch (nothing else of
// ofRunApp: no setup, data root or exit callback; nullptr before deleting it), and
// ofRunOneFrame runs one turn of the window's loop for it, the same update, draw
// and buffer swap the loop runs.
void ofSetAppPtr(ofBaseApp* app);
void ofRunOneFrame();

// The running sketch and window (for the window's callbacks).
ofBaseApp* ofGetAppPtr();
ofAppBaseWindow* ofGetWindowPtr();
int ofGetWidth();
int ofGetHeight();
unsigned long long ofGetFrameNum();
void ofIncrementFrameNum();

// Ends the program as Escape does: status 0 through exit(), so ofExitCallback runs.
[[noreturn]] void ofExit(int status = 0);

// Registered with atexit: image library down, sketch's exit, sketch deleted, and
// in AddressSanitizer builds the leak check.
void ofExitCallback();
