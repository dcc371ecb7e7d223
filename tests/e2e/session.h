// session: one run of the real program in its own X server, kept in step with
// the frame model. Each key press is sent for real, and when it changes what the
// window must show, the session waits (with a deadline) until the window shows it,
// so the model's frame history matches the program's.
#pragma once
#include "frame_model.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace e2e {

class Session {
public:
    explicit Session(const std::string& exe, Layout layout = Layout::TempBundle);

    AppRun& app() { return app_; }
    Xvfb& x() { return x_; }
    Window window() const { return win_; }

    // The picture the program's loader will deliver; none means a failed load.
    // The caller writes the data file itself (into app().dataDir()).
    void setModelPicture(const Frame& picture);

    // Starts the program, finds its window and gives it the keyboard.
    testing::AssertionResult launch(double seconds = 10.0);

    // Waits until the window shows what the model says (twice in a row, so a
    // later frame is checked as well as the first that matched).
    testing::AssertionResult expectModelFrame(const std::string& label, double seconds = 10.0);
    // The same for any expected frame, optionally with a box of tolerance, or
    // with no instruction line expected (see frameMismatch).
    testing::AssertionResult expectFrame(const Frame& expected, const std::string& label, double seconds = 10.0,
                                         const ToleranceBox& box = ToleranceBox(), bool textLine = true);

    // Presses one key for real and moves the model along with it.
    testing::AssertionResult press(KeySym key, double seconds = 10.0);
    testing::AssertionResult pressAll(std::initializer_list<KeySym> keys);

    // Resizes the window and waits until the model frame at the new size shows.
    testing::AssertionResult resize(int w, int h, double seconds = 10.0);

    // Escape: the program must end by itself with status 0 within `seconds`.
    testing::AssertionResult quitWithEscape(double seconds = 5.0);
    // Escape as above, and nothing may have been printed on standard output.
    testing::AssertionResult quitSilently(double seconds = 5.0);

    const Params& params() const { return params_; }
    Frame expectedFrame() const;
    Frame lastGrab() const { return last_; }

private:
    std::string testLabel(const std::string& step) const;

    Xvfb x_;
    AppRun app_;
    Window win_ = 0;
    int winW_ = 0, winH_ = 0;
    Frame picture_;
    std::unique_ptr<GlitchModel> model_;
    Params params_;
    Frame last_;
};

// Deterministic colour pattern whose channels vary independently along x and y,
// so a shift of any channel by any small count of pixels shows.
Frame patternPicture(int w, int h, unsigned seed = 1);

}  // namespace e2e
