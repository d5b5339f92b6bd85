// m4a optimize and m4a check.

#include "Commands.h"
#include "FileLoop.h"

namespace m4a::tool {
namespace {

// Fixes name the file as FILE; show the real name instead.
std::string WithFileName(std::string fix, const std::string& file) {
    // The spaces keep longer words that contain FILE untouched. They stay in place, and the search
    // resumes at the one after the inserted name, so a name that itself contains the placeholder
    // is not replaced again and the loop ends.
    const std::string placeholder = " FILE ";
    for (size_t at = fix.find(placeholder); at != std::string::npos; at = fix.find(placeholder, at + 1 + file.size()))
        fix.replace(at + 1, placeholder.size() - 2, file);
    return fix;
}

int CheckFile(const std::string& file, std::ostream& out) {
    std::vector<Finding> findings = Check(file);
    if (findings.empty()) out << file << ": no problems found\n";
    for (const Finding& finding : findings)
        out << file << ": " << finding.message << " [" << finding.id << "]\n  fix: " << WithFileName(finding.fix, file)
            << "\n";
    // RunOne turns this status into the flagged mark: the run exits with 1, but the file is not
    // counted as failed.
    return findings.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int RunOptimize(const std::vector<std::string>& files, unsigned jobs) {
    auto optimize = [](const std::string& file, std::ostream& out) {
        Session::Optimize(file);
        // Reached only when Optimize has not thrown; otherwise RunOne records the failure.
        out << file << ": optimized\n";
        return kExitOk;
    };
    return ForEachFile(files, optimize, nullptr, jobs);
}

int RunCheck(const std::vector<std::string>& files, unsigned jobs) {
    return ForEachFile(files, CheckFile, nullptr, jobs);
}

}  // namespace m4a::tool
