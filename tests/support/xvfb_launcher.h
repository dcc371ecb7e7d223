// xvfb_launcher: an X server of the caller's own, for the end-to-end tests and the
// frame benchmark: Xvfb on a display number it picks itself (-displayfd), no TCP,
// ready once the constructor returns, ended with SIGTERM (SIGKILL if it lingers)
// when stopped or destroyed, and killed with the thread that started it.
#pragma once
#include <sys/types.h>

#include <string>

class XvfbServer {
public:
    explicit XvfbServer(int screenW = 1280, int screenH = 1024);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // ":N", for DISPLAY

    // Ends the server and waits for it; safe to call more than once.
    void stop();

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
};
