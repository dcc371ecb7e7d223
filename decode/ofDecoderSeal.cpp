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
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

#ifndef SKEWBIT_ASAN
constexpr unsigned long kThreadFlags = CLONE_VM | CLONE_THREAD | CLONE_SIGHAND;

// clone3 passes its flags in memory the filter cannot read: it fails with ENOSYS,
// and glibc starts the thread with clone, whose flags must make a thread. Besides:
// a guard page for each stack (never executable), the threads' robust futex lists
// and restartable sequences, yielding, naming a thread, and the handler glibc installs to cancel a
// thread (a handler acts inside the process only; the limits end it with SIGKILL
// and the seal with a kill no handler sees).
bool allowThreads(scmp_filter_ctx ctx) {
    bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, kThreadFlags, kThreadFlags)) == 0;
    for (int call : {SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
                     SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack)})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
    // The AV1 decoder names its workers.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME, 0)) == 0;
    return ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
}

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
    if (rules.threads) ok = ok && allowThreads(ctx);
    return ok;
}
#else
// The sanitizer runtimes map shadow memory, change protections, install signal
// handlers and more; under them everything is allowed but what reaches outside.
bool forbidOutside(scmp_filter_ctx ctx, const ofSealRules& rules) {
    const int calls[] = {SCMP_SYS(open),     SCMP_SYS(openat),  SCMP_SYS(openat2),  SCMP_SYS(creat),
                         SCMP_SYS(socket),   SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
                         SCMP_SYS(execve),   SCMP_SYS(execveat), SCMP_SYS(fork),    SCMP_SYS(vfork),
                         SCMP_SYS(ptrace),   SCMP_SYS(unlink),
                         SCMP_SYS(unlinkat), SCMP_SYS(rename),  SCMP_SYS(renameat), SCMP_SYS(renameat2)};
    for (int call : calls)
        if (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, call, 0) != 0) return false;
    if (rules.threads) {  // (allowing is the default here)
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0 ||
            seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) != 0)
            return false;
    } else if (seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 0) != 0 ||
               seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone3), 0) != 0) {
        return false;
    }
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

bool ofSealDecoder() { return ofSealDecoder(ofSealRules{{0}, {}, {1, 2}, {}, -1, true}); }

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
