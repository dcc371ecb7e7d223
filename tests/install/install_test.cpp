// What `cmake --install` puts in a DESTDIR (staged by the install.stage test with
// prefix /usr): the exact file list, the installed tool rendering, the installed
// window started through bin/skewbit from another folder, the manual pages, the
// menu entry with its icons and the bash completion, each checked by real tools.
#include "session.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace e2e {
namespace {

const std::string kStage = SKEWBIT_STAGE_DIR;  // the DESTDIR
const std::string kPrefix = kStage + "/usr";

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output and standard error together
};

// Runs a shell command line built by the test from its own paths.
CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file and link under the stage: "path" for files with their mode, "path ->
// target" for links.
std::map<std::string, std::string> stagedEntries() {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kStage, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(kStage).string();
        if (it->is_symlink()) {
            entries[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            struct stat st;
            stat(it->path().c_str(), &st);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            entries[rel] = mode;
        }
    }
    return entries;
}

TEST(Installed, ExactlyTheFilesOfTheLayout) {
    std::map<std::string, std::string> expected = {
        {"usr/bin/skewbit", "-> ../lib/skewbit/Skewbit.app/Contents/MacOS/Skewbit"},
        {"usr/bin/skewbit-render", "0755"},
        {"usr/lib/skewbit/Skewbit.app/Contents/MacOS/Skewbit", "0755"},
        {"usr/lib/skewbit/data", "-> ../../share/skewbit/data"},
        {"usr/share/skewbit/data/original.jpg", "0644"},
        {"usr/share/man/man1/skewbit.1", "0644"},
        {"usr/share/man/man1/skewbit-render.1", "0644"},
        {"usr/share/applications/skewbit.desktop", "0644"},
        {"usr/share/icons/hicolor/48x48/apps/skewbit.png", "0644"},
        {"usr/share/icons/hicolor/128x128/apps/skewbit.png", "0644"},
        {"usr/share/icons/hicolor/256x256/apps/skewbit.png", "0644"},
        {"usr/share/doc/skewbit/README.md", "0644"},
        {"usr/share/doc/skewbit/copyright", "0644"},
        {"usr/share/doc/skewbit/changelog.gz", "0644"},
        {"usr/share/bash-completion/completions/skewbit-render", "0644"},
        {"usr/lib/frei0r-1/skewbit.so", "0644"},
        {"usr/share/kdenlive/effects/skewbit.xml", "0644"},
        {"usr/share/shotcut/qml/filters/skewbit/meta.qml", "0644"},
        {"usr/share/shotcut/qml/filters/skewbit/ui.qml", "0644"},
    };
    for (const char* page : {"render-tool", "recipes", "security", "web", "frei0r", "packaging", "performance",
                             "development"})
        expected[std::string("usr/share/doc/skewbit/docs/") + page + ".md"] = "0644";
    // The decoder helper both programs start, once the build has it, its modules (clips;
    // HEIF, AVIF, JPEG XL), and beside them the render tool's video and scale modules.
    expected["usr/lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-decode"] = "0755";
    expected["usr/lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-clip.so"] = "0644";
    expected["usr/lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-codecs.so"] = "0644";
    expected["usr/lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-video.so"] = "0644";
    expected["usr/lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-scale.so"] = "0644";
    EXPECT_EQ(stagedEntries(), expected) << "(a plain cmake --install of the whole build, into " << kStage << ")";
    EXPECT_EQ(readText(kPrefix + "/lib/skewbit/data/original.jpg"), readText(SKEWBIT_BUNDLED_PICTURE));
}

// The program's own code is under the MIT licence: the installed copyright file
// gives it (as Expat, Debian's name for it) with the text of the source tree's LICENSE.
TEST(Installed, CopyrightFileGivesTheMitLicence) {
    const std::string copyright = readText(kPrefix + "/share/doc/skewbit/copyright");
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The Skewbit developers\nLicense: Expat\n"), std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("MIT licence"), std::string::npos);
    // Each line of the licence's permission text, as the copyright file indents it.
    std::istringstream license(readText(SKEWBIT_SOURCE_DIR "/LICENSE"));
    std::string line;
    int lines = 0;
    bool inText = false;
    while (std::getline(license, line)) {
        if (line.rfind("Permission is hereby granted", 0) == 0) inText = true;
        if (!inText || line.empty()) continue;
        ++lines;
        EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
    }
    EXPECT_GE(lines, 15);
}

