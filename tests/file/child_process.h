#pragma once
// Running a piece of a test in a child process: to catch a call that blocks, to
// act as another user, or to be killed part way.

#include <chrono>
#include <functional>
#include <sys/types.h>

// Starts call in a child process, which exits with call's result.
pid_t StartChild(const std::function<int()>& call);

constexpr int kChildDidNotFinish = -1;

// The exit status of call run in a child process; kChildDidNotFinish when it is
// not back within the limit (the child is then killed) or ended by a signal.
int ResultWithin(std::chrono::milliseconds limit, const std::function<int()>& call);
