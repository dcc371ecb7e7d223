// ofUtils: small helpers of the platform layer: powers of two for texture storage,
// path joining, the executable's folder, the working directory and the data root
// that relative data file names are resolved against.
#pragma once
#include <string>

// 1 for n <= 1, else the smallest power of two not below n (saturates at 2^30).
int ofNextPow2(int n);

// `name` inside `folder`: folder + "/" + name, with no "/" doubled when `folder`
// ends with one; `name` alone when `folder` is empty.
std::string ofJoinPath(const std::string& folder, const std::string& name);

// The folder holding the file at `path`, rebuilt from its non-empty "/"-separated
// pieces as "/" + every piece but the last, each followed by "/".
std::string ofFolderOfPath(const std::string& path);

// Full path of the running executable, or "" when the system cannot tell.
std::string ofExecutablePath();

// Size of the buffer the executable's path must fit (with its terminating NUL).
constexpr unsigned kExecutablePathBufferSize = 1024;

// Makes the executable's folder the working directory and sets the data root to
// that folder followed by `relativeRoot`. When the path does not fit
// kExecutablePathBufferSize bytes it logs a fatal-error line, leaves the working
// directory alone and uses `relativeRoot` by itself.
void ofSetDataPathRootFromExecutable(const std::string& relativeRoot, const std::string& exePath);

void ofSetDataPathRoot(const std::string& root);
std::string ofGetDataPathRoot();

// A relative name is put behind the data root; an absolute one is kept as it is.
std::string ofToDataPath(const std::string& name);
