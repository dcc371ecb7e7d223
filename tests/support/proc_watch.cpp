// proc_watch: see proc_watch.h.
#include "proc_watch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

bool holdsTemporaryFileIn(pid_t pid, const std::string& folder) {
    std::error_code ec;
    const std::string real = fs::canonical(folder, ec).string();
    if (ec) return false;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkEc;
        const std::string target = fs::read_symlink(fd.path(), linkEc).string();
        if (linkEc || target.rfind(real + "/", 0) != 0) continue;
        const std::string name = target.substr(real.size() + 1);
        if (name.rfind(".skewbit-", 0) == 0 || name.find(" (deleted)") != std::string::npos) return true;
    }
    return false;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string p = std::to_string(pid);
    std::ifstream in("/proc/" + p + "/task/" + p + "/children");
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

bool waitFor(const std::function<bool()>& ready, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
