// The program as it ships, except that textures use power-of-two storage (as on
// a driver without rectangle textures). The end-to-end tests run it to check
// how such textures are drawn.
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofTexture.h"
#include "testApp.h"

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    testApp* app = new testApp();
    ofDisableArbTex();
    ofRunApp(app);
}
