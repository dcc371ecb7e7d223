// main: the program's entry. Opens the 1024 x 768 window and hands a new sketch to
// the runner, which never returns (Escape ends the process with status 0).
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "testApp.h"

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    ofRunApp(new testApp());
}
