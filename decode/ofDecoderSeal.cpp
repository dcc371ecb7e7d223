// ofDecoderSeal: the seccomp filters of skewbit-decode and of the clip decoder
// child, built with libseccomp.
// Memory may be mapped but never executable, and only anonymous memory or the one
// descriptor the rules name: never a descriptor that reached the process otherwise
// (mapped shared and writable, it would let a decoder write that file). A process
// killed by the filter ends with SIGSYS, which the loader reports as "decoder stopped".
#include "ofDecoderSeal.h"

#include "ofSanitizer.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
// The flags the C library's pthread_create passes to clone: a thread of this
// process, sharing everything; anything else (fork, vfork, a namespace) is not it.
constexpr scmp_datum_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                      CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// clone3's flags sit in memory, out of a filter's reach: it answers "not here".
bool refuseClone3(scmp_filter_ctx ctx) {
    return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
}

#ifndef SKEWBIT_ASAN
bool allowBasics(scmp_filter_ctx ctx, const ofSealRules& rules) {
    const int pid = getpid();
    bool ok = true;
    auto allow = [&](int call) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0; };
    auto allowIf = [&](int call, scmp_arg_cmp cmp) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, cmp) == 0; };
    auto onFd = [](int fd) { return SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0); };
    auto onFd4 = [](int fd) { return SCMP_A4(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0); };
    for (int fd : rules.readFds) {
        allowIf(SCMP_SYS(read), onFd(fd));
        allowIf(SCMP_SYS(readv), onFd(fd));
    }
    for (int fd : rules.seekFds) {
        allowIf(SCMP_SYS(lseek), onFd(fd));
        allowIf(SCMP_SYS(pread64), onFd(fd));
    }
    for (int fd : rules.writeFds) {
        allowIf(SCMP_SYS(write), onFd(fd));
        allowIf(SCMP_SYS(writev), onFd(fd));  // glibc's last words on a corrupt heap go to fd 2
    }
    for (int call : rules.calls) allow(call);
    allow(SCMP_SYS(brk));
    const auto noExec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2, noExec,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS)) == 0;
    if (rules.mapFd >= 0)
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2, noExec, onFd4(rules.mapFd)) == 0;
    allow(SCMP_SYS(munmap));
    allow(SCMP_SYS(mremap));
    allow(SCMP_SYS(madvise));
    allow(SCMP_SYS(futex));
    allow(SCMP_SYS(sysinfo));  // glibc's qsort asks how much memory there is
    allow(SCMP_SYS(exit));
    allow(SCMP_SYS(exit_group));
    // abort() and raise(): unblock the signal, then send it to this process.
    allow(SCMP_SYS(rt_sigprocmask));
    allow(SCMP_SYS(getpid));
    allow(SCMP_SYS(gettid));
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(pid), 0));
    allowIf(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(pid), 0));
    if (rules.threads) {
        allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_EQ, kThreadFlags, 0));
        ok = ok && refuseClone3(ctx);
        allowIf(SCMP_SYS(mprotect), noExec);  // the new stack's guard page
        allow(SCMP_SYS(set_robust_list));     // a new thread's first calls
        allow(SCMP_SYS(rseq));
        allow(SCMP_SYS(sched_yield));
        // The C library's own handlers for the two signals it keeps for threads
        // (cancellation and set*id), put in place by the first pthread_create.
        for (scmp_datum_t sig : {32, 33}) allowIf(SCMP_SYS(rt_sigaction), SCMP_A0(SCMP_CMP_EQ, sig, 0));
    }
    return ok;
}
#else
// The sanitizer runtimes map shadow memory, change protections, install signal
// handlers and more; under them everything is allowed but what reaches outside.
bool forbidOutside(scmp_filter_ctx ctx, const ofSealRules& rules) {
    const int calls[] = {SCMP_SYS(open),     SCMP_SYS(openat),  SCMP_SYS(openat2),  SCMP_SYS(creat),
                         SCMP_SYS(socket),   SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
                         SCMP_SYS(execve),   SCMP_SYS(execveat), SCMP_SYS(fork),    SCMP_SYS(vfork),
                         SCMP_SYS(clone),    SCMP_SYS(clone3),  SCMP_SYS(ptrace),   SCMP_SYS(unlink),
                         SCMP_SYS(unlinkat), SCMP_SYS(rename),  SCMP_SYS(renameat), SCMP_SYS(renameat2)};
    for (int call : calls) {
        if (rules.threads && (call == SCMP_SYS(clone) || call == SCMP_SYS(clone3))) continue;
        if (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, call, 0) != 0) return false;
    }
    // Threads: a clone that is not a thread still ends the process.
    if (rules.threads && (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1,
                                           SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) != 0 ||
                          !refuseClone3(ctx)))
        return false;
    // Mapping a descriptor other than the one given for it.
    const auto fileBacked = SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, 0);
    if (rules.mapFd < 0) return seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(mmap), 1, fileBacked) == 0;
    return seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(mmap), 2, fileBacked,
                            SCMP_A4(SCMP_CMP_NE, static_cast<scmp_datum_t>(rules.mapFd), 0)) == 0;
}
#endif

}  // namespace

void ofActOutSealedFault(const std::string& mode, int fd) {
    if (mode == "open") open("/etc/hostname", O_RDONLY);
    if (mode == "socket") socket(AF_INET, SOCK_STREAM, 0);
    if (mode == "exec") {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        execv("/bin/true", argv);
    }
    if (mode == "fork" && fork() == 0) _exit(0);
    if (mode == "mmap") mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mode == "allocate")
        for (std::vector<std::unique_ptr<char[]>> blocks;;) {
            blocks.emplace_back(new char[64 << 20]);
            std::memset(blocks.back().get(), 1, 64 << 20);
        }
}

bool ofSealDecoder() { return ofSealDecoder(ofSealRules{{0}, {}, {1, 2}, {}, -1}); }

bool ofSealDecoder(const ofSealRules& rules) {
#ifdef SKEWBIT_ASAN
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const bool built = ctx && forbidOutside(ctx, rules);
#else
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    const bool built = ctx && allowBasics(ctx, rules);
#endif
    const bool ok = built && seccomp_load(ctx) == 0;
    if (ctx) seccomp_release(ctx);
    return ok;
}
