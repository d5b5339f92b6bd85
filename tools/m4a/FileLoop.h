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
// Told of each file that failed, files[index], after the error has been reported.
using FailureHook = std::function<void(size_t index, int code, const std::string& message)>;

// The same work, told which of the files it has: files[index].
using IndexedWork = std::function<int(size_t index, std::ostream& out)>;

// Runs work on each file, on up to jobs threads at once (files on different
// threads must not share state). Output of a file is written once its work is
// done, in file order whatever the order of finishing, so that the progress
// line (stderr, terminals only, several files) never mixes with it; failures
// are reported and onFailure told in file order, on the calling thread.
// Returns the exit status for the whole run.
int ForEachFile(const std::vector<std::string>& files, const FileWork& work,
                const FailureHook& onFailure = nullptr, unsigned jobs = 1);
int ForEachFileIndex(const std::vector<std::string>& files, const IndexedWork& work,
                     const FailureHook& onFailure = nullptr, unsigned jobs = 1);

}  // namespace m4a::tool
