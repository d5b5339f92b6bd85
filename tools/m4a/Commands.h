#pragma once
// The commands of the m4a tool. Each returns the process exit status.

#include "session/M4ASession.h"

#include <cstddef>
#include <string>
#include <vector>

namespace m4a::tool {

int RunInfo(const std::vector<std::string>& files, bool json, unsigned jobs);

struct SetRequest {
    std::vector<std::string> arguments;  // files, and NAME=VALUE assignments
    std::vector<std::string> removals;
    std::string fromJson;                // path of an info --json document, or empty
    bool clear = false;
    bool dryRun = false;
    SaveOptions save;
    unsigned jobs = 1;
};
int RunSet(const SetRequest& request);

struct CoverRequest {
    std::string file;
    std::string action;  // "list", "add", "extract", "remove"
    std::string image;   // add: the picture; extract: where to write it ("-" for stdout)
    size_t index = SIZE_MAX;
    SaveOptions save;
};
int RunCover(const CoverRequest& request);

int RunOptimize(const std::vector<std::string>& files, unsigned jobs);
int RunCheck(const std::vector<std::string>& files, unsigned jobs);

}  // namespace m4a::tool
