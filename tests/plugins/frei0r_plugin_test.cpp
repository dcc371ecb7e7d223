// frei0r_plugin_test: the built skewbit.so loaded with dlopen as the hosts load it:
// what it says of itself and its parameters, the mapping of hosts' numbers as a table
// of cases (through the host calls and onto the pixels), its round trip for every
// value an editor's slider reaches, ramps between any two numbers moving the value
// monotonically, alpha, and the history rule: a sequential run equals the tool's
// Glitcher, a band that never grows needs no history, and a seek gives the pure result.
extern "C" {
#include <frei0r.h>
}

#include "frei0r_values.h"
#include "glitch.h"
#include "glitcher.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Plugin {
    void* handle = nullptr;
    int (*init)();
    void (*deinit)();
    void (*pluginInfo)(f0r_plugin_info_t*);
    void (*paramInfo)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*setParam)(f0r_instance_t, f0r_param_t, int);
    void (*getParam)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);

    Plugin() {
        handle = dlopen(SKEWBIT_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        load(init, "f0r_init");
        load(deinit, "f0r_deinit");
        load(pluginInfo, "f0r_get_plugin_info");
        load(paramInfo, "f0r_get_param_info");
        load(construct, "f0r_construct");
        load(destruct, "f0r_destruct");
        load(setParam, "f0r_set_param_value");
        load(getParam, "f0r_get_param_value");
        load(update, "f0r_update");
        init();
    }
    ~Plugin() {
        if (!handle) return;
        deinit();
        dlclose(handle);
    }
    template <typename F>
    void load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) handle = nullptr;
    }
};

Plugin& plugin() {
    static Plugin p;
    return p;
}

// One filter instance, as a host holds it.
class Instance {
public:
    Instance(unsigned w, unsigned h) : inst_(plugin().construct(w, h)) {}
    ~Instance() { plugin().destruct(inst_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    void set(GlitchValueId id, double x) { plugin().setParam(inst_, &x, static_cast<int>(id)); }
    // The value itself, as the number a host passes for it.
    void setValue(GlitchValueId id, int v) { set(id, paramFromValue(glitchValue(id), v)); }
    void set(const GlitchParams& p) {
        setValue(GlitchValueId::Offset, p.offset);
        setValue(GlitchValueId::Interval, p.interval);
        setValue(GlitchValueId::Paint, p.paint);
    }
    double get(GlitchValueId id) {
        double x = -12345;
        plugin().getParam(inst_, &x, static_cast<int>(id));
        return x;
    }
    std::vector<unsigned char> update(double time, const std::vector<unsigned char>& rgba) {
        std::vector<unsigned char> out(rgba.size(), 0xAB);
        plugin().update(inst_, time, reinterpret_cast<const uint32_t*>(rgba.data()),
                        reinterpret_cast<uint32_t*>(out.data()));
        return out;
    }

    f0r_instance_t raw() { return inst_; }

private:
    f0r_instance_t inst_;
};

constexpr int kW = 40;
constexpr int kH = 30;

// Pixels of frame `seed`: every byte varies, alpha included.
std::vector<unsigned char> rgbaFrame(unsigned seed) {
    std::vector<unsigned char> f(size_t(kW) * kH * 4);
    uint32_t s = 2463534242u + seed * 7919u;
    for (auto& b : f) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<unsigned char>(s >> 11);
    }
    return f;
}

std::vector<unsigned char> rgbOf(const std::vector<unsigned char>& rgba) {
    std::vector<unsigned char> rgb(rgba.size() / 4 * 3);
    for (size_t p = 0; p < rgba.size() / 4; ++p) std::memcpy(&rgb[3 * p], &rgba[4 * p], 3);
    return rgb;
}

// The host's frame from the tool's RGB output and the input's alpha.
std::vector<unsigned char> withAlphaOf(const std::vector<unsigned char>& rgb, const std::vector<unsigned char>& rgba) {
    std::vector<unsigned char> out(rgba);
    for (size_t p = 0; p < rgba.size() / 4; ++p) std::memcpy(&out[4 * p], &rgb[3 * p], 3);
    return out;
}

// The pure result: the pass over a history of zeros.
std::vector<unsigned char> pure(const std::vector<unsigned char>& rgba, const GlitchParams& p) {
    Glitcher g(p);
    return withAlphaOf(g.render(rgbOf(rgba).data(), kW, kH), rgba);
}

TEST(Frei0rPlugin, DescribesItselfAndItsParametersFromTheValuesTable) {
    ASSERT_NE(plugin().handle, nullptr) << dlerror();
    f0r_plugin_info_t info{};
    plugin().pluginInfo(&info);
    EXPECT_STREQ(info.name, "skewbit");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 3);
    for (int i = 0; i < 3; ++i) {
        f0r_param_info_t p{};
        plugin().paramInfo(&p, i);
        EXPECT_STREQ(p.name, kGlitchValues[i].name);
        EXPECT_EQ(p.type, F0R_PARAM_DOUBLE);
        EXPECT_NE(std::string(p.explanation).find(kGlitchValues[i].meaning), std::string::npos) << p.explanation;
    }
}

