// timings: --timings, the milliseconds a run spent decoding, glitching, encoding
// and writing, summed over its pictures or frames.
#pragma once
#include "messages.h"

#include <chrono>
#include <cstdio>

struct Timings {
    double decode = 0, glitch = 0, encode = 0, write = 0;
    Timings& operator+=(const Timings& o) {
        decode += o.decode;
        glitch += o.glitch;
        encode += o.encode;
        write += o.write;
        return *this;
    }
    void print(bool wanted) const {
        if (!wanted) return;
        char line[160];
        std::snprintf(line, sizeof line, "timings: decode %.1f ms, glitch %.1f ms, encode %.1f ms, write %.1f ms",
                      decode, glitch, encode, write);
        report(line);
    }
};

// Runs `f` and adds the milliseconds it took to `total`; returns what f returns.
template <class F>
auto timed(double& total, F&& f) {
    using Clock = std::chrono::steady_clock;
    struct Add {
        double& total;
        Clock::time_point t0;
        ~Add() { total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
    } add{total, Clock::now()};
    return f();
}
