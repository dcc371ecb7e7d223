// render_test_util: child process runner, scratch folders and fixture pictures
// for the render tool's tests.
#include "render_test_util.h"

#include "ofImageLoader.h"
#include "render_lib.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;
namespace fs = std::filesystem;

ToolRun runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SKEWBIT_RENDER_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

ToolRun runProgram(const std::vector<std::string>& command) {
    ScratchDir capture;
    const std::string outPath = capture / "stdout", errPath = capture / "stderr";
    std::vector<std::string> argvStore = command;
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
    }
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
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
    fs::remove_all(path_, ec);
}

const std::vector<std::string>& fixtureNames() {
    static const std::vector<std::string> names{"rgb", "grey", "alpha"};
    return names;
}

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
        for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);  // bottom-up storage
        for (int x = 0; x < w; ++x) {
            if (bpp == 8) {
                line[x] = static_cast<BYTE>(((x - 80) * (x - 80) + (y - 60) * (y - 60)) / 24);
                continue;
            }
            BYTE* px = line + x * (bpp / 8);
            if (bpp == 24) {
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

Rgb readRgb(const std::string& path) {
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

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
