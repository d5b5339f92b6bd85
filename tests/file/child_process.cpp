/*
 * Forks a child that runs a callable and hands its result back as the exit status, with a time
 * limit on the wait if wanted.
 */
#include "child_process.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

pid_t StartChild(const std::function<int()>& call) {
    pid_t child = fork();
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // program.
    if (child == 0) _exit(call());
    return child;
}

int ResultWithin(std::chrono::milliseconds limit, const std::function<int()>& call) {
    pid_t child = StartChild(call);
    if (child < 0) return kChildDidNotFinish;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(child, &status, 0);
            return kChildDidNotFinish;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildDidNotFinish;
}