// Hosts read the defaults from a throwaway instance (0 x 0, or 640 x 480 in
// GStreamer, which keeps only defaults in 0..1) and may set them all again.
TEST(Frei0rPlugin, AnInstanceWithNothingSetHasTheStartValuesInZeroToOne) {
    ASSERT_NE(plugin().handle, nullptr);
    const auto frame = rgbaFrame(1);
    for (unsigned size : {0u, 640u}) {
        Instance throwaway(size, size * 3 / 4);
        Instance fresh(kW, kH), setAgain(kW, kH);
        for (const GlitchValue& v : kGlitchValues) {
            const double d = throwaway.get(v.id);
            EXPECT_GE(d, 0.0) << v.name;
            EXPECT_LE(d, 1.0) << v.name;
            EXPECT_EQ(valueFromParam(v, d, 0), v.start) << v.name;
            setAgain.set(v.id, d);
        }
        EXPECT_EQ(fresh.update(0, frame), pure(frame, GlitchParams{}));
        EXPECT_EQ(setAgain.update(0, frame), pure(frame, GlitchParams{}));
    }
}

struct MappingCase {
    GlitchValueId id;
    double x;
    int expected;
};

// Each case set through f0r_set_param_value, read back and set again, and rendered.
// A number means the same in 0..1 and outside it: x * the value's scale.
TEST(Frei0rPlugin, NumbersMapToValuesAsTheTableSaysOntoThePixels) {
    ASSERT_NE(plugin().handle, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    const MappingCase cases[] = {
        {GlitchValueId::Offset, 0.0, 0},            {GlitchValueId::Offset, 0.5, 2000},
        {GlitchValueId::Offset, 0.025, 100},        {GlitchValueId::Offset, 0.00025, 1},
        {GlitchValueId::Offset, 0.00925, 37},       {GlitchValueId::Offset, 1.0, 4000},
        {GlitchValueId::Offset, -0.0125, -50},      {GlitchValueId::Offset, -1.0, -4000},
        {GlitchValueId::Offset, 1.25, 5000},        {GlitchValueId::Offset, 100, 400000},
        {GlitchValueId::Offset, 0.000125, 1},       {GlitchValueId::Offset, -0.000125, -1},
        {GlitchValueId::Offset, 1e12, INT_MAX},     {GlitchValueId::Offset, -inf, INT_MIN},
        {GlitchValueId::Interval, 0.0, 1},          {GlitchValueId::Interval, 0.0005, 1},
        {GlitchValueId::Interval, 0.0025, 5},       {GlitchValueId::Interval, 0.004, 8},
        {GlitchValueId::Interval, 0.96, 1920},      {GlitchValueId::Interval, 1.0, 2000},
        {GlitchValueId::Interval, 2.0, 4000},       {GlitchValueId::Interval, -0.004, 1},
        {GlitchValueId::Interval, inf, INT_MAX},    {GlitchValueId::Paint, 0.0, 0},
        {GlitchValueId::Paint, 0.02, 200000},       {GlitchValueId::Paint, 0.0003, 3000},
        {GlitchValueId::Paint, 0.009, 90000},       {GlitchValueId::Paint, 1.0, 10000000},
        {GlitchValueId::Paint, 0.00000015, 2},      {GlitchValueId::Paint, -0.0000003, -3},
        {GlitchValueId::Paint, 2e3, INT_MAX},
    };
    const auto frame = rgbaFrame(2);
    for (const MappingCase& c : cases) {
        const GlitchValue& v = glitchValue(c.id);
        SCOPED_TRACE(std::string(v.name) + " = " + std::to_string(c.x));
        EXPECT_EQ(valueFromParam(v, c.x, 0), c.expected);
        Instance inst(kW, kH);
        inst.set(c.id, c.x);
        const double read = inst.get(c.id);
        EXPECT_EQ(valueFromParam(v, read, 0), c.expected);
        inst.set(c.id, read);
        EXPECT_EQ(inst.get(c.id), read);
        GlitchParams want;
        if (c.id == GlitchValueId::Offset) want.offset = c.expected;
        if (c.id == GlitchValueId::Interval) want.interval = c.expected;
        if (c.id == GlitchValueId::Paint) want.paint = c.expected;
        EXPECT_EQ(inst.update(0, frame), pure(frame, want));
    }
    // NaN changes nothing.
    Instance inst(kW, kH);
    inst.set(GlitchValueId::Offset, 0.75);
    inst.set(GlitchValueId::Offset, std::nan(""));
    EXPECT_EQ(inst.get(GlitchValueId::Offset), 0.75);
}

// An editor stores value / scale: every value its slider reaches comes back exact,
// and so do values far outside it.
TEST(Frei0rValues, EveryValueRoundTripsThroughTheNumberAHostStores) {
    for (const GlitchValue& v : kGlitchValues) {
        int wrong = 0;
        for (int64_t i = v.sliderLow; i <= v.sliderHigh; ++i)
            wrong += valueFromParam(v, paramFromValue(v, static_cast<int>(i)), 0) != i;
        EXPECT_EQ(wrong, 0) << v.name;
        for (int64_t far : {int64_t(v.sliderHigh) + 12345, int64_t(INT_MAX), int64_t(v.sliderLow) - 7, int64_t(INT_MIN)}) {
            if (far < v.min) continue;
            EXPECT_EQ(valueFromParam(v, paramFromValue(v, static_cast<int>(far)), 0), far) << v.name;
        }
    }
}

// A host's ramp between two keyframes is linear in its numbers (MLT, Kdenlive,
// Shotcut): between any two numbers, frame by frame, the value never turns back,
// across 0 and 1, the editors' slider ends and the numbers of earlier versions.
TEST(Frei0rValues, RampsBetweenAnyTwoNumbersAreMonotonic) {
    const double inf = std::numeric_limits<double>::infinity();
    const double ends[] = {-inf, -1e9, -1.0, -0.03, -0.0125, -0.000125, 0.0, 0.00025, 0.004, 0.025,
                           0.03, 0.5, 0.999, 1.0, 1.0001, 1.4, 37, 100, 90000, 1e9, inf};
    for (const GlitchValue& v : kGlitchValues)
        for (double a : ends)
            for (double b : ends) {
                if (std::isinf(a) || std::isinf(b)) {
                    EXPECT_LE(valueFromParam(v, std::min(a, b), 0), valueFromParam(v, std::max(a, b), 0));
                    continue;
                }
                const int frames = 299;
                int previous = valueFromParam(v, a, 0), turns = 0;
                for (int f = 1; f <= frames; ++f) {
                    const int now = valueFromParam(v, a + (b - a) * f / frames, 0);
                    turns += b >= a ? now < previous : now > previous;
                    previous = now;
                }
                EXPECT_EQ(turns, 0) << v.name << " from " << a << " to " << b;
            }
}

struct HistoryCase {
    const char* name;
    std::vector<int> paint;  // bytes at frames 0, 1, ...
    bool needsHistory;       // some frame differs from its pure result
};

// The tool's run: one Glitcher, the frame's values set before its pass.
std::vector<std::vector<unsigned char>> toolRun(const std::vector<int>& paint, size_t from) {
    Glitcher g;
    std::vector<std::vector<unsigned char>> out;
    for (size_t i = from; i < paint.size(); ++i) {
        g.params().paint = paint[i];
        out.push_back(withAlphaOf(g.render(rgbOf(rgbaFrame(unsigned(i))).data(), kW, kH), rgbaFrame(unsigned(i))));
    }
    return out;
}

TEST(Frei0rPlugin, SequentialFramesEqualTheToolAndABandThatNeverGrowsNeedsNoHistory) {
    ASSERT_NE(plugin().handle, nullptr);
    const HistoryCase cases[] = {
        {"constant", {1800, 1800, 1800, 1800}, false},
        {"shrinking", {3600, 2400, 2400, 300, 0}, false},
        {"growing", {300, 1200, 600, 2400, 3600}, true},
    };
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = toolRun(c.paint, 0);
        Instance inst(kW, kH);
        bool differs = false;
        for (size_t i = 0; i < c.paint.size(); ++i) {
            inst.setValue(GlitchValueId::Paint, c.paint[i]);
            const auto frame = rgbaFrame(unsigned(i));
            EXPECT_EQ(inst.update(i / 25.0, frame), tool[i]) << "frame " << i;
            GlitchParams p;
            p.paint = c.paint[i];
            differs = differs || tool[i] != pure(frame, p);
        }
        EXPECT_EQ(differs, c.needsHistory);
    }
}

