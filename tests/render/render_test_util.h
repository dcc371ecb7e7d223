// render_test_util: what the render tool's tests share: running the built tool as
// a child process with its output captured, a scratch folder, the fixture pictures
// (made here, deterministically) and reading pictures back as RGB.
#pragma once
#include "ofUtils.h"

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// How to start the tool: standard input (a file, /dev/null by default) and extra
// environment entries ("NAME=value").
struct ToolStart {
    std::string stdinPath = "/dev/null";
    std::string stderrPath;  // "" to capture it in ToolRun::err
    std::vector<std::string> env;
};

// Runs skewbit-render with `args` and waits for it.
ToolRun runTool(const std::vector<std::string>& args, const ToolStart& start = ToolStart{});
// Runs the program args[0] (a path, or a name on PATH) with standard input /dev/null.
ToolRun runProgram(const std::vector<std::string>& args);

// The same, started in the background: signal it, then wait() for the result.
class RunningTool {
public:
    RunningTool(const std::vector<std::string>& args, const ToolStart& start = ToolStart{});
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    int pid() const { return pid_; }
    bool running();          // false once it has ended (it is then reaped)
    void signal(int sig);
    ToolRun wait();

private:
    std::string captureDir_;
    int pid_ = -1;
    int waitStatus_ = -1;
};

// A fresh folder under the temporary directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return ofJoinPath(path_, name); }

private:
    std::string path_;
};

// Fixture pictures, written as PNG: "rgb" 320x240 colour, "grey" 160x120 8-bit
// grey, "alpha" 200x150 RGBA (alpha is dropped on load, as in the window).
const std::vector<std::string>& fixtureNames();
void writeFixture(const std::string& name, const std::string& path);

// A w x h PNG of smooth colour with noise (compresses like a photograph).
void writePatternPng(const std::string& path, int w, int h, unsigned seed = 1);

// Decodes `path` to RGB with the window's loader; fails the test when it cannot.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bytes;
};
Rgb readRgb(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> listFolder(const std::string& path);  // sorted names, hidden included
