// The AddressSanitizer options every program of a sanitizer build starts with,
// whoever starts it (ctest, a test, the window under Xvfb); ASAN_OPTIONS adds to
// them. Linked into each program and module of such a build (CMakeLists.txt).
//
// intercept_tls_get_addr=0: the runtime of gcc 12 (and of clang before 17)
// records each thread's dynamic TLS blocks through __tls_get_addr and, for a block
// that starts 16 bytes past a page boundary, takes the 16 bytes before it for a
// glibc 2.19 header holding the block's real address and size. glibc has kept no
// such header since 2.25: those bytes are the allocator's own chunk header, so the
// leak check at exit scans a range made of them and its tracer dies of SIGSEGV
// ("Tracer caught signal 11"). A small block lands there by chance (one in
// dozens), so programs with many threads that load modules with TLS (Mesa's
// driver in the window) met it now and then. Without the interceptor the check
// still scans every thread's stack and static TLS and all globals; blocks
// reachable only from a loaded module's dynamic TLS would be reported as leaks.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
