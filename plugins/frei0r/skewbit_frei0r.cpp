// skewbit_frei0r: the frei0r filter "skewbit" (RGBA8888, alpha passed through), a
// thin adapter over the core: an instance drives one RgbaGlitcher, which glitches the
// host's RGBA frames as they are, so a sequential render is frame for frame what
// skewbit-render makes. A call whose time is not after the previous call's is a seek
// (or a repeat): the history restarts there, and the frame is the pure result. Calls
// on one instance are serialised, as MLT's slices call one instance from several
// threads; each slice is then glitched as a picture of its own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r_values.h"
#include "rgba_glitcher.h"

#include <climits>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kParamCount = 3;

int& field(GlitchParams& p, int index) {
    switch (static_cast<GlitchValueId>(index)) {
        case GlitchValueId::Offset: return p.offset;
        case GlitchValueId::Interval: return p.interval;
        default: return p.paint;
    }
}

class SkewbitFilter {
public:
    // 0 x 0 is allowed: hosts build a throwaway instance to read the defaults.
    SkewbitFilter(unsigned w, unsigned h)
        : w_(w <= INT_MAX ? static_cast<int>(w) : 0), h_(h <= INT_MAX ? static_cast<int>(h) : 0) {}

    void set(int index, double x) {
        std::lock_guard<std::mutex> lock(mutex_);
        int& v = field(glitcher_.params(), index);
        v = valueFromParam(kGlitchValues[index], x, v);
    }

    double get(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return paramFromValue(kGlitchValues[index], field(glitcher_.params(), index));
    }

    void update(double time, const uint32_t* in, uint32_t* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t n = static_cast<size_t>(w_) * static_cast<size_t>(h_);
        if (n == 0) return;
        const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
        unsigned char* dst = reinterpret_cast<unsigned char*>(out);
        // The pass reads pixels ahead of (and, for a negative offset, behind) the one
        // it writes, so a frame glitched in place is read from a copy.
        if (src == dst) {
            copy_.assign(src, src + 4 * n);
            src = copy_.data();
        }
        if (!started_ || !(time > lastTime_)) glitcher_.begin(w_, h_);
        started_ = true;
        lastTime_ = time;
        glitcher_.render(src, dst, w_, h_);
    }

private:
    std::mutex mutex_;
    int w_;
    int h_;
    RgbaGlitcher glitcher_;
    std::vector<unsigned char> copy_;
    bool started_ = false;
    double lastTime_ = 0;
};

const std::string& explanation(int index) {
    static const std::string texts[kParamCount] = {paramExplanation(kGlitchValues[0]),
                                                   paramExplanation(kGlitchValues[1]),
                                                   paramExplanation(kGlitchValues[2])};
    return texts[index];
}

bool validIndex(int index) { return index >= 0 && index < kParamCount; }

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "skewbit";
    info->author = "The Skewbit developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = kParamCount;
    info->explanation =
        "Colour channels sampled from pixels further ahead, a blanked band at the top and pure green "
        "marker pixels, as the Skewbit window draws them";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (!validIndex(index)) return;
    info->name = kGlitchValues[index].name;
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = explanation(index).c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return new SkewbitFilter(width, height);
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<SkewbitFilter*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance && param && validIndex(index))
        static_cast<SkewbitFilter*>(instance)->set(index, *static_cast<const double*>(param));
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance && param && validIndex(index))
        *static_cast<double*>(param) = static_cast<SkewbitFilter*>(instance)->get(index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    if (instance && inframe && outframe) static_cast<SkewbitFilter*>(instance)->update(time, inframe, outframe);
}

}  // extern "C"
