// The decoder helper, skewbit-decode, as the loader runs it: a good decode comes
// back byte for byte; a helper that tries to open a file, make a socket, run or
// fork a program is stopped by its seal; one that crashes, aborts, spins, stalls,
// allocates without end or lies in its reply costs a failed load with its reason.
#include "ofImageLoader.h"
#include "ofSanitizer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Helper : public ::testing::Test {
protected:
    void SetUp() override {
        ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
        ofInitFreeImage();
        dir = (fs::temp_directory_path() / ("isolated_decode_test_" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
        picture = dir + "/p.png";
        FIBITMAP* dib = FreeImage_Allocate(301, 7, 24);
        for (int y = 0; y < 7; ++y) {
            BYTE* row = FreeImage_GetScanLine(dib, y);
            for (int x = 0; x < 301 * 3; ++x) row[x] = static_cast<BYTE>(x * 7 + y * 31);
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, picture.c_str(), 0));
        FreeImage_Unload(dib);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, picture;
};

TEST_F(Helper, GoodDecodeComesBackByteForByte) {
    std::ifstream in(picture, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ofLoadedPixels expected, got;
    ASSERT_TRUE(ofLoadPictureFromMemory(bytes.data(), bytes.size(), expected, "", kMaxPicturePixels, true).ok());
    ofLoadOptions rgb;
    rgb.rgb = true;
    const ofLoadResult r = ofLoadPicture(picture, got, rgb);
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(got.width, 301);
    EXPECT_EQ(got.height, 7);
    EXPECT_EQ(got.bytesPerPixel, 3);
    EXPECT_EQ(got.data, expected.data);
}

TEST_F(Helper, FaultsAreStoppedOrReportedWithTheirReason) {
    struct Case {
        const char* mode;
        ofLoadReason reason;
        double cpuSeconds, wallSeconds;
    };
    const Case cases[] = {
        // The seal: what reaches outside the process kills it at once.
        {"open", ofLoadReason::DecoderStopped, 0, 0},
        {"socket", ofLoadReason::DecoderStopped, 0, 0},
        {"exec", ofLoadReason::DecoderStopped, 0, 0},
        {"fork", ofLoadReason::DecoderStopped, 0, 0},
        // Limits: CPU time (it counts, not the clock), and the clock only for a
        // helper that does nothing at all.
        {"spin", ofLoadReason::DecoderStopped, 1, 0},
        {"stall", ofLoadReason::DecoderStopped, 0, 1},
#ifndef SKEWBIT_ASAN  // no memory cap under the sanitizer (its shadow memory needs the room)
        {"allocate", ofLoadReason::DecoderStopped, 0, 0},
#endif
        {"crash", ofLoadReason::DecoderCrashed, 0, 0},
        {"abort", ofLoadReason::DecoderCrashed, 0, 0},
        // Replies that break the protocol.
        {"short", ofLoadReason::DecoderCrashed, 0, 0},
        {"bpp", ofLoadReason::DecoderCrashed, 0, 0},
        {"oversize", ofLoadReason::DecoderCrashed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ofLoadOptions options;
        options.selfTest = c.mode;
        options.cpuSeconds = c.cpuSeconds;
        options.wallSeconds = c.wallSeconds;
        ofLoadedPixels out;
        out.width = 5;  // stale content must not survive
        const ofLoadResult r = ofLoadPicture(picture, out, options);
        EXPECT_EQ(ofLoadReasonName(r.reason), std::string(ofLoadReasonName(c.reason))) << r.text;
        EXPECT_EQ(r.text.rfind(ofLoadReasonName(c.reason), 0), 0u) << r.text;
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(out.data.empty());
    }
    // No helper is left behind, not even as a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Helper, AMissingHelperIsAReason) {
    ofSetDecoderHelper(dir + "/no-such-helper");
    ofLoadedPixels out;
    const ofLoadResult r = ofLoadPicture(picture, out);
    EXPECT_EQ(r.reason, ofLoadReason::HelperNotFound) << r.text;
    EXPECT_EQ(r.text.rfind("decoder helper not found", 0), 0u) << r.text;
    EXPECT_TRUE(out.empty());
}

// Started by hand with anything but the loader's arguments it does nothing.
TEST_F(Helper, RefusesStrayArguments) {
    const std::string cmd = std::string(SKEWBIT_DECODE_EXE) + " " + picture + " </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
