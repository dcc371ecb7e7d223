// session: launch, key presses kept in step with the model, frame waits that
// poll the window (never a fixed sleep) and leave PNGs behind when they fail.
#include "session.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>

namespace e2e {

// Drives one run of the program and checks its window against a model that is advanced alongside
// it. The constructor models an empty picture, so a test with a usable picture sets it before
// launching. Launching finds and focuses the window and records its size, which every expected
// frame is composed at. Each press then computes the parameters it should lead to, sends the key,
// advances the model by one pass and polls the window until it shows the result. Quitting sends
// Escape and judges the exit status and output.
Session::Session(const std::string& exe, Layout layout) : app_(exe, layout) { setModelPicture(Frame()); }

// Starts the model afresh with default parameters, so calling this after keys have been sent would
// put it out of step with the running program.
void Session::setModelPicture(const Frame& picture) {
    picture_ = picture;
    params_ = Params();
    model_ = std::make_unique<GlitchModel>(picture_);
    // setup and one update run before the first frame.
    model_->pass(params_);
}

// Joins suite, test and step, as in "RenderAgreement.PatternPicture-start"; outside a running test
// GoogleTest has no current test and "e2e" stands in.
std::string Session::testLabel(const std::string& step) const {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "e2e";
    return name + "-" + step;
}

testing::AssertionResult Session::launch(double seconds) {
    if (!x_.ok()) return testing::AssertionFailure() << "no X server: " << x_.error();
    // An error text can be set although the display is connected, so it is checked separately from
    // ok().
    if (!x_.error().empty()) return testing::AssertionFailure() << x_.error();
    if (!app_.start(x_)) return testing::AssertionFailure() << "could not start " << app_.exePath();
    win_ = findWindow(x_.display(), app_.pid(), seconds);
    if (!win_) {
        return testing::AssertionFailure() << "no window appeared within " << seconds << " s; program "
                                           << (app_.running() ? "still running" : "ended")
                                           << "; stderr: " << app_.stderrText();
    }
    // Read-back needs the whole window on screen: wait until it is mapped there.
    int ox = -1, oy = -1;
    // A fresh deadline: finding the window and placing it may each take `seconds`, so launch(5.0)
    // can last about 10 s.
    const double deadline = nowSeconds() + seconds;
    while (!(windowOrigin(x_.display(), win_, &ox, &oy) && ox >= 0 && oy >= 0) && nowSeconds() < deadline)
        sleepMs(10);
    if (ox < 0 || oy < 0)
        return testing::AssertionFailure() << "the window is not fully on screen: origin " << ox << "," << oy;
    windowSize(x_.display(), win_, &winW_, &winH_);
    // Without a window manager nothing else hands out the focus, and the XTest keys go to
    // whichever window has it.
    focus(x_.display(), win_);
    return testing::AssertionSuccess();
}

Frame Session::expectedFrame() const { return composeFrame(winW_, winH_, picture_, model_->output()); }

testing::AssertionResult Session::expectModelFrame(const std::string& label, double seconds) {
    return expectFrame(expectedFrame(), label, seconds);
}

// Passes after two matching grabs in a row; a mismatch resets the count, so match, mismatch,
// match, match succeeds at the fourth grab.
testing::AssertionResult Session::expectFrame(const Frame& expected, const std::string& label, double seconds,
                                              const ToleranceBox& box, bool textLine) {
    const double deadline = nowSeconds() + seconds;
    int matches = 0;
    std::string why;
    do {
        last_ = grab(x_.display(), win_);
        // A box of width 0 means an exact comparison. The tolerance is applied to a separate
        // result, so `last_` stays the raw grab that goes into the failure PNG.
        why = frameMismatch(box.w > 0 ? acceptWithin(last_, expected, box) : last_, expected, textLine);
        matches = why.empty() ? matches + 1 : 0;
        if (matches == 2) return testing::AssertionSuccess();
        // A program that has ended will draw nothing more, so the wait stops early and the message
        // leads with that.
        if (!app_.running()) {
            why = "the program ended; " + why;
            break;
        }
    } while (nowSeconds() < deadline);
    const std::string pngs = writeFailurePngs(testLabel(label), last_, expected);
    return testing::AssertionFailure() << label << " (offset " << params_.offset << ", interval "
                                       << params_.interval << ", paint " << params_.paint << "): " << why
                                       << "\n  frames written to " << pngs;
}

// Waits for each change to show before returning. Two quick presses could otherwise land in one
// update of the program, while the model makes a pass for each, and their buffers could differ
// from then on.
testing::AssertionResult Session::press(KeySym key, double seconds) {
    const Params next = applyKeyModel(params_, key, picture_.width, picture_.height);
    pressKey(x_.display(), key);
    const std::string label = "after-" + std::string(XKeysymToString(key) ? XKeysymToString(key) : "key");
    if (next == params_) return testing::AssertionSuccess();  // changes nothing at all

    // Taken before the model moves on, as is the buffer comparison below; both need the old
    // output.
    const Frame before = expectedFrame();
    GlitchModel advanced = *model_;
    advanced.pass(next);
    const bool bufferChanged = advanced.output().rgb != model_->output().rgb;
    *model_ = advanced;
    params_ = next;
    const Frame after = expectedFrame();
    if (after.rgb == before.rgb) {
        // The window cannot tell when the program took this press. That is fine
        // only when the pass changes nothing, so the history is the same either way.
        if (!bufferChanged) return testing::AssertionSuccess();
        return testing::AssertionFailure() << label << ": key sequence cannot be followed on screen (the "
                                           << "change is hidden beyond the window edge); choose other keys";
    }
    return expectFrame(after, label, seconds);
}

testing::AssertionResult Session::pressAll(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) {
        // Stops at the first failure, since later keys would build on a state the window was not
        // seen to reach.
        testing::AssertionResult r = press(k);
        if (!r) return r;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult Session::resize(int w, int h, double seconds) {
    resizeWindow(x_.display(), win_, w, h);
    const double deadline = nowSeconds() + seconds;
    do {
        // Polling writes straight into the size members, so the frame expected below is composed
        // at the new size.
        windowSize(x_.display(), win_, &winW_, &winH_);
    } while ((winW_ != w || winH_ != h) && nowSeconds() < deadline);
    if (winW_ != w || winH_ != h)
        return testing::AssertionFailure() << "window is " << winW_ << "x" << winH_ << " after resizing to " << w
                                           << "x" << h;
    // The frame gets the time left plus one second: with 5 s allowed and the size reached after
    // 0.2 s, it has 5.8 s.
    return expectModelFrame("resized-" + std::to_string(w) + "x" + std::to_string(h),
                            deadline - nowSeconds() + 1.0);
}

// Leaves standard output unchecked, which suits tests where a warning line is expected.
testing::AssertionResult Session::quitWithEscape(double seconds) {
    pressKey(x_.display(), XK_Escape);
    int status = 0;
    if (!app_.waitExit(seconds, &status))
        return testing::AssertionFailure() << "still running " << seconds << " s after Escape";
    // The exit status means something only after a normal exit, so death by a signal is ruled out
    // first.
    if (!WIFEXITED(status))
        return testing::AssertionFailure() << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : -1)
                                           << "; stderr: " << app_.stderrText();
    if (WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << "exit status " << WEXITSTATUS(status) << "; stderr: "
                                           << app_.stderrText();
    return testing::AssertionSuccess();
}

testing::AssertionResult Session::quitSilently(double seconds) {
    testing::AssertionResult r = quitWithEscape(seconds);
    if (!r) return r;
    // Read only after the process has ended, when its output is complete. Standard error is not
    // examined.
    const std::string out = app_.stdoutText();
    if (!out.empty()) return testing::AssertionFailure() << "printed on standard output: " << out;
    return testing::AssertionSuccess();
}

// Hashes position and seed into a repeatable colour, so neighbouring pixels differ irregularly and
// a shifted or misplaced row shows up. The size is not hashed: with the same seed, a 16 x 16
// picture equals the top-left corner of a larger one.
Frame patternPicture(int w, int h, unsigned seed) {
    Frame f(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned v = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^
                         (seed * 83492791u);
            // Unsigned arithmetic wraps, so the values are the same on every run. The shifts fold
            // high bits into the low ones, from which the three colour bytes are taken.
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            unsigned char* p = f.at(x, y);
            p[0] = static_cast<unsigned char>(v);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v >> 16);
        }
    return f;
}

}  // namespace e2e
