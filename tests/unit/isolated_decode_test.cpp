// Decoding in a child process: what a decoder that crashes, spins, allocates
// without end or lies about its result costs the caller (a failed load, quickly),
// and that a good decode comes back byte for byte.
#include "ofIsolatedDecode.h"
#include "ofSanitizer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool decodeGradient(ofLoadedPixels& px) {
    px.width = 301;
    px.height = 7;
    px.bytesPerPixel = 3;
    px.data.resize(301 * 7 * 3);
    for (size_t i = 0; i < px.data.size(); ++i) px.data[i] = static_cast<unsigned char>(i * 7 + i / 5);
    return true;
}

TEST(IsolatedDecode, GoodDecodeComesBackByteForByte) {
    ofLoadedPixels expected, got;
    decodeGradient(expected);
    ASSERT_TRUE(ofDecodeIsolated(decodeGradient, ofDecodeLimits(), got));
    EXPECT_EQ(got.width, 301);
    EXPECT_EQ(got.height, 7);
    EXPECT_EQ(got.bytesPerPixel, 3);
    EXPECT_EQ(got.data, expected.data);
}

TEST(IsolatedDecode, FaultsInTheDecoderAreFailedLoads) {
    struct Case {
        const char* name;
        bool (*decode)(ofLoadedPixels&);
    };
    const Case cases[] = {
        {"crash", [](ofLoadedPixels&) -> bool { std::raise(SIGSEGV); return true; }},
        {"abort", [](ofLoadedPixels&) -> bool { std::abort(); }},
        {"reports failure", [](ofLoadedPixels&) { return false; }},
        {"success with no pixels", [](ofLoadedPixels& px) { px.clear(); return true; }},
        {"bytes per pixel of 2", [](ofLoadedPixels& px) {
             decodeGradient(px);
             px.bytesPerPixel = 2;
             return true; }},
        {"fewer bytes than its size says", [](ofLoadedPixels& px) {
             decodeGradient(px);
             px.data.resize(px.data.size() / 2);
             return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ofLoadedPixels out;
        out.width = 5;  // stale content must not survive
        EXPECT_FALSE(ofDecodeIsolated(c.decode, ofDecodeLimits(), out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(out.data.empty());
    }
}

TEST(IsolatedDecode, ASpinningDecoderIsKilledAtTheDeadline) {
    ofDecodeLimits limits;
    limits.seconds = 0.5;
    ofLoadedPixels out;
    const double start = now();
    EXPECT_FALSE(ofDecodeIsolated([](ofLoadedPixels&) { for (;;) pause(); return true; }, limits, out));
    const double took = now() - start;
    EXPECT_LT(took, 5.0) << "the caller waited far past the deadline";
    // No child is left behind, not even as a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// Sanitizer builds reserve address space of their own, so the cap is not used there.
#ifndef SKEWBIT_ASAN
TEST(IsolatedDecode, AnAllocationBeyondTheCapFailsTheLoad) {
    ofDecodeLimits limits;
    limits.addressSpace = 512ULL << 20;
    ofLoadedPixels out;
    EXPECT_FALSE(ofDecodeIsolated(
        [](ofLoadedPixels& px) {
            decodeGradient(px);
            px.data.resize(1ULL << 31);  // 2 GiB: throws bad_alloc under the cap
            return true;
        },
        limits, out));
    EXPECT_TRUE(out.empty());
}
#endif

}  // namespace
