// tree_memory: the process tree is found from the parent pids of the process
// table (proc_watch).
#include "tree_memory.h"

#include "proc_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
// A "Name:   N kB" line's N in bytes, from `path`; 0 when absent.
uint64_t fieldKb(const std::string& path, const std::string& name) {
    // The name must include its colon, since the match is by prefix: "Pss:" does not match a
    // "Pss_Anon:" line. strtoull skips the padding and stops at the unit, so "VmRSS:   5120 kB"
    // gives 5242880.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0) return std::strtoull(line.c_str() + name.size(), nullptr, 10) * 1024;
    return 0;
}

// A process that ended after the table was read has no files left here and adds 0.
uint64_t processMemory(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream rollup(base + "/smaps_rollup");
    if (rollup) return fieldKb(base + "/smaps_rollup", "Pss:");
    return fieldKb(base + "/status", "VmRSS:");
}
}  // namespace

// Walks down from root over one snapshot of the process table. A descendant whose own parent has
// exited has a new parent pid and is no longer found. Ended processes still count in processes if
// the snapshot had them.
uint64_t treeMemoryBytes(pid_t root, int* processes) {
    std::multimap<pid_t, pid_t> children;
    for (const ProcessEntry& p : processTable()) children.emplace(p.ppid, p.pid);
    std::vector<pid_t> todo{root};
    uint64_t total = 0;
    int count = 0;
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        total += processMemory(pid);
        ++count;
        auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it) todo.push_back(it->second);
    }
    if (processes) *processes = count;
    return total;
}

TreeMemorySampler::TreeMemorySampler(pid_t root, int periodMs) {
    thread_ = std::thread([this, root, periodMs] {
        while (!stop_) {
            int processes = 0;
            const uint64_t now = treeMemoryBytes(root, &processes);
            // This thread is the sole writer, so a separate compare and store loses no update; the
            // atomics are for readers on other threads.
            if (now > peak_) peak_ = now;
            if (processes > mostProcesses_) mostProcesses_ = processes;
            ++samples_;
            // The pause comes on top of the time the walk takes, so samples lie somewhat further
            // apart than periodMs.
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

TreeMemorySampler::~TreeMemorySampler() { stop(); }

// May be called repeatedly, as the destructor does after an explicit stop. It can block for the
// rest of a pause or sample; once it returns, the figures no longer change.
void TreeMemorySampler::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}