TEST(Installed, RenderToolRendersPicturesAndClipsLikeTheBuiltOneAndShowsTheProjectVersion) {
    const CommandResult version = run(quoted(kPrefix + "/bin/skewbit-render") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "skewbit-render " SKEWBIT_PROJECT_VERSION "\n");

    std::string tmpl = (fs::temp_directory_path() / "skewbit-install-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    const std::string dir = tmpl;
    // What the installed tool and the built one write with `args` into OUTPUT.
    const auto bothWrite = [&dir](const std::string& args, const std::string& output, const char* what) {
        const CommandResult installed = run("cd " + quoted(dir) + " && " + quoted(kPrefix + "/bin/skewbit-render") +
                                            args + "installed." + output);
        const CommandResult built = run("cd " + quoted(dir) + " && " + quoted(SKEWBIT_RENDER_EXE) + args + "built." + output);
        EXPECT_EQ(installed.status, 0) << installed.out;
        EXPECT_EQ(built.status, 0) << built.out;
        const std::string made = readText(dir + "/installed." + output);
        EXPECT_GT(made.size(), 1000u) << what;
        EXPECT_TRUE(made == readText(dir + "/built." + output)) << "the installed tool wrote a different " << what;
    };
    bothWrite(" --keys 'z right up' " + quoted(SKEWBIT_BUNDLED_PICTURE) + " ", "png", "picture");

    // A clip (an animated GIF, made by the built tool), decoded by the installed
    // decoder's clip module.
    const CommandResult sweep = run("cd " + quoted(dir) + " && " + quoted(SKEWBIT_RENDER_EXE) +
                                    " --quiet --gif --sweep offset:0:20:10 " + quoted(SKEWBIT_BUNDLED_PICTURE) +
                                    " clip.gif");
    ASSERT_EQ(sweep.status, 0) << sweep.out;
    bothWrite(" --quiet --keys-at '1f:z' clip.gif ", "gif", "clip");
    // A video, encoded by the installed video module.
    bothWrite(" --quiet --preset ultrafast clip.gif ", "mp4", "video");
    fs::remove_all(dir);
}

TEST(Installed, WindowStartedThroughTheBinLinkShowsTheBundledPhotograph) {
    Session s(kPrefix + "/bin/skewbit", Layout::AsGiven);
    ASSERT_TRUE(fs::is_symlink(s.app().exePath()));
    EXPECT_EQ(s.app().picturePath(), kPrefix + "/lib/skewbit/data/original.jpg");
    const Frame picture = decodeWithLoader(s.app().picturePath());
    ASSERT_FALSE(picture.empty());
    s.setModelPicture(picture);
    ASSERT_TRUE(s.launch());
    EXPECT_TRUE(s.expectModelFrame("start"));
    // The program resolved its own path through the link and moved to the bundle.
    EXPECT_EQ(fs::path(s.app().workingDir()), fs::canonical(kPrefix + "/lib/skewbit/Skewbit.app/Contents/MacOS"));
    EXPECT_TRUE(s.quitSilently());
}

// man's own rendering, with groff's warnings on: nothing may be reported.
TEST(Installed, ManualPagesRenderCleanlyAndTheToolsPageListsEveryOption) {
    std::map<std::string, std::string> text;
    for (const std::string page : {"skewbit", "skewbit-render"}) {
        const std::string path = kPrefix + "/share/man/man1/" + page + ".1";
        const CommandResult warnings = run("MANWIDTH=80 man --warnings -E UTF-8 -l " + quoted(path) + " >/dev/null");
        EXPECT_EQ(warnings.status, 0) << page;
        EXPECT_EQ(warnings.out, "") << page << ": groff warnings";
        const CommandResult shown = run("MANWIDTH=200 man -E ascii -l -P cat " + quoted(path));
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(page + " " SKEWBIT_PROJECT_VERSION), std::string::npos) << shown.out;
        text[page] = shown.out;
    }
    const CommandResult help = run(quoted(kPrefix + "/bin/skewbit-render") + " --help");
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string names = line.substr(2, line.find(' ', 2) - 2);  // "-h,--help", "--offset"
        std::istringstream split(names);
        std::string name;
        while (std::getline(split, name, ',')) {
            ++options;
            EXPECT_NE(text["skewbit-render"].find(name), std::string::npos) << name << " is not in skewbit-render.1";
        }
    }
    EXPECT_GE(options, 10);
    for (const char* key : {"Right", "Left", "Up", "Down", "Escape", "original.jpg", "EXIT STATUS"})
        EXPECT_NE(text["skewbit"].find(key), std::string::npos) << key << " is not in skewbit.1";
}

TEST(Installed, MenuEntryIsValidAndNamesAnInstalledCommandAndIcon) {
    const std::string entry = kPrefix + "/share/applications/skewbit.desktop";
    const CommandResult valid = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, "");
    const std::string text = readText(entry);
    EXPECT_NE(text.find("\nExec=skewbit\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=skewbit\n"), std::string::npos);
    EXPECT_NE(text.find("\nStartupWMClass=Skewbit\n"), std::string::npos);  // the window's class
    EXPECT_TRUE(fs::exists(kPrefix + "/bin/skewbit"));  // follows the link
    for (int size : {48, 128, 256}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const Frame icon = decodeWithLoader(kPrefix + "/share/icons/hicolor/" + dim + "/apps/skewbit.png");
        EXPECT_EQ(icon.width, size) << dim;
        EXPECT_EQ(icon.height, size) << dim;
    }
}

// The completion in a real bash with bash-completion loaded; the option names come
// from the installed tool's --help, so the tool must be on PATH.
TEST(Installed, BashCompletionCompletesOptionsAndTheirValues) {
    struct Case {
        std::string line;      // words typed so far; the last is being completed
        std::string expected;  // COMPREPLY, space separated
    } cases[] = {
        {"skewbit-render --sw", "--sweep"},
        {"skewbit-render --fr", "--frames-dir"},
        {"skewbit-render --keys ri", "right"},
        {"skewbit-render --sweep in", "interval:"},
        {"skewbit-render --offset ", ""},
    };
    for (const Case& c : cases) {
        const std::string script =
            // compopt works only inside a completion that bash itself started.
            "compopt() { :; }; source /usr/share/bash-completion/bash_completion; source " +
            quoted(kPrefix + "/share/bash-completion/completions/skewbit-render") + "; PATH=" +
            quoted(kPrefix + "/bin") + ":$PATH; COMP_LINE=" + quoted(c.line) + "; COMP_POINT=${#COMP_LINE}; " +
            "read -ra COMP_WORDS <<< \"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); " +
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _skewbit_render skewbit-render; echo \"${COMPREPLY[*]}\"";
        const CommandResult r = run("cd /tmp && bash -c " + quoted(script));
        EXPECT_EQ(r.status, 0) << c.line << ": " << r.out;
        EXPECT_EQ(r.out, c.expected + "\n") << c.line;
    }
}

}  // namespace
}  // namespace e2e
