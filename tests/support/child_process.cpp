// child_process: posix_spawnp with file actions, so nothing runs in the child
// between fork and exec (the caller may run threads).
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

pid_t spawnChild(const std::vector<std::string>& args, const ChildStart& start) {
    if (args.empty()) return -1;
    // The spawn call takes non-const char pointers, so the arguments are copied. Pointers are
    // collected only once the copy is complete, because growing the vector could move the strings;
    // envStore below follows the same order.
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    envStore.insert(envStore.end(), start.env.begin(), start.env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, start.stdinPath.c_str(), O_RDONLY, 0);
    if (!start.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, start.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An empty path adds no action, so the child inherits the caller's descriptor. For an existing
    // file O_NOCTTY keeps a terminal from becoming the child's controlling one, and the mode is
    // ignored without O_CREAT.
    if (!start.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, start.stderrPath.c_str(),
                                         start.stderrExisting ? O_WRONLY | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting errno, so 0 is the one success
    // value.
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

pid_t spawnWithOutputFiles(const std::vector<std::string>& args, const std::string& outPath,
                           const std::string& errPath) {
    ChildStart start;
    start.stdoutPath = outPath;
    start.stderrPath = errPath;
    return spawnChild(args, start);
}

int exitCode(int waitStatus) {
    // A status from waitpid without WUNTRACED is either an exit or a signal. Exit 2 gives 2, and
    // SIGKILL, signal 9, gives 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}
