// Interrupting skewbit-render: SIGINT, SIGTERM, SIGHUP and SIGQUIT in the middle
// of a frames + GIF sweep, a GIF sweep and a parallel folder run, with unnamed
// (O_TMPFILE) and named temporary files. Each signal lands while a temporary file
// is open; afterwards no temporary file or folder is left in the output folder,
// its parent or /tmp, and every output that was placed is a whole picture.
#include "render_test_util.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {
enum class Mode { FramesAndGif, Gif, Folder };

bool isLeftover(const std::string& name) {
    return name.rfind(".skewbit-", 0) == 0 || name.find("ficache") != std::string::npos ||
           name.find("fispool") != std::string::npos;
}

// Temporary names in `folder`; with `anyHidden`, every hidden name (our folders
// hold none, but /tmp has other programs' lock files).
std::vector<std::string> leftovers(const std::string& folder, bool anyHidden = true) {
    std::vector<std::string> found;
    for (const std::string& name : listFolder(folder))
        if (isLeftover(name) || (anyHidden && name[0] == '.')) found.push_back(folder + "/" + name);
    return found;
}

// True when process `pid` holds a temporary file in `folder` open: a named one
// (".skewbit-...") or an unnamed O_TMPFILE one (shown as "folder/#N (deleted)").
bool holdsTemporaryFile(int pid, const std::string& folder) {
    std::error_code ec;
    const std::string real = fs::canonical(folder, ec).string();
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind(real + "/", 0) != 0) continue;
        const std::string name = target.substr(real.size() + 1);
        if (isLeftover(name) || name.find("(deleted)") != std::string::npos) return true;
    }
    return false;
}

const char* modeName(Mode m) {
    return m == Mode::FramesAndGif ? "--frames-dir + --gif" : m == Mode::Gif ? "--gif" : "folder";
}
}  // namespace

TEST(RenderInterrupt, NoTemporaryFileSurvivesASignal) {
    rlimit noCore{0, 0};  // SIGQUIT would otherwise dump a core file
    setrlimit(RLIMIT_CORE, &noCore);
    ScratchDir fixtures;
    writePatternPng(fixtures / "in.png", 640, 480);
    fs::create_directory(fixtures / "pics");
    for (int i = 0; i < 80; ++i) fs::copy_file(fixtures / "in.png", fixtures / ("pics/p" + std::to_string(i) + ".png"));
    const std::vector<std::string> tmpBefore = leftovers("/tmp", false);

    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const Mode mode : {Mode::FramesAndGif, Mode::Gif, Mode::Folder}) {
            for (const bool named : {false, true}) {
                SCOPED_TRACE(std::string(strsignal(sig)) + ", " + modeName(mode) +
                             (named ? ", named temporary files" : ", O_TMPFILE"));
                ScratchDir dir;
                const std::string out = dir / "out";
                fs::create_directory(out);
                std::vector<std::string> args{"--jobs", "3"};
                if (mode == Mode::Folder) {
                    args.insert(args.end(), {fixtures / "pics", out + "/pics"});
                } else {
                    args.insert(args.end(), {"--sweep", "offset:0:3990:10", "--gif", fixtures / "in.png", out + "/s.gif"});
                    if (mode == Mode::FramesAndGif) args.insert(args.end(), {"--frames-dir", out + "/frames"});
                }
                ToolStart start;
                if (named) start.env.push_back("SKEWBIT_RENDER_NAMED_TEMPS=1");
                RunningTool tool(args, start);

                // Wait until a temporary file is open in the folder being written.
                const std::string watched = mode == Mode::Folder ? out + "/pics" : mode == Mode::Gif ? out : out + "/frames";
                bool caught = false;
                for (int i = 0; i < 20000 && !caught && tool.running(); ++i) {
                    caught = holdsTemporaryFile(tool.pid(), watched);
                    if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                ASSERT_TRUE(caught) << "the run ended before a temporary file was seen";
                tool.signal(sig);
                const ToolRun run = tool.wait();
                EXPECT_EQ(run.status, 128 + sig) << run.err;

                EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
                EXPECT_EQ(leftovers(out), std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(out + "/s.gif"));
                for (const std::string& sub : {out + "/frames", out + "/pics"}) {
                    if (!fs::exists(sub)) continue;
                    EXPECT_EQ(leftovers(sub), std::vector<std::string>{});
                    for (const std::string& name : listFolder(sub))
                        EXPECT_EQ(FreeImage_GetFileType((sub + "/" + name).c_str(), 0), FIF_PNG) << name;
                }
                EXPECT_EQ(leftovers("/tmp", false), tmpBefore);
            }
        }
    }
}
