#pragma once
// Running one command over several files: a failure is reported with the
// file's name and the loop goes on; a summary and the exit status follow.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace m4a::tool {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// "m4a: FILE: message" on stderr.
void ReportError(const std::string& file, const std::string& message);

// Does the command's work on one file, writing what it shows to out; returns
// kExitFailed when the file has something to report without having failed
// (m4a check findings). Errors are thrown.
using FileWork = std::function<int(const std::string& file, std::ostream& out)>;
// Told of each file that failed, after the error has been reported.
using FailureHook = std::function<void(const std::string& file, int code, const std::string& message)>;

// Runs work on each file in turn. Output of a file is written once its work
// is done, so that the progress line (stderr, terminals only, several files)
// never mixes with it. Returns the exit status for the whole run.
int ForEachFile(const std::vector<std::string>& files, const FileWork& work,
                const FailureHook& onFailure = nullptr);

}  // namespace m4a::tool
