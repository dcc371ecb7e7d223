// ofDecoderSeal: confines a decoder process with seccomp before it reads a byte
// of untrusted input. Afterwards it may only use the descriptors its rules name,
// allocate anonymous memory (never executable), map the descriptors its rules
// name for mapping (the frame slots), signal itself and exit; any other call
// (open, socket, exec, fork, ...) kills the whole process at once. Sanitizer
// builds need more calls of their own; there the filter forbids only the dangerous ones.
#pragma once

#include <string>
#include <vector>

// What a sealed process may do beyond memory, futex, signalling itself and exit.
struct ofSealRules {
    std::vector<int> readFds;   // read and readv
    std::vector<int> seekFds;   // lseek and pread64
    std::vector<int> writeFds;  // write and writev
    std::vector<int> calls;     // further system calls (SYS_... numbers), without argument checks
    int mapFd = -1;             // a descriptor that may be mapped (shared memory given on purpose)
    // Threads of its own (clone with CLONE_THREAD, their stacks' guard pages): they
    // share the process's seal and limits, so they reach nothing it cannot. Starting
    // a process is still refused.
    bool threads = false;
};

// For the tests of a sealed process (its `--self-test MODE`): acts out the fault
// MODE names, if it is one both modes share: "open", "socket", "exec", "fork",
// "mmap" (of `fd`, shared and writable) must be stopped by the seal; "allocate"
// (without end) by the memory limit. Returns when MODE is none of them.
void ofActOutSealedFault(const std::string& mode, int fd);

// The picture helper's seal: reads fd 0, writes fd 1 and 2, may run threads (the
// HEIF and JPEG XL codecs decode on several). True when in place.
bool ofSealDecoder();
// The same with the given rules.
bool ofSealDecoder(const ofSealRules& rules);
