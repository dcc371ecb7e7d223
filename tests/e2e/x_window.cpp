// x_window: finding the program's window, its title, class, size and position on the
// screen, resizing it, focus, XTest key presses and XGetImage read-back as packed RGB.
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

namespace e2e {

// Polls the root's direct children about every 10 ms until a viewable one fits pid, and returns 0
// once the deadline passes. The scan comes before the time check, so even seconds = 0 gets one
// look. A window with no readable _NET_WM_PID is accepted too; only a different pid rules one out.
Window findWindow(Display* dpy, pid_t pid, double seconds) {
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const double deadline = nowSeconds() + seconds;
    do {
        Window rootRet, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                bool pidMatches = true;
                if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                       &count, &after, &data) == Success &&
                    data && count == 1) {
                    // Xlib hands back 32-bit property items as an array of long, even where long
                    // has 64 bits, hence the cast to unsigned long.
                    pidMatches = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
                }
                if (data) XFree(data);
                if (pidMatches) found = children[i];
            }
            if (children) XFree(children);
        }
        if (found) return found;
        sleepMs(10);
    } while (nowSeconds() < deadline);
    return 0;
}

// True with an empty string means the title exists but is empty; false means it could not be read,
// and *title keeps its old value.
bool windowTitle(Display* dpy, Window win, std::string* title) {
    XTextProperty prop{};
    if (!XGetWMName(dpy, win, &prop)) return false;
    title->assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    if (prop.value) XFree(prop.value);
    return true;
}

// Xlib allocates the two strings separately, so each is freed here after copying.
bool windowClass(Display* dpy, Window win, std::string* name, std::string* cls) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, win, &hint)) return false;
    name->assign(hint.res_name ? hint.res_name : "");
    cls->assign(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// A failed query gives 0 x 0, which grab() turns into an empty frame.
void windowSize(Display* dpy, Window win, int* w, int* h) {
    XWindowAttributes a;
    *w = *h = 0;
    if (XGetWindowAttributes(dpy, win, &a)) {
        *w = a.width;
        *h = a.height;
    }
}

// XSync waits until the server has handled the request, not until the program has redrawn, so
// callers still have to wait for the new picture.
void resizeWindow(Display* dpy, Window win, int w, int h) {
    XResizeWindow(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(dpy, False);
}

bool windowOrigin(Display* dpy, Window win, int* x, int* y) {
    XWindowAttributes a;
    Window child;
    *x = *y = 0;
    if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return false;
    // The attributes' x and y are relative to the parent, so the window's own (0, 0) is translated
    // to root coordinates instead.
    return XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, x, y, &child);
}

// The X server refuses focus to a window that is not viewable, which findWindow() has already
// checked for its result.
void focus(Display* dpy, Window win) {
    XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

// The fake key goes to whichever window has the focus, so focus() must come first. No modifier is
// sent: a keysym that needs Shift arrives as its key's unshifted one.
void pressKey(Display* dpy, KeySym key) {
    const KeyCode code = XKeysymToKeycode(dpy, key);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
}

namespace {
// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16, 0xff gives 0. The test
// for a zero mask keeps the loop from running forever.
int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}
}  // namespace

Frame grab(Display* dpy, Window win) {
    Frame f;
    int w, h;
    windowSize(dpy, win, &w, &h);
    if (w <= 0 || h <= 0) return f;
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return f;
    f = Frame(w, h, 0, 0, 0);
    const int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
    // The usual 24-bit visual keeps 32-bit little-endian words: read them directly.
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    for (int y = 0; y < h; ++y) {
        // Rows may be padded, so each start comes from bytes_per_line rather than 4 * w.
        const unsigned char* row = reinterpret_cast<const unsigned char*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        for (int x = 0; x < w; ++x) {
            // Bytes 33 22 11 00 (hex) make 0x00112233; with a red mask of 0xff0000 and a shift of
            // 16, red is 0x11. Other layouts take the slower XGetPixel.
            const unsigned long px = direct ? (static_cast<unsigned long>(row[4 * x]) | (row[4 * x + 1] << 8) |
                                               (row[4 * x + 2] << 16) | (static_cast<unsigned long>(row[4 * x + 3]) << 24))
                                            : XGetPixel(img, x, y);
            unsigned char* d = f.at(x, y);
            d[0] = static_cast<unsigned char>((px & img->red_mask) >> rs);
            d[1] = static_cast<unsigned char>((px & img->green_mask) >> gs);
            d[2] = static_cast<unsigned char>((px & img->blue_mask) >> bs);
        }
    }
    XDestroyImage(img);
    return f;
}

}  // namespace e2e
