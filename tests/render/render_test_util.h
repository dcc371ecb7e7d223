// render_test_util: what the render tool's tests share: running the built tool as
// a child process with its output captured, a scratch folder, the fixture pictures
// (made here, deterministically) and reading pictures back as RGB.
#pragma once
#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs skewbit-render with `args`; standard input is /dev/null.
ToolRun runTool(const std::vector<std::string>& args);
// Runs any program (`argv[0]` looked up in PATH), the same way.
ToolRun runProgram(const std::vector<std::string>& argv);

// A fresh folder under the temporary directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Fixture pictures, written as PNG: "rgb" 320x240 colour, "grey" 160x120 8-bit
// grey, "alpha" 200x150 RGBA (alpha is dropped on load, as in the window).
const std::vector<std::string>& fixtureNames();
void writeFixture(const std::string& name, const std::string& path);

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
