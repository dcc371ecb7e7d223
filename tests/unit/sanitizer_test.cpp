// The sanitizer build's own set-up: the leak check at exit must survive threads
// whose dynamic TLS blocks start 16 bytes past a page boundary (a block of a
// module loaded with dlopen, as Mesa's driver is in the window). With the
// runtime's TLS guess on, its tracer reads the allocator's chunk header as a
// glibc header and dies of SIGSEGV; tests/support/sanitizer_defaults.cpp turns it off.
#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(SanitizerRuntime, LeakCheckSurvivesDynamicTlsBlocksPastAPageBoundary) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/dtls-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = spawnWithOutputFiles({SKEWBIT_DTLS_PROBE, SKEWBIT_DTLS_MODULE}, out, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string printed = slurp(out), complaints = slurp(err);
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(exitCode(status), 0) << complaints;
    EXPECT_EQ(complaints, "");
    // The case is only shown if some blocks did land there.
    EXPECT_GT(std::atoi(printed.c_str()), 0) << "no thread-local block started 16 bytes past a page";
}