// Previews call frames out of order: an earlier or repeated time restarts the
// history there, and later frames carry on from that frame.
TEST(Frei0rPlugin, ASeekOrARepeatGivesThePureResultAndTheRunGoesOnFromThere) {
    ASSERT_NE(plugin().handle, nullptr);
    const std::vector<int> paint = {300, 1200, 600, 2400, 3600};
    Instance inst(kW, kH);
    auto show = [&](size_t i, double time) {
        inst.setValue(GlitchValueId::Paint, paint[i]);
        return inst.update(time, rgbaFrame(unsigned(i)));
    };
    auto pureAt = [&](size_t i) {
        GlitchParams p;
        p.paint = paint[i];
        return pure(rgbaFrame(unsigned(i)), p);
    };
    for (size_t i = 0; i < paint.size(); ++i) show(i, i * 0.04);
    const auto fromThree = toolRun(paint, 3);
    ASSERT_NE(fromThree[1], toolRun(paint, 0)[4]) << "the fixture must need history at frame 4";
    EXPECT_EQ(show(3, 3 * 0.04), pureAt(3)) << "back to frame 3";
    EXPECT_EQ(show(4, 4 * 0.04), fromThree[1]) << "frame 4 after the seek";
    EXPECT_EQ(show(4, 4 * 0.04), pureAt(4)) << "frame 4 again";
    EXPECT_EQ(show(1, std::nan("")), pureAt(1)) << "a time that is no number";
}

