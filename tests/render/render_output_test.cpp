// What skewbit-render leaves at its output paths: the table of things that can
// sit at OUTPUT, with and without --force, in both temporary-file modes (unnamed
// O_TMPFILE files, and the named fallback), with every other path in the test
// folder checked unchanged; long names; and the frames folder and GIF rules.
#include "render_test_util.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {
// Everything under `root`: type, permission bits, size, content of small files,
// link targets. Two snapshots are equal when nothing under root changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_rdev);
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(st.st_size) + " " + readFile(path).substr(0, 64);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(path, ec).string();
        out[path.substr(root.size())] = what;
    }
    return out;
}

enum class Kind { Regular, Fifo, CharDevice, Socket, SymlinkToFile, DanglingSymlink, Folder };

struct KindCase {
    const char* name;
    Kind kind;
    bool force;
    int status;
    const char* errHas;  // "" when the run succeeds
};

// Makes `kind` at dir/work/out.png; link targets and a hard link live in dir/elsewhere.
void make(Kind kind, const ScratchDir& dir) {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "elsewhere");
    const std::string out = dir / "work/out.png";
    switch (kind) {
        case Kind::Regular:
            writeFile(out, "old");
            chmod(out.c_str(), 0600);
            ASSERT_EQ(link(out.c_str(), (dir / "elsewhere/hard.png").c_str()), 0);
            break;
        case Kind::Fifo: ASSERT_EQ(mkfifo(out.c_str(), 0644), 0); break;
        case Kind::CharDevice:
            if (geteuid() == 0) {
                ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);  // what /dev/full is
            } else {
                fs::create_symlink("/dev/null", out);  // a device without making one
            }
            break;
        case Kind::Socket: {
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(out.size(), sizeof addr.sun_path);
            std::memcpy(addr.sun_path, out.c_str(), out.size() + 1);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            close(s);
            break;
        }
        case Kind::SymlinkToFile:
            writeFile(dir / "elsewhere/target.png", "old");
            chmod((dir / "elsewhere/target.png").c_str(), 0640);
            fs::create_symlink("../elsewhere/target.png", out);
            break;
        case Kind::DanglingSymlink: fs::create_symlink("../elsewhere/missing.png", out); break;
        case Kind::Folder:
            fs::create_directory(out);
            writeFile(out + "/keep.txt", "keep");
            break;
    }
}

bool isPng(const std::string& path) {
    return FreeImage_GetFileType(path.c_str(), 0) == FIF_PNG;
}

