// ofUtils: powers of two, path joining, the executable's path (Linux:
// /proc/self/exe) and the data root relative names are resolved against.
#include "ofUtils.h"

#include "ofLog.h"

#include <unistd.h>

#include <vector>

namespace {
// Process-wide state behind ofToDataPath. Until one of the setters runs, a relative name such as
// "a.png" resolves to "data/a.png" under the working directory.
std::string gDataRoot = "data/";
}

int ofNextPow2(int n) {
    if (n <= 1) return 1;
    // Doubling from 1 keeps p a power of two: n = 5 goes 1, 2, 4, 8. The bound of 2^30 in the loop
    // stops the shift before it could overflow a 32-bit int.
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

std::string ofJoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string ofFolderOfPath(const std::string& path) {
    std::string folder = "/";
    size_t start = 0;
    std::string last;
    bool haveLast = false;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            // A piece is added only once another one follows it, which leaves the file name out:
            // "/usr/bin/tool" gives "/usr/bin/". Empty pieces from doubled slashes never get here.
            if (haveLast) folder += last + "/";
            last = path.substr(start, end - start);
            haveLast = true;
        }
        start = end + 1;
    }
    return folder;
}

std::string ofExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "";
        // readlink writes no NUL and cuts a long target without an error, so a completely filled
        // buffer may hold a partial path and is read again at twice the size.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

void ofSetDataPathRootFromExecutable(const std::string& relativeRoot, const std::string& exePath) {
    // The extra byte is the terminating NUL: a path of 1023 characters still fits the 1024-byte
    // limit, one of 1024 does not.
    const size_t needed = exePath.size() + 1;
    if (exePath.empty() || needed > kExecutablePathBufferSize) {
        if (!exePath.empty())
            ofLog(OF_LOG_FATAL_ERROR, "buffer too small; need size %u\n", static_cast<unsigned>(needed));
        gDataRoot = relativeRoot;
        return;
    }
    std::string folder = ofFolderOfPath(exePath);
    if (chdir(folder.c_str()) != 0) {
        // Not fatal: the data root below is absolute, so data names still resolve.
    }
    gDataRoot = folder + relativeRoot;
}

void ofSetDataPathRoot(const std::string& root) { gDataRoot = root; }
std::string ofGetDataPathRoot() { return gDataRoot; }

std::string ofToDataPath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return ofJoinPath(gDataRoot, name);
}
