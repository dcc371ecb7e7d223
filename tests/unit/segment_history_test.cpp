// Segments of a stream against the one-machine run: one Glitcher over every frame
// of random pictures is the model; a segment rebuilds its history with the planner
// (replaying just the planned pixels of the planned frames) and renders its frames
// alone. Every segment's frames must equal the whole run's; a naive cut (a fresh
// buffer at the segment's start) must not, wherever the band grew before the cut.
#include "glitcher.h"
#include "segment_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {
using Frame = std::vector<unsigned char>;

struct Stream {
    int w = 0;
    int h = 0;
    std::vector<Frame> pictures;       // the source's frames
    std::vector<GlitchParams> params;  // the values each frame is glitched with
    int64_t pixels() const { return int64_t(w) * h; }
    int64_t frames() const { return static_cast<int64_t>(params.size()); }
};

Frame randomPicture(int w, int h, std::mt19937& rng) {
    Frame f(size_t(w) * h * 3);
    for (auto& b : f) b = static_cast<unsigned char>(rng());
    return f;
}

Stream randomPictures(int w, int h, std::vector<GlitchParams> params, std::mt19937& rng) {
    Stream s{w, h, {}, std::move(params)};
    for (size_t i = 0; i < s.params.size(); ++i) s.pictures.push_back(randomPicture(w, h, rng));
    return s;
}

std::vector<Frame> wholeRun(const Stream& s) {
    Glitcher g;
    std::vector<Frame> out;
    for (int64_t f = 0; f < s.frames(); ++f) {
        g.params() = s.params[f];
        out.push_back(g.render(s.pictures[f].data(), s.w, s.h));
    }
    return out;
}

// Frames first..end-1 on their own, the history rebuilt from the plan (or, naive,
// not at all). A frame the plan says needs no picture is replayed from a junk one.
std::vector<Frame> segmentRun(const Stream& s, int64_t first, int64_t end, bool withHistory) {
    Frame state(size_t(s.pixels()) * 3, 0);
    if (withHistory) {
        const Frame junk(state.size(), 0xA5);
        for (const HistoryFrame& hf : planSegmentHistory(s.params, s.pixels(), first).frames) {
            const Frame& picture = hf.needsPicture ? s.pictures[hf.frame] : junk;
            replayBlue(picture.data(), s.w, s.h, s.params[hf.frame], hf.from, hf.to, state.data());
        }
    }
    Glitcher g;
    EXPECT_TRUE(g.resume(s.w, s.h, std::move(state)));
    std::vector<Frame> out;
    for (int64_t f = first; f < end; ++f) {
        g.params() = s.params[f];
        out.push_back(g.render(s.pictures[f].data(), s.w, s.h));
    }
    return out;
}

// The first frame of first..end-1 where the segment differs from the whole run, or -1.
int64_t firstDifference(const std::vector<Frame>& whole, const std::vector<Frame>& segment, int64_t first) {
    for (size_t i = 0; i < segment.size(); ++i)
        if (segment[i] != whole[first + i]) return first + int64_t(i);
    return -1;
}

// Every cut, and every split into 1..frames segments, equals the whole run.
void expectSegmentsEqualWholeRun(const Stream& s, const std::string& what) {
    const std::vector<Frame> whole = wholeRun(s);
    for (int64_t cut = 0; cut < s.frames(); ++cut)
        ASSERT_EQ(firstDifference(whole, segmentRun(s, cut, s.frames(), true), cut), -1)
            << what << ": segment from frame " << cut;
    for (int64_t n = 1; n <= s.frames(); ++n)
        for (int64_t k = 1; k <= n; ++k) {
            const FrameRange r = segmentRange(s.frames(), k, n);
            ASSERT_EQ(firstDifference(whole, segmentRun(s, r.first, r.end, true), r.first), -1)
                << what << ": segment " << k << "/" << n;
        }
}