mode_t permissions(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST(RenderOutput, OnlyRegularFilesAreReplacedAndOnlyWithForce) {
    const std::vector<KindCase> cases{
        {"regular file", Kind::Regular, false, 1, "already exists (use --force to overwrite)"},
        {"regular file, --force", Kind::Regular, true, 0, ""},
        {"FIFO", Kind::Fifo, false, 1, "is not a regular file"},
        {"FIFO, --force", Kind::Fifo, true, 1, "is not a regular file"},
        {"character device", Kind::CharDevice, false, 1, "is not a regular file"},
        {"character device, --force", Kind::CharDevice, true, 1, "is not a regular file"},
        {"socket", Kind::Socket, false, 1, "is not a regular file"},
        {"socket, --force", Kind::Socket, true, 1, "is not a regular file"},
        {"symlink to a file", Kind::SymlinkToFile, false, 1, "already exists (use --force to overwrite)"},
        {"symlink to a file, --force", Kind::SymlinkToFile, true, 0, ""},
        {"dangling symlink", Kind::DanglingSymlink, false, 1, "is a dangling symbolic link"},
        {"dangling symlink, --force", Kind::DanglingSymlink, true, 1, "is a dangling symbolic link"},
        {"folder", Kind::Folder, false, 1, "is a folder"},
        {"folder, --force", Kind::Folder, true, 1, "is a folder"},
    };
    for (const bool named : {false, true}) {
        for (const KindCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary files" : ", O_TMPFILE"));
            ScratchDir dir;
            writeFixture("rgb", dir / "in.png");
            make(c.kind, dir);
            const std::string out = dir / "work/out.png";
            auto before = snapshot(dir.path());

            ToolStart start;
            if (named) start.env.push_back("SKEWBIT_RENDER_NAMED_TEMPS=1");
            std::vector<std::string> args{dir / "in.png", out};
            if (c.force) args.insert(args.begin(), "--force");
            const ToolRun run = runTool(args, start);

            EXPECT_EQ(run.status, c.status) << run.err;
            if (*c.errHas) {
                EXPECT_EQ(run.err, "skewbit-render: " + out + ": " + c.errHas + "\n");
            } else {
                EXPECT_EQ(run.err, "");
            }
            auto after = snapshot(dir.path());
            if (c.status == 0 && c.kind == Kind::Regular) {
                // A new file in the old one's place, with its permission bits; the
                // hard link elsewhere keeps the old bytes.
                EXPECT_TRUE(isPng(out));
                EXPECT_EQ(permissions(out), 0600u);
                EXPECT_EQ(readFile(dir / "elsewhere/hard.png"), "old");
                before.erase("/work/out.png");
                after.erase("/work/out.png");
            }
            if (c.status == 0 && c.kind == Kind::SymlinkToFile) {
                // The link stays a link; the file it points to is the new picture.
                EXPECT_EQ(fs::read_symlink(out).string(), "../elsewhere/target.png");
                EXPECT_TRUE(isPng(dir / "elsewhere/target.png"));
                EXPECT_EQ(permissions(dir / "elsewhere/target.png"), 0640u);
                before.erase("/elsewhere/target.png");
                after.erase("/elsewhere/target.png");
            }
            EXPECT_EQ(after, before) << "something else in the test folder changed";
            if (c.kind == Kind::CharDevice && geteuid() == 0) {
                struct stat st;
                ASSERT_EQ(lstat(out.c_str(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode));
                EXPECT_EQ(st.st_rdev, makedev(1, 7));
            }
        }
    }
}

TEST(RenderOutput, NewFilesGetTheUmaskAndLongNamesWork) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    // 255 bytes, the longest name a Linux file system takes: the temporary file
    // must not need a longer one.
    const std::string longName = std::string(251, 'n') + ".png";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary files" : "O_TMPFILE");
        ToolStart start;
        if (named) start.env.push_back("SKEWBIT_RENDER_NAMED_TEMPS=1");
        // The umask is set by a shell for the child; the tool only lets the kernel apply it.
        const std::string env = named ? "SKEWBIT_RENDER_NAMED_TEMPS=1 " : "";
        const std::string cmd = "umask 027 && " + env + "'" + SKEWBIT_RENDER_TOOL + "' '" + dir / "in.png" + "' '" +
                                dir / longName + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(permissions(dir / longName), 0640u);
        const ToolRun forced = runTool({"--force", dir / "in.png", dir / longName}, start);
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(permissions(dir / longName), 0640u);
        EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.png", longName}));
        fs::remove(dir / longName);
    }
}

TEST(RenderOutput, FramesFolderNamesSortAndForceClearsOnlyOurStaleFrames) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    const std::string frames = dir / "frames";
    ASSERT_EQ(runTool({"--sweep", "paint:0:4000:1000", "--frames-dir", frames, dir / "in.png"}).status, 0);
    writeFile(frames + "/notes.txt", "mine");
    writeFile(frames + "/frame-1.txt", "mine");
    fs::create_directory(frames + "/frame-0009.png");  // not a file of ours
    const std::vector<std::string> five{"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0004.png",
                                        "frame-0005.png", "frame-0009.png", "frame-1.txt", "notes.txt"};
    EXPECT_EQ(listFolder(frames), five);

    // Without --force the existing frames are kept and the run fails on the first.
    const ToolRun kept = runTool({"--sweep", "paint:0:2000:1000", "--frames-dir", frames, dir / "in.png"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "skewbit-render: " + frames + "/frame-0001.png: already exists (use --force to overwrite)\n");
    EXPECT_EQ(listFolder(frames), five);

    // A shorter sweep with --force leaves no frame of the longer one behind.
    const ToolRun shorter = runTool({"--force", "--sweep", "paint:0:2000:1000", "--frames-dir", frames, dir / "in.png"});
    EXPECT_EQ(shorter.status, 0) << shorter.err;
    EXPECT_EQ(listFolder(frames), (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png",
                                                            "frame-0009.png", "frame-1.txt", "notes.txt"}));
}

