// The memory budget behind --max-memory: SIZE as written on the command line, the
// default taken from /proc/meminfo, and the budget itself under many threads (what
// is held never passes the limit, a request larger than the whole budget waits
// until it is alone, requests are served in the order they came).
#include "memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {
constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;

void nap(std::mt19937& rng) { std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300)); }
}  // namespace

TEST(MemorySize, ReadsDecimalNumbersWithBinarySuffixes) {
    const struct {
        const char* text;
        uint64_t bytes;
    } good[] = {
        {"2G", 2 * kGiB},     {"2g", 2 * kGiB},          {"512M", 512 * kMiB}, {"512m", 512 * kMiB},
        {"900K", 900 * kKiB}, {"1.5G", 3 * kGiB / 2},    {"0.25M", kMiB / 4},  {"010M", 10 * kMiB},
        {"4096", 4096},       {"1073741824G", kGiB * kGiB}, {"1", 1},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 0;
        std::string why;
        EXPECT_TRUE(parseMemorySize(c.text, bytes, why)) << why;
        EXPECT_EQ(bytes, c.bytes);
    }
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"", "not a size"},       {"G", "not a size"},        {"2X", "not a size"},
        {"2GB", "not a size"},    {"2 G", "not a size"},      {"-1G", "not a size"},
        {"0x10M", "not a size"},  {"1e3", "not a size"},      {"1.G", "not a size"},
        {".5G", "not a size"},    {"1.5", "a fraction needs K, M or G"},
        {"0", "no memory at all"}, {"0G", "no memory at all"}, {"0.0000001K", "no memory at all"},
        {"1073741825G", "more than the largest"}, {"99999999999999999999999", "more than the largest"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 7;
        std::string why;
        EXPECT_FALSE(parseMemorySize(c.text, bytes, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(bytes, 7u);
    }
}

TEST(MemorySize, DescribesSizesInBinaryUnits) {
    EXPECT_EQ(describeMemorySize(12), "12 bytes");
    EXPECT_EQ(describeMemorySize(900 * kKiB), "900 KiB");
    EXPECT_EQ(describeMemorySize(512 * kMiB), "512 MiB");
    EXPECT_EQ(describeMemorySize(2 * kGiB), "2 GiB");
    EXPECT_EQ(describeMemorySize(3 * kGiB / 2), "1.5 GiB");
}

TEST(DefaultBudget, IsHalfOfTheMemoryAvailableAtTheStart) {
    const std::string sample =
        "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\nBuffers: 1 kB\n";
    EXPECT_EQ(memAvailableFrom(sample), 20000000ull * 1024);
    EXPECT_EQ(memAvailableFrom("MemTotal: 5 kB\n"), 0u);
    EXPECT_EQ(memAvailableFrom("MemAvailable: lots\n"), 0u);
    EXPECT_EQ(memAvailableFrom("MemAvailable: 5 pages\n"), 0u);

    const std::string path = ::testing::TempDir() + "/budget-meminfo";
    std::ofstream(path) << sample;
    EXPECT_EQ(defaultMemoryBudget(path), 10000000ull * 1024);
    std::ofstream(path) << "MemAvailable:      1000 kB\n";  // a nearly full machine still gets a working budget
    EXPECT_EQ(defaultMemoryBudget(path), kMinDefaultBudget);
    std::remove(path.c_str());
    // No such file: half of what the system calls free, never less than the floor.
    EXPECT_GE(defaultMemoryBudget(path), kMinDefaultBudget);
    // This machine's own.
    std::ifstream real("/proc/meminfo");
    if (real) {
        std::string text((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
        const uint64_t available = memAvailableFrom(text);
        ASSERT_GT(available, 0u);
        EXPECT_NEAR(static_cast<double>(defaultMemoryBudget()), static_cast<double>(std::max(available / 2, kMinDefaultBudget)),
                    static_cast<double>(available) / 4);  // the machine is busy: it moves between the two reads
    }
}

// Many threads taking and giving back random amounts, some larger than the whole
// budget: the sum held stays within the limit except for one holder alone.
TEST(MemoryBudget, HoldsNoMoreThanTheLimitAndLetsAnOversizedRequestRunAlone) {
    for (const uint64_t limit : {uint64_t(100), uint64_t(1000)}) {
        SCOPED_TRACE(limit);
        MemoryBudget budget(limit);
        std::atomic<uint64_t> held{0};
        std::atomic<int> holders{0}, overLimit{0}, oversizedBesideOthers{0}, oversizedRuns{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                std::mt19937 rng(static_cast<unsigned>(t));
                for (int i = 0; i < 200; ++i) {
                    const uint64_t bytes = i % 37 == 5 ? limit + 1 + rng() % limit : 1 + rng() % (limit / 3);
                    BudgetHold hold(&budget, bytes);
                    const int others = holders++;
                    const uint64_t now = held += bytes;
                    if (bytes > limit) {
                        ++oversizedRuns;
                        if (others > 0) ++oversizedBesideOthers;
                    } else if (now > limit) {
                        ++overLimit;
                    }
                    nap(rng);
                    held -= bytes;
                    --holders;
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(overLimit, 0);
        EXPECT_EQ(oversizedBesideOthers, 0);
        EXPECT_GT(oversizedRuns, 0);
        EXPECT_EQ(budget.held(), 0u);
        EXPECT_LE(budget.mostHeld(), limit * 2);  // at most one oversized request alone
    }
}

// A large request waiting for room is not overtaken by small ones that would fit.
TEST(MemoryBudget, ServesRequestsInTheOrderTheyCame) {
    MemoryBudget budget(100);
    budget.acquire(60);
    std::atomic<bool> bigIn{false}, smallIn{false};
    std::thread big([&] {
        budget.acquire(80);
        bigIn = true;
        budget.release(80);
    });
    while (budget.waiting() < 1) std::this_thread::yield();
    std::thread small([&] {
        budget.acquire(10);  // fits beside the 60 held, but the 80 asked first
        smallIn = true;
        EXPECT_TRUE(bigIn);
        budget.release(10);
    });
    while (budget.waiting() < 2) std::this_thread::yield();
    EXPECT_FALSE(bigIn);
    EXPECT_FALSE(smallIn);
    budget.release(60);
    big.join();
    small.join();
    EXPECT_TRUE(bigIn && smallIn);
    EXPECT_EQ(budget.waiting(), 0);
}

TEST(PicturePeak, IsTheLargerOfLoadingAndRendering) {
    const uint64_t fixed = picturePeakBytes(0, 0, 0);
    EXPECT_GT(fixed, 0u);
    // A 16384 x 16384 JPEG: the load (decoder and delivered pixels) is the larger phase.
    const uint64_t pixels = 16384ull * 16384;
    EXPECT_EQ(picturePeakBytes(14 * pixels, 16384, 16384), 14 * pixels + fixed);
    // A load that needs little beside its pixels: rendering's two RGB buffers are the larger.
    EXPECT_EQ(picturePeakBytes(4 * pixels, 16384, 16384), 6 * pixels + fixed);
    EXPECT_EQ(picturePeakBytes(100, -1, 5), 100 + fixed);
}
