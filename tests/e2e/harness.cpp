// harness: the program processes, killed with their owner and, through
// PR_SET_PDEATHSIG, with the test process itself; the test's X server connection;
// the program's temp layout.
#include "harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace e2e {

// Runs the program under test on a private X display and keeps track of its process. An Xvfb has
// to be up first; AppRun then prepares a temporary root, start forks the program with its output
// going to files there, and reap, which running and waitExit rely on, collects the exit into pid_,
// status_ and exited_. The root goes with the AppRun, so output must be read before that.
// Deadlines use the monotonic clock, which setting the system time does not move.
double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void sleepMs(int ms) {
    // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms is 1
    // s and 500000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

namespace {

// In a freshly forked child: die with the test, and send stdio where asked.
void prepareChild(const std::string& out, const std::string& err) {
    // This setting outlives execl, so it still covers the program itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, 0);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
}

void killAndReap(pid_t& pid) {
    // Needed because kill with 0 or -1 would signal the test's own process group or every process
    // it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is for the kernel to finish; it also clears the
    // zombie. Resetting pid then makes a second call do nothing.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// An X error (say, a window that went away) must fail a test, not end the test
// process as Xlib's default handler does.
int reportXError(Display* dpy, XErrorEvent* e) {
    char text[256];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
    return 0;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Xvfb::Xvfb(int screenW, int screenH) : server_(screenW, screenH) {
    if (!server_.ok()) {
        error_ = server_.error();
        return;
    }
    // The handler is global to the process, so it serves every display opened in it.
    XSetErrorHandler(reportXError);
    dpy_ = XOpenDisplay(name().c_str());
    if (!dpy_) {
        error_ = "cannot connect to Xvfb on " + name();
        server_.stop();
        return;
    }
    int ev, er, maj, min;
    if (!XTestQueryExtension(dpy_, &ev, &er, &maj, &min)) error_ = "Xvfb has no XTest extension";
}

Xvfb::~Xvfb() {
    // This body runs before server_ is destroyed, so the connection closes while the server is
    // still there.
    if (dpy_) XCloseDisplay(dpy_);
}

AppRun::AppRun(const std::string& exe, Layout layout) {
    std::string tmpl = (fs::temp_directory_path() / "skewbit-e2e-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure root_ stays empty, which makes start refuse.
    if (!mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    std::error_code ec;
    fs::create_directories(launchDir(), ec);
    if (layout == Layout::AsGiven) {
        exe_ = exe;
        const fs::path real = fs::canonical(exe, ec);
        // Three levels up from Contents/MacOS is the folder holding the bundle:
        // bin/Skewbit.app/Contents/MacOS leads to bin/data.
        if (!ec) dataDir_ = (real.parent_path() / "../../../data").lexically_normal().string();
        return;
    }
    if (layout == Layout::CopiedBundle || layout == Layout::CopiedBundleWithoutDecoder) {
        const fs::path bundle = fs::path(exe).parent_path().parent_path().parent_path();  // .../Skewbit.app
        fs::create_directories(root_ + "/Apps", ec);
        fs::copy(bundle, root_ + "/Apps/Skewbit.app", fs::copy_options::recursive, ec);
        exe_ = root_ + "/Apps/Skewbit.app/Contents/MacOS/" + fs::path(exe).filename().string();
        dataDir_ = root_ + "/Apps/data";
        fs::create_directories(dataDir(), ec);
        if (layout == Layout::CopiedBundleWithoutDecoder)
            fs::remove(root_ + "/Apps/Skewbit.app/Contents/MacOS/skewbit-decode", ec);
        return;
    }
    exe_ = root_ + "/bin/Skewbit.app/Contents/MacOS/Skewbit";
    dataDir_ = root_ + "/bin/data";
    fs::create_directories(fs::path(exePath()).parent_path(), ec);
    fs::create_directories(dataDir(), ec);
    // Hard links cannot cross file systems, so a temp folder on another one gets a copy instead.
    fs::create_hard_link(exe, exePath(), ec);
    if (ec) fs::copy_file(exe, exePath(), fs::copy_options::overwrite_existing, ec);
    // The decoder program, where the window looks for it: beside it in its bundle,
    const std::string helper = root_ + "/bin/Skewbit.app/Contents/MacOS/skewbit-decode";
    ec.clear();
    fs::create_hard_link(SKEWBIT_DECODE_EXE, helper, ec);
    if (ec) fs::copy_file(SKEWBIT_DECODE_EXE, helper, fs::copy_options::overwrite_existing, ec);
    // Its codecs module beside it (HEIF, AVIF, JPEG XL).
    const std::string codecs = root_ + "/bin/Skewbit.app/Contents/MacOS/" + fs::path(SKEWBIT_CODECS_MODULE).filename().string();
    ec.clear();
    fs::create_hard_link(SKEWBIT_CODECS_MODULE, codecs, ec);
    if (ec) fs::copy_file(SKEWBIT_CODECS_MODULE, codecs, fs::copy_options::overwrite_existing, ec);
}

AppRun::~AppRun() {
    // The program must be gone before its folder is removed, or it could still be writing there.
    kill();
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

bool AppRun::start(const Xvfb& x) {
    // A run still counts as active until reap has seen its end, so a second start before that is
    // refused.
    if (root_.empty() || !x.ok() || pid_ > 0) return false;
    exited_ = false;
    const std::string exe = exePath();
    pid_ = fork();
    if (pid_ == 0) {
        prepareChild(root_ + "/stdout.txt", root_ + "/stderr.txt");
        // Failures in the child show up as exit codes: 126 for the folder, 127 for execl. _exit
        // leaves the test's own exit handlers and buffered output alone.
        if (chdir(launchDir().c_str()) != 0) _exit(126);
        setenv("DISPLAY", x.name().c_str(), 1);
        // Several programs may render at once in a parallel run; keep each one's
        // software renderer to a couple of threads.
        setenv("LP_NUM_THREADS", "2", 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid_ > 0;
}

bool AppRun::reap() {
    // waitpid yields an exit status only once, so status_ and exited_ keep it for later calls;
    // WNOHANG returns 0 while the program runs.
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        exited_ = true;
    }
    return exited_;
}

bool AppRun::running() { return pid_ > 0 && !reap(); }

bool AppRun::waitExit(double seconds, int* status) {
    const double deadline = nowSeconds() + seconds;
    while (!reap() && pid_ > 0 && nowSeconds() < deadline) sleepMs(5);
    // status is written only after an exit and holds the raw waitpid value, to be read with
    // WIFEXITED and its kin. After kill() this returns false, since killAndReap does not set
    // exited_.
    if (exited_) *status = status_;
    return exited_;
}

void AppRun::kill() { killAndReap(pid_); }

std::string AppRun::stdoutText() const { return readFile(root_ + "/stdout.txt"); }
std::string AppRun::stderrText() const { return readFile(root_ + "/stderr.txt"); }

std::string AppRun::workingDir() const {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec);
    return ec ? std::string() : p.string();
}

}  // namespace e2e
