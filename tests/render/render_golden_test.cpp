// Golden pictures of skewbit-render: three fixture pictures x five parameter sets,
// compared pixel for pixel with tests/golden/<fixture>-<set>.png. Record mode, after
// a deliberate change to the glitch: SKEWBIT_RECORD_GOLDEN=1 ctest -L render
// rewrites those files; look at every one of them before committing.
#include "ofUtils.h"
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {
struct ParamSet {
    const char* name;
    std::vector<std::string> args;
};

// The key sets take the band down ten steps and up five, then move offset and
// interval, so the frozen blue band comes from an earlier frame than the rest.
const std::vector<ParamSet>& paramSets() {
    static const std::vector<ParamSet> sets{
        {"defaults", {}},
        {"shifted", {"--offset", "-30", "--interval", "5", "--paint", "30000"}},
        {"slanted", {"--offset", "250", "--interval", "13", "--paint", "9000"}},
        {"keys-az", {"--paint", "60000", "--keys", "a a a a a a a a a a z z z z z right right right up"}},
        {"stops", {"--paint", "6000", "--interval", "2", "--keys", "a a a down down up up up A Z esc left z"}},
    };
    return sets;
}

bool recording() {
    const char* v = std::getenv("SKEWBIT_RECORD_GOLDEN");
    return v && *v && std::string(v) != "0";
}

// First differing pixel and the number of differing bytes, for the failure message.
std::string describeDifference(const Rgb& got, const Rgb& want) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", expected " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    size_t differing = 0, first = got.bytes.size();
    for (size_t i = 0; i < got.bytes.size(); ++i)
        if (got.bytes[i] != want.bytes[i]) {
            ++differing;
            if (first == got.bytes.size()) first = i;
        }
    if (differing == 0) return "";
    const size_t p = first / 3;
    return std::to_string(differing) + " bytes differ; first at pixel (" + std::to_string(p % got.width) + ", " +
           std::to_string(p / got.width) + ") channel " + std::to_string(first % 3);
}
}  // namespace

TEST(RenderGolden, FixturesTimesParameterSetsMatchCommittedPictures) {
    ScratchDir dir;
    const std::string actualDir = std::string(SKEWBIT_TEST_OUTPUT_DIR) + "/golden-actual";
    std::filesystem::create_directories(actualDir);
    for (const std::string& fixture : fixtureNames()) {
        const std::string input = dir / (fixture + ".png");
        writeFixture(fixture, input);
        for (const ParamSet& set : paramSets()) {
            const std::string name = fixture + "-" + set.name + ".png";
            SCOPED_TRACE(name);
            const std::string actual = ofJoinPath(actualDir, name);
            std::vector<std::string> args = set.args;
            args.insert(args.end(), {"--force", input, actual});
            const ToolRun run = runTool(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string golden = ofJoinPath(SKEWBIT_GOLDEN_DIR, name);
            if (recording()) {
                std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
                std::printf("recorded %s\n", golden.c_str());
                continue;
            }
            ASSERT_TRUE(std::filesystem::exists(golden))
                << golden << " is missing; record it with SKEWBIT_RECORD_GOLDEN=1 and review it";
            const std::string diff = describeDifference(readRgb(actual), readRgb(golden));
            EXPECT_EQ(diff, "") << "actual picture kept at " << actual;
        }
    }
}

// The replay keeps the window's history: after "a" x10 and "z" x5 the band that
// grew back keeps blue from frames with the old offset. One pass with the final
// values would agree everywhere except those blue bytes.
TEST(RenderGolden, ReplayedKeysKeepTheFrozenBlueOfEarlierFrames) {
    ScratchDir dir;
    const std::string input = dir / "rgb.png";
    writeFixture("rgb", input);
    const ToolRun replay = runTool({"--paint", "60000", "--keys", "a a a a a a a a a a z z z z z right right right up",
                                    input, dir / "replay.png"});
    // Final values of that replay: offset 130, interval 9, paint 60000 - 30000 + 15000.
    const ToolRun once = runTool({"--offset", "130", "--interval", "9", "--paint", "45000", input, dir / "once.png"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    ASSERT_EQ(once.status, 0) << once.err;
    const Rgb a = readRgb(dir / "replay.png"), b = readRgb(dir / "once.png");
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    size_t frozenDiffering = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        const size_t p = i / 3;
        const bool frozenBlue = i % 3 == 2 && p >= 10000 && p < 15000;  // bytes 30000..45000
        if (frozenBlue) {
            // The single pass leaves these at the buffer's initial 0; the replay keeps
            // what the earlier, unblanked frames wrote.
            frozenDiffering += a.bytes[i] != b.bytes[i];
        } else {
            ASSERT_EQ(a.bytes[i], b.bytes[i]) << "byte " << i << " outside the frozen band";
        }
    }
    EXPECT_GT(frozenDiffering, 1000u);
}
