// ofAppGlutWindow: freeglut callbacks mapped onto the sketch's handlers (keys,
// special keys, mouse, resize), and the idle/display pair that makes one frame.
#include "ofAppGlutWindow.h"

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofGL.h"
#include "ofGraphics.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
ofAppGlutWindow* gGlutWindow = nullptr;
int gW = 0, gH = 0;
int gButton = 0;  // the button held during a drag
constexpr int kSpecialKeyBase = 256;
constexpr int kEscape = 27;

// Whether a window manager that will place our window is running (one that
// announces itself on the root window, as current ones do).
bool windowManagerRunning() {
    Display* dpy = glXGetCurrentDisplay();
    if (!dpy) return true;
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       data != nullptr && count == 1;
    if (data) XFree(data);
    return found;
}

// The window's class (WM_CLASS "skewbit", "Skewbit"), which a taskbar matches with
// the menu entry's StartupWMClass to show the entry's icon. freeglut sets none and
// maps the window at once, so it comes just after: window managers follow the
// property's change.
void setWindowClass() {
    Display* dpy = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (!dpy || !window) return;
    char name[] = "skewbit", cls[] = "Skewbit";
    XClassHint hint{name, cls};
    XSetClassHint(dpy, window, &hint);
    XFlush(dpy);
}
}  // namespace

ofAppGlutWindow::ofAppGlutWindow() : windowW(0), windowH(0) {}

void ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
    // The program's own command line is ignored, so GLUT sees none of it.
    int argc = 1;
    char name[] = "Skewbit";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(kDisplayMode);
    glutInitWindowSize(w, h);
    glutCreateWindow("");
    setWindowClass();
    // No position is asked for: the window manager places the window. With none
    // running, the window would sit one pixel off the screen's top-left corner;
    // put it at the corner, fully on screen, instead.
    if (!windowManagerRunning()) glutPositionWindow(0, 0);
    if (screenMode == OF_FULLSCREEN) glutFullScreen();
    ofSetupGraphicDefaults();
    gGlutWindow = this;
    gW = windowW = glutGet(GLUT_WINDOW_WIDTH);
    gH = windowH = glutGet(GLUT_WINDOW_HEIGHT);
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutPassiveMotionFunc(passiveMotion);
    glutIdleFunc(idle);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutKeyboardUpFunc(keyboardUp);
    glutSpecialFunc(special);
    glutSpecialUpFunc(specialUp);
    glutReshapeFunc(reshape);

    app->setup();
    app->update();
    glutMainLoop();
}

void ofAppGlutWindow::runOneFrame() {
    idle();
    display();
}

void ofAppGlutWindow::display() {
    int h = gH <= 0 ? 1 : gH;
    glViewport(0, 0, gW, h);
    if (ofbClearBg()) {
        const float* bg = ofBgColorPtr();
        glClearColor(bg[0], bg[1], bg[2], bg[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    ofSetupScreen(gW, h);
    if (ofBaseApp* app = ofGetAppPtr()) app->draw();
    glutSwapBuffers();
    ofIncrementFrameNum();
}

void ofAppGlutWindow::idle() {
    if (ofBaseApp* app = ofGetAppPtr()) app->update();
    glutPostRedisplay();
}

void ofAppGlutWindow::reshape(int w, int h) {
    gW = w;
    gH = h;
    if (gGlutWindow) {
        gGlutWindow->windowW = w;
        gGlutWindow->windowH = h;
    }
    if (ofBaseApp* app = ofGetAppPtr()) app->windowResized(w, h);
}

void ofAppGlutWindow::keyboard(unsigned char key, int, int) {
    if (ofBaseApp* app = ofGetAppPtr()) app->keyPressed(key);
    if (key == kEscape) ofExit(0);
}

void ofAppGlutWindow::keyboardUp(unsigned char key, int, int) {
    if (ofBaseApp* app = ofGetAppPtr()) app->keyReleased(key);
}

void ofAppGlutWindow::special(int key, int, int) {
    if (ofBaseApp* app = ofGetAppPtr()) app->keyPressed(key + kSpecialKeyBase);
}

void ofAppGlutWindow::specialUp(int key, int, int) {
    if (ofBaseApp* app = ofGetAppPtr()) app->keyReleased(key + kSpecialKeyBase);
}

void ofAppGlutWindow::mouse(int button, int state, int x, int y) {
    ofBaseApp* app = ofGetAppPtr();
    if (!app) return;
    app->mouseX = x;
    app->mouseY = y;
    if (state == GLUT_DOWN) {
        gButton = button;
        app->mousePressed(x, y, button);
    } else {
        app->mouseReleased(x, y, button);
        app->mouseReleased();
    }
}

void ofAppGlutWindow::motion(int x, int y) {
    ofBaseApp* app = ofGetAppPtr();
    if (!app) return;
    app->mouseX = x;
    app->mouseY = y;
    app->mouseDragged(x, y, gButton);
}

void ofAppGlutWindow::passiveMotion(int x, int y) {
    ofBaseApp* app = ofGetAppPtr();
    if (!app) return;
    app->mouseX = x;
    app->mouseY = y;
    app->mouseMoved(x, y);
}