TEST(RenderOutput, LongSweepsGetWiderFrameNumbers) {
    ScratchDir dir;
    const std::string tiny = dir / "tiny.png";
    writePatternPng(tiny, 4, 4);
    const ToolRun run = runTool({"--sweep", "offset:1:10000:1", "--frames-dir", dir / "f", tiny});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> names = listFolder(dir / "f");
    ASSERT_EQ(names.size(), 10000u);
    EXPECT_EQ(names.front(), "frame-00001.png");
    EXPECT_EQ(names[999], "frame-01000.png");
    EXPECT_EQ(names[1000], "frame-01001.png");  // sorted by name is sorted by number
    EXPECT_EQ(names.back(), "frame-10000.png");
}

TEST(RenderOutput, RunsMakingTheSameFramesFolderAtOnceAllSucceed) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    fs::create_directory(dir / "new");
    std::vector<std::unique_ptr<RunningTool>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(std::make_unique<RunningTool>(std::vector<std::string>{
            "--force", "--jobs", "1", "--sweep", "offset:0:4:1", "--frames-dir", dir / "new/frames", dir / "in.png"}));
    for (auto& r : runs) {
        const ToolRun done = r->wait();
        EXPECT_EQ(done.status, 0) << done.err;
    }
    EXPECT_EQ(listFolder(dir / "new/frames").size(), 5u);
}

TEST(RenderOutput, GifDelaysAreRoundedToHundredths) {
    ScratchDir dir;
    writeFixture("grey", dir / "in.png");
    const std::pair<const char*, unsigned> delays[] = {{"74", 70}, {"75", 80}, {"4", 0}, {"5", 10}, {"0", 0}, {"1000", 1000}};
    for (const auto& [given, stored] : delays) {
        SCOPED_TRACE(given);
        const ToolRun run = runTool({"--force", "--sweep", "offset:0:10:10", "--gif", "--delay-ms", given, dir / "in.png",
                                     dir / "s.gif"});
        ASSERT_EQ(run.status, 0) << run.err;
        FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, (dir / "s.gif").c_str(), FALSE, TRUE, TRUE);
        ASSERT_NE(gif, nullptr);
        FIBITMAP* frame = FreeImage_LockPage(gif, 1);
        ASSERT_NE(frame, nullptr);
        FITAG* tag = nullptr;
        ASSERT_TRUE(FreeImage_GetMetadata(FIMD_ANIMATION, frame, "FrameTime", &tag));
        EXPECT_EQ(*static_cast<const DWORD*>(FreeImage_GetTagValue(tag)), stored);
        FreeImage_UnlockPage(gif, frame, FALSE);
        FreeImage_CloseMultiBitmap(gif, 0);
    }
}

