// render_test_util: child process runner, scratch folders and fixture pictures
// for the render tool's tests.
#include "render_test_util.h"

#include "child_process.h"
#include "ofFreeImageStart.h"
#include "ofImageLoader.h"
#include "render_lib.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// The six X's are replaced in place by mkdtemp, so the string returned names the new folder. A
// TMPDIR that is set but empty counts as unset. ADD_FAILURE is used because gtest's ASSERT macros
// need a void function.
std::string makeCaptureDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/skewbit-render-capture.XXXXXX";
    if (!mkdtemp(&tmpl[0])) ADD_FAILURE() << "mkdtemp failed";
    return tmpl;
}

// Starts the tool with its stdout going to a file in captureDir. Stderr joins it there unless
// start names a path, which is then opened as it is, without creating or truncating it. The caller
// owns captureDir and must reap the pid.
pid_t spawnTool(const std::vector<std::string>& args, const ToolStart& start, const std::string& captureDir) {
    std::vector<std::string> argv{SKEWBIT_RENDER_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildStart child;
    child.stdinPath = start.stdinPath;
    child.stdoutPath = captureDir + "/stdout";
    child.stderrPath = start.stderrPath.empty() ? captureDir + "/stderr" : start.stderrPath;
    child.stderrExisting = !start.stderrPath.empty();
    child.env = start.env;
    const pid_t pid = spawnChild(argv, child);
    if (pid < 0) ADD_FAILURE() << "cannot start " << argv[0];
    return pid;
}

// Turns a raw wait status and the captured files into a ToolRun, then deletes the folder, so it
// can work once per run. Call it after the child has been reaped, when its output is complete. If
// stderr was sent elsewhere there is no stderr file, and err comes back empty.
ToolRun collect(int ws, const std::string& captureDir) {
    ToolRun run;
    run.status = exitCode(ws);
    run.out = readFile(captureDir + "/stdout");
    run.err = readFile(captureDir + "/stderr");
    std::error_code ec;
    fs::remove_all(captureDir, ec);
    return run;
}
}  // namespace

// Blocks until the tool ends. wait() has already removed the capture folder and cleared the pid,
// so the destructor finds nothing left to kill or delete.
ToolRun runTool(const std::vector<std::string>& args, const ToolStart& start) {
    RunningTool tool(args, start);
    return tool.wait();
}

ToolRun runProgram(const std::vector<std::string>& args) {
    const std::string captureDir = makeCaptureDir();
    ChildStart child;
    child.stdoutPath = captureDir + "/stdout";
    child.stderrPath = captureDir + "/stderr";
    const pid_t pid = spawnChild(args, child);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << (args.empty() ? std::string("nothing") : args[0]);
        // The default status of -1 cannot be mistaken for an exit status or for 128 plus a signal
        // number.
        return ToolRun{};
    }
    int ws = 0;
    // A signal arriving in the test process can interrupt waitpid, which is then simply repeated.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return collect(ws, captureDir);
}

// spawnTool needs the finished folder name, so captureDir_ has to stay declared ahead of pid_ in
// the class: members are initialised in declaration order, not in the order written here.
RunningTool::RunningTool(const std::vector<std::string>& args, const ToolStart& start)
    : captureDir_(makeCaptureDir()), pid_(spawnTool(args, start, captureDir_)) {}

// A tool still running when its test leaves early is killed and then reaped, so neither a process
// nor a zombie outlives the object.
RunningTool::~RunningTool() {
    if (pid_ > 0 && running()) {
        kill(pid_, SIGKILL);
        wait();
    }
    std::error_code ec;
    fs::remove_all(captureDir_, ec);
}

// Polls without blocking. When the child has ended, this call reaps it, so the status must be kept
// in waitStatus_ for wait() to use; a second waitpid on that pid would not find it.
bool RunningTool::running() {
    if (pid_ <= 0 || waitStatus_ >= 0) return false;
    int ws = 0;
    if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        waitStatus_ = ws;
        return false;
    }
    return true;
}

void RunningTool::signal(int sig) {
    // Asking running() first keeps the signal from going to a pid that was already reaped, which
    // the system may have given to another process.
    if (running()) kill(pid_, sig);
}

