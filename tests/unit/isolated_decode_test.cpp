// The decoder helper, skewbit-decode, as the loader runs it: a good decode comes
// back byte for byte; a helper that tries to open a file, make a socket, run or
// fork a program or map a descriptor shared is stopped by its seal; one that
// crashes, aborts, spins, stalls, allocates without end or lies in its reply costs
// a failed load with its reason; nothing of the caller's descriptors or
// environment reaches it; its header alone tells what decoding will cost.
#include "ofFreeImageStart.h"
#include "ofImageDecode.h"
#include "ofImageLoader.h"
#include "ofSanitizer.h"
#include "proc_watch.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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
        {"mmap", ofLoadReason::DecoderStopped, 0, 0},  // its pipe, shared and writable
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

// A descriptor the caller left open (fd 7, read-write on a file, inheritable) and
// a marker in its environment never reach the helper: it holds its two pipes and
// /dev/null (and what its libraries open), and the environment it was given.
TEST_F(Helper, NothingOfTheCallersReachesTheHelper) {
    CallersLeftovers leftovers(dir + "/secret");
    ASSERT_TRUE(leftovers.ok());

    ofLoadOptions stall;  // the helper waits for a "go" the loader, waiting for it, never sends
    stall.selfTest = "stall";
    stall.wallSeconds = 5;
    ofLoadResult r;
    std::thread load([&] {
        ofLoadedPixels out;
        r = ofLoadPicture(picture, out, stall);
    });
    const pid_t child = waitForChildNamed(getpid(), "skewbit-decode", 10);
    const Inherited in = child ? inheritedBy(child) : Inherited();
    load.join();
    leftovers.end();

    ASSERT_NE(child, 0) << "no helper seen";
    // Its pipes and /dev/null, and at most what its own libraries opened (a
    // library file of the system), never the caller's file.
    EXPECT_EQ(in.fds.count(7), 0u) << ::testing::PrintToString(in.fdTargets);
    ASSERT_GE(in.fdTargets.size(), 3u);
#ifdef SKEWBIT_ASAN
    // Sanitizer builds hand the helper our standard error, for its reports.
    char ours[4096] = {};
    const ssize_t n = readlink("/proc/self/fd/2", ours, sizeof ours - 1);
    EXPECT_EQ(in.fdTargets[2], std::string(ours, n > 0 ? static_cast<size_t>(n) : 0));
#else
    EXPECT_EQ(in.fdTargets[2], "/dev/null");
#endif
    for (size_t i = 3; i < in.fdTargets.size(); ++i) {
        const std::string& t = in.fdTargets[i];
        if (t.empty()) continue;  // closed while it was being read: something of the start-up's own
#ifdef SKEWBIT_ASAN
        if (t.rfind("/proc/", 0) == 0) continue;  // the sanitizer runtime reads its own maps at start
#endif
        EXPECT_EQ(t.rfind("/usr/lib/", 0), 0u) << t;
    }
    for (const std::string& e : in.env) EXPECT_EQ(e.find("SKEWBIT_TEST_MARKER"), std::string::npos) << e;
    EXPECT_FALSE(in.env.empty());  // the environment was read (it holds OMP_NUM_THREADS)
    EXPECT_EQ(r.reason, ofLoadReason::DecoderStopped) << r.text;
}

// The expected peak memory of a decode, from the header alone: the pixels in the
// format's working bitmaps and the caller's copy, beyond the file itself.
TEST_F(Helper, AHeaderTellsWhatDecodingWillCost) {
    ofPictureMeasure m;
    const ofLoadResult r = ofMeasurePicture(picture, m);
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(m.width, 301);
    EXPECT_EQ(m.height, 7);
    const unsigned long long pixels = 301 * 7, file = fs::file_size(picture);
    EXPECT_GE(m.peakBytes, file + 8 * pixels);
    EXPECT_LE(m.peakBytes, (64ULL << 20) + file + 64 * pixels);

    // A big header costs in proportion, and a file that is no picture is refused as the loader refuses it.
    const std::string big = dir + "/big.pgm", junk = dir + "/junk.png";
    std::ofstream(big, std::ios::binary) << "P5 4000 3000 255\n" << std::string(4000 * 3000, '\x80');
    std::ofstream(junk, std::ios::binary) << "no picture";
    ofPictureMeasure b, j;
    ASSERT_TRUE(ofMeasurePicture(big, b).ok());
    EXPECT_GE(b.peakBytes, 12000000ULL * 9);
    EXPECT_EQ(ofMeasurePicture(junk, j).reason, ofLoadReason::UnknownFormat);
    EXPECT_EQ(j.peakBytes, 0u);
}

// Started by hand with anything but the loader's arguments it does nothing.
TEST_F(Helper, RefusesStrayArguments) {
    const std::string cmd = std::string(SKEWBIT_DECODE_EXE) + " " + picture + " </dev/null >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
