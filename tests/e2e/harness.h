// harness: what an end-to-end test needs to run the real program: its own Xvfb,
// the program laid out in a temp folder with a picture beside its bundle, window
// lookup, real key events (XTest), read-back of the window (XGetImage) and PNGs.
// Every process started here is killed when its owner goes out of scope.
#pragma once
#include "xvfb_launcher.h"

#include <sys/types.h>

#include <string>
#include <vector>

// The Xlib types, declared as Xlib does, without its macros (None, Bool, Status)
// that clash with GoogleTest in headers the tests include.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long KeySym;

namespace e2e {

// A packed, top-down RGB picture: a fixture, a window read-back or a model frame.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    Frame() = default;
    Frame(int w, int h, unsigned char r, unsigned char g, unsigned char b);
    bool empty() const { return width == 0 || height == 0; }
    unsigned char* at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const unsigned char* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

// Files through the platform layer's FreeImage. PNG content is lossless, so a
// PNG saved under any name (original.jpg) keeps the exact pattern.
bool writePng(const std::string& path, const Frame& frame);
bool writeGreyPng(const std::string& path, const Frame& frame);  // red channel as 8-bit grey
bool writeJpeg(const std::string& path, const Frame& frame);
// What the program's loader makes of a file: decoded and forced to RGB.
Frame decodeWithLoader(const std::string& path);

// An X server of the test's own (XvfbServer), connected to, with XTest checked.
class Xvfb {
public:
    Xvfb(int screenW = 1280, int screenH = 1024);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return server_.name(); }  // ":N"
    Display* display() const { return dpy_; }

private:
    XvfbServer server_;
    std::string error_;
    Display* dpy_ = nullptr;
};

// How a run finds the program. TempBundle lays it out as it ships:
// ROOT/bin/Skewbit.app/Contents/MacOS/Skewbit (a hard link or copy of `exe`, with
// the decoder program beside it) and the data folder ROOT/bin/data beside the
// bundle. CopiedBundle copies the whole built bundle `exe` lives in, as a user
// copies an application, to ROOT/Apps/Skewbit.app with ROOT/Apps/data beside it;
// CopiedBundleWithoutDecoder the same with the decoder program taken out. AsGiven
// runs `exe` where it is (an installed program, or a link to one), its data
// wherever its layout puts it. Every run starts from ROOT/elsewhere, not from
// the program's own folder.
enum class Layout { TempBundle, CopiedBundle, CopiedBundleWithoutDecoder, AsGiven };

class AppRun {
public:
    explicit AppRun(const std::string& exe, Layout layout = Layout::TempBundle);
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    const std::string& root() const { return root_; }
    // The data folder three levels above the executable (links resolved).
    const std::string& dataDir() const { return dataDir_; }
    std::string picturePath() const { return dataDir() + "/original.jpg"; }
    const std::string& exePath() const { return exe_; }
    std::string launchDir() const { return root_ + "/elsewhere"; }

    bool start(const Xvfb& x);
    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `seconds` for the process to end; true with its wait status.
    bool waitExit(double seconds, int* status);
    std::string stdoutText() const;
    std::string stderrText() const;
    // The program's working directory as the system reports it ("" once gone).
    std::string workingDir() const;

private:
    bool reap();  // true once the process has ended (its status kept)
    void kill();

    std::string root_;
    std::string exe_;
    std::string dataDir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// The program's top-level window: a viewable child of the root window whose
// _NET_WM_PID (when set) is `pid`. Returns 0 when none appears in time.
Window findWindow(Display* dpy, pid_t pid, double seconds);
// The window's WM_NAME, and whether the property is set at all.
bool windowTitle(Display* dpy, Window win, std::string* title);
// The window's WM_CLASS (instance name and class), and whether it is set at all.
bool windowClass(Display* dpy, Window win, std::string* name, std::string* cls);
void windowSize(Display* dpy, Window win, int* w, int* h);
void resizeWindow(Display* dpy, Window win, int w, int h);

// Where the window's drawing area starts on the screen, once it is mapped. There
// is no window manager here: the program itself must keep the window on screen.
bool windowOrigin(Display* dpy, Window win, int* x, int* y);

// Gives `win` the keyboard focus, then presses and releases one key (a keysym
// such as XK_Left or XK_a) through XTest, synced to the server.
void focus(Display* dpy, Window win);
void pressKey(Display* dpy, KeySym key);

// The window's current content, at its current size.
Frame grab(Display* dpy, Window win);

double nowSeconds();
void sleepMs(int ms);

}  // namespace e2e