// Per-frame values from bands counted in pixels (paint = 3 * band), the other two fixed.
std::vector<GlitchParams> withBands(const std::vector<int>& bands, int offset = 3, int interval = 5) {
    std::vector<GlitchParams> p;
    for (int b : bands) p.push_back(GlitchParams{offset, interval, 3 * b});
    return p;
}

struct Planned {
    int64_t frame, from, to;
    bool needsPicture;
    bool operator==(const Planned& o) const {
        return frame == o.frame && from == o.from && to == o.to && needsPicture == o.needsPicture;
    }
};
std::ostream& operator<<(std::ostream& os, const Planned& p) {
    return os << "{" << p.frame << ", " << p.from << ".." << p.to << (p.needsPicture ? "" : ", markers") << "}";
}
std::vector<Planned> planned(const SegmentHistory& h) {
    std::vector<Planned> out;
    for (const HistoryFrame& f : h.frames) out.push_back({f.frame, f.from, f.to, f.needsPicture});
    return out;
}
}  // namespace

// Hand-worked histories on an 8x6 picture (48 pixels), bands in pixels: what the
// cut needs, that segments equal the whole run at every cut and split, and whether a
// naive cut at that frame differs (it does exactly when the cut needs history).
TEST(SegmentHistory, HandWorkedCases) {
    struct Case {
        const char* name;
        std::vector<int> bands;
        int interval;
        int64_t cut;
        std::vector<Planned> plan;
        int64_t untouched;
    };
    const std::vector<Case> cases = {
        {"growth before the cut", {10, 10, 10, 30, 30, 30, 30, 30}, 5, 6, {{2, 10, 30, true}}, 10},
        {"growth at the cut", {10, 10, 10, 10, 10, 10, 30, 30}, 5, 6, {{5, 10, 30, true}}, 10},
        {"growth after the cut", {10, 10, 10, 10, 10, 10, 10, 30}, 5, 6, {}, 10},
        {"shrink, then growth again", {30, 30, 10, 10, 40, 40, 40, 40}, 5, 6, {{3, 10, 40, true}}, 10},
        {"shrink below an old band, grow over it", {40, 40, 20, 20, 45, 45}, 5, 5, {{3, 20, 45, true}}, 20},
        {"a shrink at the cut needs nothing", {40, 40, 40, 40, 20, 20}, 5, 4, {}, 20},
        {"steps down, one jump up", {30, 20, 25, 10, 15, 40}, 5, 5, {{3, 10, 15, true}, {4, 15, 40, true}}, 10},
        {"growing every frame needs every frame", {0, 6, 12, 18, 24, 30}, 5, 5,
         {{0, 0, 6, true}, {1, 6, 12, true}, {2, 12, 18, true}, {3, 18, 24, true}, {4, 24, 30, true}}, 0},
        {"shrinking every frame needs none", {30, 24, 18, 12, 6, 0}, 5, 5, {}, 0},
        {"whole picture blanked, then opened", {48, 48, 0, 48, 48}, 5, 4, {{2, 0, 48, true}}, 0},
        {"blanked from the start: never glitched", {48, 48, 48, 48}, 5, 3, {}, 48},
        {"interval 1: only markers, no picture", {10, 10, 30, 30}, 1, 3, {{1, 10, 30, false}}, 10},
        {"a one-pixel marker needs no picture", {10, 10, 11, 11}, 5, 2, {{1, 10, 11, false}}, 10},
        {"a one-pixel range off the markers does", {11, 11, 12, 12}, 5, 2, {{1, 11, 12, true}}, 11},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const Stream s = randomPictures(8, 6, withBands(c.bands, 3, c.interval), rng);
        const SegmentHistory h = planSegmentHistory(s.params, s.pixels(), c.cut);
        EXPECT_EQ(planned(h), c.plan) << c.name;
        EXPECT_EQ(h.untouched, c.untouched) << c.name;
        expectSegmentsEqualWholeRun(s, c.name);
        const std::vector<Frame> whole = wholeRun(s);
        const bool naiveDiffers = firstDifference(whole, segmentRun(s, c.cut, s.frames(), false), c.cut) >= 0;
        EXPECT_EQ(naiveDiffers, h.picturesNeeded() > 0) << c.name << ": a naive cut at frame " << c.cut;
    }
}

