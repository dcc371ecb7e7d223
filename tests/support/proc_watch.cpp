// proc_watch: see proc_watch.h.
#include "proc_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// Looks into running processes through /proc and repeats a look until a condition holds or time
// runs out. childrenOf and waitForChildNamed both filter a fresh processTable(), and the latter
// retries through waitFor, so each attempt sees the current processes. CallersLeftovers works on
// the calling process instead: it plants a descriptor and a variable there, which inheritedBy can
// then look for in a child.
bool holdsTemporaryFileIn(pid_t pid, const std::string& folder) {
    std::error_code ec;
    // The kernel shows link targets as resolved absolute paths, so a folder reached through a
    // symlink would not match the prefix below without this.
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

std::vector<ProcessEntry> processTable() {
    std::vector<ProcessEntry> table;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const size_t open = text.find('('), close = text.rfind(')');
        // A process that ended after the directory was listed leaves `text` empty and is dropped
        // here.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // For "12 (a) b) S 1", the last ')' closes the name "a) b", and the rest yields state S
        // and parent 1.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (!(rest >> state >> ppid)) continue;
        table.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid),
                         text.substr(open + 1, close - open - 1)});
    }
    return table;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const ProcessEntry& p : processTable())
        if (p.ppid == pid) children.push_back(p.pid);
    return children;
}

pid_t waitForChildNamed(pid_t parent, const std::string& comm, double seconds) {
    pid_t found = 0;
    waitFor([&] {
        for (const ProcessEntry& p : processTable()) {
            if (p.ppid != parent || p.comm != comm) continue;
            std::ifstream cmdline("/proc/" + std::to_string(p.pid) + "/cmdline", std::ios::binary);
            if (cmdline.get() != std::ifstream::traits_type::eof()) found = p.pid;
        }
        return found != 0;
    }, seconds);
    return found;
}

bool waitFor(const std::function<bool()>& ready, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so even zero seconds gives it one try.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Inherited inheritedBy(pid_t pid) {
    Inherited in;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        in.fds.insert(std::atoi(e.path().filename().c_str()));
        in.fdTargets.push_back(fs::read_symlink(e.path(), ec).string());
    }
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');) in.env.push_back(entry);
    return in;
}

CallersLeftovers::CallersLeftovers(const std::string& secretPath) {
    std::ofstream(secretPath) << "keep out";
    const int fd = open(secretPath.c_str(), O_RDWR);
    ok_ = fd >= 0 && dup2(fd, 7) == 7;
    // If open itself returned 7, dup2 changed nothing and this descriptor is the one to keep.
    if (fd >= 0 && fd != 7) close(fd);
    setenv("SKEWBIT_TEST_MARKER", "leaked", 1);
}

void CallersLeftovers::end() {
    // Without this guard, the destructor after an explicit end() could close an unrelated file
    // that had since been given number 7.
    if (ended_) return;
    ended_ = true;
    if (ok_) close(7);
    unsetenv("SKEWBIT_TEST_MARKER");
}