// Gives the result once: afterwards pid_ is -1 and a further call returns a default ToolRun with
// status -1.
ToolRun RunningTool::wait() {
    if (pid_ <= 0) return ToolRun{};
    // A status of zero or more means running() has already reaped the child, so there is nothing
    // to wait for.
    if (waitStatus_ < 0) {
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
        waitStatus_ = ws;
    }
    ToolRun run = collect(waitStatus_, captureDir_);
    pid_ = -1;
    return run;
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/skewbit-render-test.XXXXXX";
    if (!mkdtemp(&tmpl[0])) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Read-only folders made by a test must become writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

const std::vector<std::string>& fixtureNames() {
    static const std::vector<std::string> names{"rgb", "grey", "alpha"};
    return names;
}

// Draws the named picture from fixed formulas, so its pixels are the same on each run. An unknown
// name leaves w at 0 and fails the test before anything is allocated.
void writeFixture(const std::string& name, const std::string& path) {
    int w = 0, h = 0, bpp = 0;
    if (name == "rgb") w = 320, h = 240, bpp = 24;
    else if (name == "grey") w = 160, h = 120, bpp = 8;
    else if (name == "alpha") w = 200, h = 150, bpp = 32;
    ASSERT_GT(w, 0) << "unknown fixture " << name;
    ofInitFreeImage();
    FIBITMAP* dib = FreeImage_Allocate(w, h, bpp);
    ASSERT_NE(dib, nullptr);
    if (bpp == 8) {
        RGBQUAD* pal = FreeImage_GetPalette(dib);
        // An 8-bit picture stores palette indexes; this ramp makes index i show as grey level i.
        for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);  // bottom-up storage
        for (int x = 0; x < w; ++x) {
            if (bpp == 8) {
                // Rings around the centre: the value is 0 at (80, 60) and grows with the squared
                // distance, wrapping past 255. The corner (0, 0) gives 10000 / 24 = 416, stored as
                // 160.
                line[x] = static_cast<BYTE>(((x - 80) * (x - 80) + (y - 60) * (y - 60)) / 24);
                continue;
            }
            BYTE* px = line + x * (bpp / 8);
            if (bpp == 24) {
                // Dividing by w - 1 makes the ramp reach both ends: x = 0 gives 0 and x = 319
                // gives 255.
                px[FI_RGBA_RED] = static_cast<BYTE>(x * 255 / (w - 1));
                px[FI_RGBA_GREEN] = static_cast<BYTE>(y * 255 / (h - 1));
                px[FI_RGBA_BLUE] = static_cast<BYTE>(((x / 20 + y / 20) % 2) ? 230 : 30);
            } else {
                px[FI_RGBA_RED] = static_cast<BYTE>((x * 7) & 255);
                px[FI_RGBA_GREEN] = static_cast<BYTE>((y * 5) & 255);
                px[FI_RGBA_BLUE] = static_cast<BYTE>((x ^ y) & 255);
                px[FI_RGBA_ALPHA] = static_cast<BYTE>((x + y) & 255);
            }
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, dib, path.c_str(), 0);
    FreeImage_Unload(dib);
    ASSERT_TRUE(saved) << path;
}

// Writes a gradient with coloured blocks and noise. The same size and seed give the same pixels,
// and another seed changes both the noise and the block colours.
void writePatternPng(const std::string& path, int w, int h, unsigned seed) {
    ofInitFreeImage();
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    ASSERT_NE(dib, nullptr);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        // The pointer is fetched anew for each row because FreeImage pads rows to a multiple of
        // four bytes.
        BYTE* px = FreeImage_GetScanLine(dib, h - 1 - y);
        for (int x = 0; x < w; ++x, px += 3) {
            // A linear congruential step that relies on unsigned 32-bit wraparound. Its top four
            // bits, the better mixed ones, give noise from -8 to 7.
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); };
            px[FI_RGBA_RED] = clamp(x * 255 / w + noise);
            px[FI_RGBA_GREEN] = clamp(y * 255 / h + noise);
            // Blocks of 16 x 16 pixels step through seven levels, 0 to 216. With seed 1, the block
            // at x = 32, y = 16 has (2 + 1 + 1) % 7 = 4, so 144 before noise.
            px[FI_RGBA_BLUE] = clamp(((x / 16 + y / 16 + static_cast<int>(seed)) % 7) * 36 + noise);
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, dib, path.c_str(), PNG_Z_BEST_SPEED);
    FreeImage_Unload(dib);
    ASSERT_TRUE(saved) << path;
}

// A picture that cannot be loaded records a failure and returns an empty Rgb of size 0 x 0, so the
// calling test carries on.
Rgb readRgb(const std::string& path) {
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // a test program has no helper beside it
    RgbPicture pic;
    std::string reason;
    Rgb out;
    if (!loadPicture(path, pic, reason)) {
        ADD_FAILURE() << path << ": " << reason;
        return out;
    }
    out.width = pic.width;
    out.height = pic.height;
    out.bytes.swap(pic.rgb);
    return out;
}

// A file that cannot be opened reads as an empty string, which collect() relies on when stderr was
// not captured.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorting is needed because directory order is unspecified and tests compare the lists directly. A
// missing folder gives an empty list.
std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