// Random streams on small pictures: bands that grow, shrink, hold, cover all or
// nothing (paint <= 0 and past the end), offsets either way and past the picture,
// intervals 0, 1, negative and past the picture, sizes down to 1x1.
TEST(SegmentHistory, RandomStreamsEqualTheWholeRunAtEveryCutAndSplit) {
    std::mt19937 rng(2024);
    int naiveWrong = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int w = 1 + int(rng() % 9), h = 1 + int(rng() % 7);
        const int n = w * h;
        const int frames = 1 + int(rng() % 24);
        std::vector<GlitchParams> params;
        GlitchParams p{int(rng() % 7) - 3, 1 + int(rng() % 6), int(rng() % (3 * n + 1))};
        for (int f = 0; f < frames; ++f) {
            switch (rng() % 8) {
                case 0: p.paint += 3 * int(rng() % (n + 1)); break;                  // grow
                case 1: p.paint -= 3 * int(rng() % (n + 1)); break;                  // shrink (to <= 0 too)
                case 2: p.paint = int(rng() % (3 * n + 3)) - 1; break;               // anywhere, odd bytes too
                case 3: p.offset = int(rng() % (4 * n + 1)) - 2 * n; break;          // past either end
                case 4: p.interval = int(rng() % (n + 4)) - 2; break;                // 0, negative, past the end
                case 5: p.paint = rng() % 2 ? 3 * n + 30 : -7; break;                // all or nothing
                default: break;                                                      // hold
            }
            params.push_back(p);
        }
        const Stream s = randomPictures(w, h, params, rng);
        expectSegmentsEqualWholeRun(s, "trial " + std::to_string(trial));
        if (HasFatalFailure()) return;
        const std::vector<Frame> whole = wholeRun(s);
        for (int64_t cut = 1; cut < s.frames(); ++cut)
            if (firstDifference(whole, segmentRun(s, cut, s.frames(), false), cut) >= 0) ++naiveWrong;
    }
    EXPECT_GT(naiveWrong, 100) << "the random streams should grow the band before many cuts";
}

// The plan names exactly the frames the segment depends on: changing every byte of
// one earlier frame's picture changes the segment's frames of the whole run if and
// only if the plan says that frame needs its picture.
TEST(SegmentHistory, PlanNamesExactlyTheFramesThatMatter) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 60; ++trial) {
        const int w = 2 + int(rng() % 7), h = 2 + int(rng() % 5);
        const int n = w * h;
        std::vector<GlitchParams> params;
        GlitchParams p{int(rng() % 5) - 2, 1 + int(rng() % 4), 3 * int(rng() % n)};
        for (int f = 0; f < 16; ++f) {
            if (rng() % 2) p.paint = 3 * int(rng() % (n + 1));
            if (rng() % 4 == 0) p.interval = 1 + int(rng() % 4);
            params.push_back(p);
        }
        const Stream s = randomPictures(w, h, params, rng);
        const std::vector<Frame> whole = wholeRun(s);
        for (int64_t j = 0; j < s.frames(); ++j) {
            Stream changed = s;
            for (auto& b : changed.pictures[j]) b ^= 0x5A;
            const std::vector<Frame> other = wholeRun(changed);
            for (int64_t cut = j + 1; cut < s.frames(); ++cut) {
                bool needed = false;
                for (const HistoryFrame& hf : planSegmentHistory(s.params, s.pixels(), cut).frames)
                    needed = needed || (hf.frame == j && hf.needsPicture);
                bool matters = false;
                for (int64_t f = cut; f < s.frames(); ++f) matters = matters || other[f] != whole[f];
                ASSERT_EQ(matters, needed) << "trial " << trial << ": frame " << j << " for the cut at " << cut;
            }
        }
    }
}

