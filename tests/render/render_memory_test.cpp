// The memory budget behind --max-memory: SIZE as written on the command line, the
// default taken from /proc/meminfo, and the budget itself under many threads (what
// is held never passes the limit, a request larger than the whole budget waits
// until it is alone, requests are served in the order they came); then the tool on
// a folder of lying JPEGs, its whole process tree sampled while it runs.
#include "memory_budget.h"
#include "ofSanitizer.h"
#include "render_test_util.h"
#include "tree_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
        budget.acquire(95);  // once in, the small one no longer fits beside it
        bigIn = true;
        budget.release(95);
    });
    while (budget.waiting() < 1) std::this_thread::yield();
    std::thread small([&] {
        budget.acquire(10);  // fits beside the 60 held, but the 95 asked first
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

namespace {
// Cut progressive JPEGs whose frame header declares 16384 x 16384: 700 bytes of a
// small picture, then as much scan data as so many blocks need at least (a bit
// each, else the decoder refuses them unread), decoded with a warning as far as
// they go into a full-size picture.
void writeCutHugeJpegs(const ScratchDir& dir, const std::string& folder, int count) {
    const std::string script = dir / "lie.py";
    writeFile(script,
              "import io, random, sys\n"
              "from PIL import Image\n"
              "random.seed(int(sys.argv[2]))\n"
              "img = Image.frombytes('RGB', (64, 64), bytes(random.randrange(256) for _ in range(64 * 64 * 3)))\n"
              "buf = io.BytesIO()\n"
              "img.save(buf, 'JPEG', progressive=True, quality=90)\n"
              "data = bytearray(buf.getvalue())\n"
              "i = data.index(b'\\xff\\xc2')  # SOF2: marker, length, precision, height, width\n"
              "data[i + 5:i + 9] = (16384).to_bytes(2, 'big') * 2\n"
              "open(sys.argv[1], 'wb').write(bytes(data[:700]) + bytes(16384 * 16384 * 3 // 2 // 64 // 8))\n");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const ToolRun made = runProgram({SKEWBIT_SYSTEM_PYTHON3, script, folder + "/lie" + std::to_string(i) + ".jpg",
                                         std::to_string(i)});
        ASSERT_EQ(made.status, 0) << made.err;
    }
}

struct Measured {
    ToolRun run;
    uint64_t peak = 0;
};

Measured runSampled(const std::vector<std::string>& args) {
    RunningTool tool(args);
    TreeMemorySampler sampler(tool.pid(), 10);
    Measured m;
    m.run = tool.wait();
    sampler.stop();
    m.peak = sampler.peakBytes();
    return m;
}
}  // namespace

// Four workers on pictures that each take about 1.5 GiB: with a 2 GiB budget they
// run one at a time, and the tool with its decoder children stays under it.
TEST(RenderMemory, HugeJpegsAtFourJobsStayUnderTheBudget) {
    ScratchDir dir;
    writeCutHugeJpegs(dir, dir / "in", 3);
    const Measured m = runSampled({"--quiet", "--jobs", "4", "--max-memory", "2G", dir / "in", dir / "out"});
    EXPECT_EQ(m.run.status, 0) << m.run.err;
    EXPECT_EQ(listFolder(dir / "out"), (std::vector<std::string>{"lie0.png", "lie1.png", "lie2.png"}));
#ifndef SKEWBIT_ASAN  // sanitizer builds use several times the memory
    EXPECT_LT(m.peak, 2 * kGiB) << "the tree peaked at " << describeMemorySize(m.peak);
    EXPECT_GT(m.peak, kGiB / 2) << "the sampler saw too little to prove anything";
#endif
}

// Any budget renders the same pictures: the default, one so small that every
// picture runs alone, one so large that nothing waits.
TEST(RenderMemory, EveryBudgetRendersTheSamePictures) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "in");
    for (const std::string& name : fixtureNames()) writeFixture(name, dir / ("in/" + name + ".png"));
    writePatternPng(dir / "in/pattern.png", 640, 480);
    const ToolRun plain = runTool({"--quiet", "--jobs", "4", dir / "in", dir / "plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> names = listFolder(dir / "plain");
    ASSERT_EQ(names.size(), fixtureNames().size() + 1);
    for (const char* size : {"1K", "1000G"}) {
        SCOPED_TRACE(size);
        const std::string out = dir / (std::string("out-") + size);
        const ToolRun run = runTool({"--quiet", "--jobs", "4", "--max-memory", size, dir / "in", out});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(listFolder(out), names);
        for (const std::string& name : names) EXPECT_EQ(readFile(out + "/" + name), readFile(dir / ("plain/" + name))) << name;
    }
}

TEST(RenderMemory, ABadSizeIsAUsageErrorNamingTheOption) {
    ScratchDir dir;
    writeFixture("rgb", dir / "rgb.png");
    for (const char* size : {"2X", "0", "", "-1G"}) {
        SCOPED_TRACE(size);
        const ToolRun run = runTool({"--max-memory", size, dir / "rgb.png", dir / "out.png"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--max-memory"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}
