#include "FileLoop.h"

#include "session/M4ASession.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>

namespace m4a::tool {
namespace {

class Progress {
public:
    explicit Progress(size_t total) : total(total), shown(total > 1 && isatty(STDERR_FILENO)) {}
    void Show(size_t index, const std::string& file) const {
        if (shown) std::cerr << "\r\033[K[" << index + 1 << "/" << total << "] " << file << std::flush;
    }
    void Clear() const {
        if (shown) std::cerr << "\r\033[K" << std::flush;
    }

private:
    size_t total;
    bool shown;
};

struct Failure {
    int code;
    std::string message;
};

// The session's messages may begin with the file's name, which the report
// gives already.
std::string WithoutFileName(const std::string& message, const std::string& file) {
    std::string prefix = file + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// Runs work on one file, turning whatever it throws into a failure.
std::optional<Failure> RunOne(const FileWork& work, const std::string& file, std::ostream& out, int& status) {
    try {
        if (work(file, out) != kExitOk) status = kExitFailed;
        return std::nullopt;
    } catch (const Error& error) {
        return Failure{error.code(), WithoutFileName(error.what(), file)};
    } catch (const std::exception& error) {
        return Failure{-1, WithoutFileName(error.what(), file)};
    }
}

}  // namespace

void ReportError(const std::string& file, const std::string& message) {
    std::cerr << "m4a: " << file << ": " << message << "\n";
}

int ForEachFile(const std::vector<std::string>& files, const FileWork& work, const FailureHook& onFailure) {
    Progress progress(files.size());
    size_t failed = 0;
    int status = kExitOk;
    for (size_t i = 0; i < files.size(); ++i) {
        progress.Show(i, files[i]);
        std::ostringstream out;
        std::optional<Failure> failure = RunOne(work, files[i], out, status);
        progress.Clear();
        std::cout << out.str() << std::flush;
        if (!failure) continue;
        ++failed;
        status = kExitFailed;
        ReportError(files[i], failure->message);
        if (onFailure) onFailure(files[i], failure->code, failure->message);
    }
    if (failed > 0 && files.size() > 1)
        std::cerr << "m4a: " << failed << " of " << files.size() << " files failed\n";
    return status;
}

}  // namespace m4a::tool
