// Platform-layer helpers: path joining, data root and working directory, log
// format and threshold, power-of-two sizes.
#include "ofLog.h"
#include "ofUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Returns an empty string when getcwd fails. The tests below change the directory of the whole
// process, so they save this value first and go back to it before they end.
std::string currentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST(Paths, JoinPutsOneSlashBetween) {
    struct Case {
        const char *folder, *name, *joined;
    };
    // A slash is added only when a non-empty folder lacks one: "/" gives "/a.png", not "//a.png".
    // An empty folder adds none, or the relative name would become absolute. An empty name still
    // gets the slash.
    const Case cases[] = {{"/tmp/x", "a.png", "/tmp/x/a.png"}, {"/tmp/x/", "a.png", "/tmp/x/a.png"},
                          {"data/", "sub/a.png", "data/sub/a.png"}, {"/", "a.png", "/a.png"},
                          {"", "a.png", "a.png"}, {"rel", "", "rel/"}};
    for (const Case& c : cases) EXPECT_EQ(ofJoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(DataRoot, FolderOfPath) {
    EXPECT_EQ(ofFolderOfPath("/a/b/Skewbit.app/Contents/MacOS/Skewbit"), "/a/b/Skewbit.app/Contents/MacOS/");
    // Runs of slashes collapse to one, and the result keeps its final slash so a relative part can
    // be appended directly.
    EXPECT_EQ(ofFolderOfPath("//a///b//exe"), "/a/b/");
    EXPECT_EQ(ofFolderOfPath("/exe"), "/");
}

TEST(DataRoot, ExecutableFolderBecomesWorkingDirectoryAndRoot) {
    const std::string start = currentDir();
    std::string tmpl = (std::filesystem::temp_directory_path() / "skewbit-root-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and is copied to dir
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    // No file named Skewbit is created in the folder: only the folder part of the path counts.
    ofSetDataPathRootFromExecutable("../../../data/", dir + "/Skewbit");
    EXPECT_EQ(currentDir(), dir);
    // The "../" steps stay in the root as text; they are not resolved.
    EXPECT_EQ(ofGetDataPathRoot(), dir + "/../../../data/");
    EXPECT_EQ(ofToDataPath("original.jpg"), dir + "/../../../data/original.jpg");
    EXPECT_EQ(ofToDataPath("/abs/pic.png"), "/abs/pic.png");
    // Leave the folder before removing it, so later tests do not start in a deleted directory.
    ASSERT_EQ(chdir(start.c_str()), 0);
    rmdir(dir.c_str());
}

TEST(DataRoot, PathLongerThanTheBufferKeepsTheDirectoryAndUsesTheRelativeRoot) {
    const std::string start = currentDir();
    // 1023 characters fit with the NUL; 1024 do not.
    std::string fits = "/" + std::string(1018, 'x') + "/exe";
    // 1 slash + 1018 + 4 for "/exe" = 1023. One more character makes 1024, and with the NUL 1025,
    // the size in the expected message.
    ASSERT_EQ(fits.size(), 1023u);
    std::string tooLong = fits + "e";

    testing::internal::CaptureStdout();
    ofSetDataPathRootFromExecutable("../../../data/", tooLong);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OF_FATAL_ERROR: buffer too small; need size 1025\n\n");
    EXPECT_EQ(currentDir(), start);
    EXPECT_EQ(ofGetDataPathRoot(), "../../../data/");

    testing::internal::CaptureStdout();
    ofSetDataPathRootFromExecutable("../../../data/", fits);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The root follows the path's text even though a folder with a 1018-character name cannot be
    // entered.
    EXPECT_EQ(ofGetDataPathRoot(), "/" + std::string(1018, 'x') + "/../../../data/");
    ASSERT_EQ(chdir(start.c_str()), 0);
}

TEST(DataRoot, ExecutablePathIsThisTest) {
    const std::string exe = ofExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    EXPECT_EQ(access(exe.c_str(), X_OK), 0);
}

TEST(Log, PrefixesAndThreshold) {
    // The empty results below depend on this threshold, so a test that changes the level must
    // restore it.
    ASSERT_EQ(ofGetLogLevel(), OF_LOG_WARNING);
    EXPECT_EQ(ofLogLine(OF_LOG_VERBOSE, "GLUT OF app is being terminated!"), "");
    EXPECT_EQ(ofLogLine(OF_LOG_NOTICE, "n"), "");
    EXPECT_EQ(ofLogLine(OF_LOG_WARNING, "w %d", 2), "OF_WARNING: w 2\n");
    EXPECT_EQ(ofLogLine(OF_LOG_ERROR, "image data too big for allocated texture. not uploading..."),
              "OF_ERROR: image data too big for allocated texture. not uploading...\n");
    EXPECT_EQ(ofLogLine(OF_LOG_FATAL_ERROR, "%s-%u", "x", 7u), "OF_FATAL_ERROR: x-7\n");

    ofSetLogLevel(OF_LOG_VERBOSE);
    EXPECT_EQ(ofLogLine(OF_LOG_VERBOSE, "v"), "OF_VERBOSE: v\n");
    EXPECT_EQ(ofLogLine(OF_LOG_NOTICE, "n"), "OF_NOTICE: n\n");
    // The level is shared by the process; the hidden notice below needs it back at warning.
    ofSetLogLevel(OF_LOG_WARNING);

    testing::internal::CaptureStdout();
    ofLog(OF_LOG_NOTICE, "hidden");
    ofLog(OF_LOG_ERROR, "shown %s", "here");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OF_ERROR: shown here\n");

    // A program whose standard output carries pictures sends the lines elsewhere.
    FILE* elsewhere = std::tmpfile();
    ASSERT_NE(elsewhere, nullptr);
    ofSetLogStream(elsewhere);
    testing::internal::CaptureStdout();
    ofLog(OF_LOG_WARNING, "to the side");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Detach the log before the file is closed, or a later line would be written to a closed
    // stream.
    ofSetLogStream(nullptr);
    // Switching one stream from writing to reading needs a reposition, here to its start.
    std::rewind(elsewhere);
    char line[64] = {};
    EXPECT_NE(std::fgets(line, sizeof line, elsewhere), nullptr);
    EXPECT_STREQ(line, "OF_WARNING: to the side\n");
    std::fclose(elsewhere);
}

TEST(Utils, NextPow2) {
    // Powers of two map to themselves, values below 1 give 1, and 16385, one above 2^14, goes up
    // to 2^15.
    const int cases[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {450, 512}, {512, 512}, {513, 1024},
                            {16385, 32768}};
    for (const auto& c : cases) EXPECT_EQ(ofNextPow2(c[0]), c[1]) << c[0];
}

}  // namespace
