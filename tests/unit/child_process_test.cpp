// ofChildProcess with the system's shell as the child: a descriptor map that swaps
// two numbers arrives unswapped-wrong (each end where it was asked for), nothing
// else of the caller's arrives, the environment is only the one given, and every
// kind of end is told with the child's name first.
#include "ofChildProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Runs `script` in sh with `fds` mapped (and the pipe it prints to on fd 1);
// returns what it printed, and its end in `end`.
std::string runShell(const std::string& script, std::vector<std::pair<int, int>> fds, ofChildEnd& end,
                     double seconds = 10, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
    fds.emplace_back(out[1], 1);
    ofChildProcess child;
    const int err = child.start(ofChildSpawn{"/bin/sh", {"sh", "-c", script}, fds, env});
    close(out[1]);
    std::string text;
    if (err == 0) {
        const double deadline = ofMonotonicSeconds() + seconds;
        char c;  // byte by byte until end of file, or the deadline: a hung child fails the test, not the run
        while (ofReadAll(out[0], &c, 1, deadline)) text.push_back(c);
        end = child.wait(deadline);
    }
    close(out[0]);
    return err == 0 ? text : "(not started)";
}

// A pipe whose read end holds `text`.
int pipeHolding(const std::string& text) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    if (write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    close(p[1]);
    return p[0];
}

TEST(ChildProcess, TheDescriptorMapSwapsAndNothingElseArrives) {
    // Our 5 and 6 become its 6 and 5: a dup2 loop in order would give it one pipe twice.
    const int a = pipeHolding("first\n"), b = pipeHolding("second\n");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // (moved up first, so that neither lands on the other's place)
    const int highA = fcntl(a, F_DUPFD_CLOEXEC, 100), highB = fcntl(b, F_DUPFD_CLOEXEC, 100);
    close(a);
    close(b);
    ASSERT_EQ(dup2(highA, 5), 5);
    ASSERT_EQ(dup2(highB, 6), 6);
    close(highA);
    close(highB);
    const int leaked = open("/dev/null", O_RDONLY);  // inheritable, not in the map
    ASSERT_GE(leaked, 0);
    setenv("SKEWBIT_TEST_MARKER", "leaked", 1);
    ofChildEnd end;
    const std::string printed = runShell(
        "read x <&5; read y <&6; echo \"$x $y\"; "
        "for fd in 3 4 7 " + std::to_string(leaked) + "; do [ -e /proc/self/fd/$fd ] && echo \"open $fd\"; done; "
        "echo \"marker=${SKEWBIT_TEST_MARKER-none}\"",
        {{5, 6}, {6, 5}}, end);
    unsetenv("SKEWBIT_TEST_MARKER");
    close(5);
    close(6);
    close(leaked);
    EXPECT_EQ(printed, "second first\nmarker=none\n");
    EXPECT_TRUE(end.clean()) << end.describe("sh");
}

TEST(ChildProcess, EveryEndIsToldWithTheChildsNameFirst) {
    struct Case {
        const char* script;
        double seconds;
        const char* told;
        bool outOfMemory;
    };
    const Case cases[] = {
        {"exit 0", 10, "sh exited with status 0", false},
        {"exit 2", 10, "sh exited with status 2", false},
        {"exit 3", 10, "sh exited with status 3", true},
        {"kill -SEGV $$", 10, "sh terminated by signal SIGSEGV", false},
        {"kill -SYS $$", 10, "sh terminated by signal SIGSYS", false},
        {"exec sleep 30", 0.3, "sh was killed at its deadline", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ofChildEnd end;
        runShell(std::string(c.script) + " >&-", {}, end, c.seconds);
        EXPECT_EQ(end.describe("sh"), c.told);
        EXPECT_EQ(end.outOfMemory(), c.outOfMemory);
    }
}

TEST(ChildProcess, AProgramThatIsNotThereIsAnErrnoAndNoChild) {
    ofChildProcess child;
    EXPECT_EQ(child.start(ofChildSpawn{"/no/such/program", {"x"}, {}, {}}), ENOENT);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, DeadlineReadsGiveUpAndSayWhy) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    char byte = 0;
    bool timedOut = false;
    EXPECT_FALSE(ofReadAll(p[0], &byte, 1, ofMonotonicSeconds() + 0.05, &timedOut));
    EXPECT_TRUE(timedOut);
    ASSERT_TRUE(ofWriteAll(p[1], "z", 1, ofMonotonicSeconds() + 1));
    close(p[1]);
    EXPECT_TRUE(ofReadAll(p[0], &byte, 1, ofMonotonicSeconds() + 1, &timedOut));
    EXPECT_EQ(byte, 'z');
    EXPECT_FALSE(ofReadAll(p[0], &byte, 1, ofMonotonicSeconds() + 1, &timedOut));  // end of file
    EXPECT_FALSE(timedOut);
    close(p[0]);
}

}  // namespace