// The conversions go 8 pixels a step and stop 11 before the end: sizes around that,
// and in == out as a host may pass them.
TEST(Frei0rPlugin, EverySizeGivesThePassWithAlphaKeptInPlaceOrNot) {
    ASSERT_NE(plugin().handle, nullptr);
    const int sizes[][2] = {{1, 1}, {5, 3}, {15, 1}, {17, 1}, {16, 2}, {33, 7}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<unsigned char> frame = rgbaFrame(unsigned(w * 100 + h));
        frame.resize(size_t(w) * h * 4);
        GlitchParams p;
        p.offset = 2;
        p.interval = 3;
        p.paint = 4;
        Glitcher g(p);
        const auto want = withAlphaOf(g.render(rgbOf(frame).data(), w, h), frame);
        Instance inst{unsigned(w), unsigned(h)};
        inst.set(p);
        EXPECT_EQ(inst.update(0, frame), want);
        std::vector<unsigned char> inPlace = frame;
        plugin().update(inst.raw(), -1, reinterpret_cast<const uint32_t*>(inPlace.data()),
                        reinterpret_cast<uint32_t*>(inPlace.data()));
        EXPECT_EQ(inPlace, want);
    }
}

TEST(Frei0rPlugin, AZeroSizedInstanceTakesCallsAndWritesNothing) {
    ASSERT_NE(plugin().handle, nullptr);
    Instance inst(0, 0);
    inst.set(GlitchValueId::Paint, 0.5);
    uint32_t in = 0x11223344, out = 0x55667788;
    plugin().update(inst.raw(), 0, &in, &out);
    EXPECT_EQ(out, 0x55667788u);
    EXPECT_DOUBLE_EQ(inst.get(GlitchValueId::Paint), 0.5);
}

}  // namespace