// Real key schedules on a 60x50 picture (one paint step is 1000 pixels): keys at
// random frames, as --keys-at presses them, give the values; segments equal the run.
TEST(SegmentHistory, KeySchedulesOnARealSizedPicture) {
    std::mt19937 rng(31);
    const int keys[] = {'a', 'z', kKeyLeft, kKeyRight, kKeyUp, kKeyDown};
    for (int trial = 0; trial < 12; ++trial) {
        const int w = 60, h = 50;
        GlitchParams p{int(rng() % 200) - 100, 1 + int(rng() % 12), 3000 * int(1 + rng() % 3)};
        std::vector<GlitchParams> params;
        for (int f = 0; f < 30; ++f) {
            for (unsigned k = rng() % 3; k > 0; --k)
                if (rng() % 2) applyKey(keys[rng() % 6], w, h, p);
            params.push_back(p);
        }
        expectSegmentsEqualWholeRun(randomPictures(w, h, params, rng), "key schedule " + std::to_string(trial));
        if (HasFatalFailure()) return;
    }
}

TEST(SegmentHistory, FrameZeroAndFramesPastTheEndNeedNothing) {
    const std::vector<GlitchParams> params = withBands({0, 40, 48});
    EXPECT_TRUE(planSegmentHistory(params, 48, 0).frames.empty());
    EXPECT_TRUE(planSegmentHistory(params, 48, 3).frames.empty());
    EXPECT_TRUE(planSegmentHistory(params, 0, 2).frames.empty());
    EXPECT_EQ(planSegmentHistory(params, 48, 2).frames.size(), 2u);  // 40..47 from frame 1, 0..39 from 0
}

TEST(SegmentHistory, ResumeTakesOnlyAStateOfThePictureSize) {
    Glitcher g;
    EXPECT_FALSE(g.resume(4, 3, Frame(35)));
    EXPECT_TRUE(g.resume(4, 3, Frame(36, 7)));
    EXPECT_EQ(g.output(), Frame(36, 7));
}

// Splits: n parts in order, covering every frame once, sizes differing by at most 1.
TEST(SegmentRange, SplitsCoverEveryFrameOnce) {
    for (int64_t frames : {0, 1, 2, 7, 10, 100, 1000003})
        for (int64_t n : {1, 2, 3, 4, 7, 16, 1000}) {
            int64_t next = 0, shortest = frames, longest = 0;
            for (int64_t k = 1; k <= n; ++k) {
                const FrameRange r = segmentRange(frames, k, n);
                if (r.size() == 0) continue;
                ASSERT_EQ(r.first, next) << k << "/" << n << " of " << frames;
                next = r.end;
                shortest = std::min(shortest, r.size());
                longest = std::max(longest, r.size());
            }
            EXPECT_EQ(next, frames) << n << " parts of " << frames;
            if (frames >= n) {
                EXPECT_LE(longest - shortest, 1);
            }
        }
    EXPECT_EQ(segmentRange(10, 1, 4).size(), 3);  // 3 3 2 2
    EXPECT_EQ(segmentRange(10, 4, 4).first, 8);
    EXPECT_EQ(segmentRange(3, 5, 8).size(), 0);   // fewer frames than parts
    EXPECT_EQ(segmentRange(10, 0, 4).size(), 0);
    EXPECT_EQ(segmentRange(10, 5, 4).size(), 0);
}

namespace {
SegmentHistory needing(int64_t first, std::vector<int64_t> frames) {
    SegmentHistory h;
    h.first = first;
    for (int64_t f : frames) h.frames.push_back(HistoryFrame{f, 0, 1, true});
    return h;
}
std::string runsText(const std::vector<DecodeRun>& runs) {
    std::string s;
    for (const DecodeRun& r : runs) s += std::to_string(r.from) + "-" + std::to_string(r.to) + " ";
    return s;
}
}  // namespace