// The GIF is written frame by frame, as one-frame GIFs joined; the result must be
// the file FreeImage's own multipage writer makes from the same frames.
TEST(RenderOutput, GifIsTheFileFreeImagesMultipageWriterMakes) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 230, 170);
    const ToolRun run = runTool({"--jobs", "4", "--sweep", "interval:1:13:3", "--gif", "--delay-ms", "64", "--frames-dir",
                                 dir / "frames", dir / "in.png", dir / "tool.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, (dir / "ref.gif").c_str(), TRUE, FALSE, TRUE);
    ASSERT_NE(gif, nullptr);
    for (const std::string& name : listFolder(dir / "frames")) {
        FIBITMAP* rgb = FreeImage_Load(FIF_PNG, (dir / ("frames/" + name)).c_str(), 0);
        ASSERT_NE(rgb, nullptr) << name;
        FIBITMAP* frame = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
        FreeImage_Unload(rgb);
        ASSERT_NE(frame, nullptr);
        FITAG* tag = FreeImage_CreateTag();
        DWORD ms = 60;  // 64 rounded to hundredths
        FreeImage_SetTagKey(tag, "FrameTime");
        FreeImage_SetTagType(tag, FIDT_LONG);
        FreeImage_SetTagCount(tag, 1);
        FreeImage_SetTagLength(tag, 4);
        FreeImage_SetTagValue(tag, &ms);
        FreeImage_SetMetadata(FIMD_ANIMATION, frame, "FrameTime", tag);
        FreeImage_DeleteTag(tag);
        FreeImage_AppendPage(gif, frame);
        FreeImage_Unload(frame);
    }
    EXPECT_EQ(FreeImage_GetPageCount(gif), 5);
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(gif, 0));
    const std::string tool = readFile(dir / "tool.gif"), ref = readFile(dir / "ref.gif");
    EXPECT_GT(tool.size(), 1000u);
    EXPECT_TRUE(tool == ref) << "tool.gif " << tool.size() << " bytes, FreeImage's " << ref.size();
    // And an independent decoder (ImageMagick) reads five frames of that size.
    const std::string cmd = "identify -format '%w %h\\n' '" + dir / "tool.gif" + "' > '" + dir / "identify.txt" + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(readFile(dir / "identify.txt"), "230 170\n230 170\n230 170\n230 170\n230 170\n");
}

// One GIF writer: the same frames at the same rate give the same bytes whether the
// sweep asks for --gif with a delay or names a .gif OUTPUT with a frame rate.
TEST(RenderOutput, GifSweepIsTheSameFileByEveryRoute) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 120, 90);
    const ToolRun gif = runTool({"--sweep", "offset:0:100:20", "--gif", "--delay-ms", "100", dir / "in.png", dir / "x.gif"});
    ASSERT_EQ(gif.status, 0) << gif.err;
    const ToolRun rate = runTool({"--sweep", "offset:0:100:20", dir / "in.png", dir / "y.gif", "--fps", "10"});
    ASSERT_EQ(rate.status, 0) << rate.err;
    const std::string x = readFile(dir / "x.gif"), y = readFile(dir / "y.gif");
    EXPECT_GT(x.size(), 1000u);
    EXPECT_TRUE(x == y) << "x.gif " << x.size() << " bytes, y.gif " << y.size();
}

// --force and a symlink at OUTPUT: the same rule whether the link is there when the
// run starts or is put there while it runs: the file it points to gets the output,
// the link stays.
TEST(RenderOutput, ASymlinkSwappedInDuringTheRunIsFollowedAsOneAtTheStart) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 320, 240);
    const std::vector<std::string> sweep{"--force", "--jobs", "2", "--sweep", "offset:0:1990:10", "--gif", dir / "in.png"};
    std::vector<std::string> args = sweep;
    args.push_back(dir / "ref.gif");
    ASSERT_EQ(runTool(args).status, 0);

    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "link at the start" : "link swapped in during the run");
        writeFile(dir / "target.gif", "old target");
        fs::remove(dir / "s.gif");
        if (atStart) fs::create_symlink(dir / "target.gif", dir / "s.gif");
        else writeFile(dir / "s.gif", "old output");
        args = sweep;
        args.push_back(dir / "s.gif");
        RunningTool tool(args);
        if (!atStart) {
            // Once the GIF's temporary file is open, the output becomes a link.
            bool open = false;
            for (int i = 0; i < 20000 && !open && tool.running(); ++i) {
                std::error_code ec;
                for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(tool.pid()) + "/fd", ec))
                    open = open || fs::read_symlink(fd.path(), ec).string().find("(deleted)") != std::string::npos;
                if (!open) usleep(500);
            }
            ASSERT_TRUE(open) << "the run ended before its GIF was open";
            fs::remove(dir / "s.gif");
            fs::create_symlink(dir / "target.gif", dir / "s.gif");
        }
        const ToolRun run = tool.wait();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir / "s.gif"));
        EXPECT_TRUE(readFile(dir / "target.gif") == readFile(dir / "ref.gif"));
    }
}
