// tree_memory: how much memory a process and everything it started use together,
// sampled from /proc while it runs: the sum of each process's proportional set size
// (Pss in /proc/PID/smaps_rollup, so libraries shared between the tool and its
// children count once; resident size where that file is missing). A sample that
// falls between two allocations can miss a peak shorter than the period.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

// One sample: the memory of `root` and of all its descendants now, in bytes.
uint64_t treeMemoryBytes(pid_t root, int* processes = nullptr);

// Samples `root`'s tree every `periodMs` on a thread of its own until stop().
class TreeMemorySampler {
public:
    explicit TreeMemorySampler(pid_t root, int periodMs = 10);
    ~TreeMemorySampler();
    TreeMemorySampler(const TreeMemorySampler&) = delete;
    TreeMemorySampler& operator=(const TreeMemorySampler&) = delete;

    void stop();
    uint64_t peakBytes() const { return peak_; }
    int samples() const { return samples_; }
    int mostProcesses() const { return mostProcesses_; }  // the widest tree seen

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> peak_{0};
    std::atomic<int> samples_{0}, mostProcesses_{0};
    std::thread thread_;
};