// Decoding for the history: each picture from its keyframe, groups of pictures in one
// run, runs joined where the gap costs no more than a seek.
TEST(HistoryDecode, RunsFromKeyframes) {
    struct Case {
        const char* name;
        std::vector<int64_t> keyframes, needed;
        int64_t seek;
        std::string runs;
    };
    const std::vector<Case> cases = {
        {"one frame, its keyframe", {0, 50, 100}, {120}, 0, "100-120 "},
        {"frame 0 counts as a keyframe unlisted", {50}, {10}, 0, "0-10 "},
        {"two in one group", {0, 50, 100}, {60, 70}, 0, "50-70 "},
        {"far apart: two seeks", {0, 50, 100}, {10, 120}, 0, "0-10 100-120 "},
        {"a gap cheaper than a seek is decoded", {0, 50, 100}, {10, 120}, 89, "0-120 "},
        {"a gap dearer than a seek is not", {0, 50, 100}, {10, 120}, 88, "0-10 100-120 "},
        {"every frame a keyframe", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 5, 9}, 0, "2-2 5-5 9-9 "},
        {"adjacent keyframe runs join", {0, 1, 2, 3}, {1, 2}, 0, "1-2 "},
        {"no keyframes known: from the start", {}, {30, 40}, 0, "0-40 "},
    };
    for (const Case& c : cases) {
        const std::vector<DecodeRun> runs = planHistoryDecode(needing(200, c.needed), c.keyframes, c.seek);
        EXPECT_EQ(runsText(runs), c.runs) << c.name;
    }
    SegmentHistory markersOnly = needing(10, {3, 6});
    markersOnly.frames[0].needsPicture = false;
    EXPECT_EQ(runsText(planHistoryDecode(markersOnly, {0, 5}, 0)), "5-6 ");
    markersOnly.frames[1].needsPicture = false;
    EXPECT_TRUE(planHistoryDecode(markersOnly, {0, 5}, 0).empty());
}

// The bound, on random keyframe spacings and histories: every needed picture is
// decoded once, from a keyframe at or before it; the extra decoding is at most the
// frames from the first needed picture's keyframe to the cut, and at most, per
// needed picture, its distance from its keyframe plus one seek's worth.
TEST(HistoryDecode, ExtraDecodingStaysWithinItsBound) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 2000; ++trial) {
        const int64_t first = 1 + rng() % 400;
        std::vector<int64_t> keyframes{0};
        while (keyframes.back() < first) keyframes.push_back(keyframes.back() + 1 + rng() % 60);
        std::vector<int64_t> needed;
        for (int64_t f = 0; f < first; ++f)
            if (rng() % 40 == 0) needed.push_back(f);
        const int64_t seek = rng() % 30;
        const std::vector<DecodeRun> runs = planHistoryDecode(needing(first, needed), keyframes, seek);
        const auto keyOf = [&](int64_t f) { return *(std::upper_bound(keyframes.begin(), keyframes.end(), f) - 1); };
        int64_t perPicture = 0;
        for (int64_t f : needed) {
            perPicture += f - keyOf(f) + 1 + seek;
            const bool covered = std::any_of(runs.begin(), runs.end(), [&](const DecodeRun& r) {
                return r.from <= f && f <= r.to;
            });
            ASSERT_TRUE(covered) << "frame " << f << " is not decoded";
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            ASSERT_TRUE(std::binary_search(keyframes.begin(), keyframes.end(), runs[i].from));
            if (i) {
                ASSERT_GT(runs[i].from, runs[i - 1].to + 1 + seek);  // no frame twice, none left unjoined
            }
        }
        const int64_t extra = decodedFrames(runs);
        if (needed.empty()) {
            EXPECT_EQ(extra, 0);
            continue;
        }
        EXPECT_LE(extra, first - keyOf(needed.front()));
        EXPECT_LE(extra, perPicture);
    }
}
