/*
 * Drives saves through planned I/O faults and judges what they leave. WithFaults installs a plan
 * and resets the counter, then the engine's I/O calls reach PlannedFault, which counts them and
 * answers each with a fault or none. The plan and counter are process-wide, so one plan is active
 * at a time. The remaining helpers make the input files, run one title save or read, and compare
 * results.
 */
#include "reliability_support.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticMovie.h"

namespace {

FaultPlan activePlan;
uint32_t callCount = 0;

IoFault PlannedFault(IoOperation operation) {
    // Tested before the count, so calls of a lacking operation do not shift the numbering of the
    // others.
    if (activePlan.lacking == operation) return IoFault::Unsupported;
    if (activePlan.counted && *activePlan.counted != operation) return IoFault::None;
    uint32_t call = ++callCount;
    // With target 0 the calls are only counted, which tells a caller how many targets there are to
    // try. With target 3, calls 1 and 2 pass.
    if (activePlan.target == 0 || call < activePlan.target) return IoFault::None;
    if (call == activePlan.target) return activePlan.fault;
    // After the target, a persistent plan fails only operations that change the disk. With target
    // 3, a write as call 4 fails while a read as call 4 still works.
    bool changesTheDisk = operation != IoOperation::Read && operation != IoOperation::Create;
    return activePlan.persistent && changesTheDisk ? IoFault::Fail : IoFault::None;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Ten seconds encoded once and repeated by stream copy: 150 s, about 5 MB.
bool MakeFiles(const std::string& directory) {
    std::string shortFile = Quoted(directory + "/short.m4a");
    std::string last = Quoted(directory + "/last.m4a");
    std::string first = Quoted(directory + "/first.m4a");
    std::string ffmpeg = "ffmpeg -nostdin -v error -y ";
    int status = 0;
    // The commands are chained with &&, so status 0 means that all three succeeded.
    RunCommand(ffmpeg + "-f lavfi -i anoisesrc=d=10:a=0.3 -ac 2 -c:a aac -b:a 256k " + shortFile + " && " + ffmpeg +
                   "-stream_loop 14 -i " + shortFile + " -c copy " + last + " && " + ffmpeg + "-i " + last +
                   " -c copy -movflags +faststart " + first,
               &status);
    return status == 0;
}

}  // namespace

FfmpegFiles::FfmpegFiles() {
    if (!HaveTool("ffmpeg")) return;
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/m4a-reliability-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return;
    // Stored before the files are made, so the destructor removes the directory even when encoding
    // fails. Any early return leaves movieLast empty and Ready() false.
    directory = name.data();
    if (!MakeFiles(directory)) return;
    movieLast = ReadFileBytes(directory + "/last.m4a");
    movieFirst = ReadFileBytes(directory + "/first.m4a");
}

FfmpegFiles::~FfmpegFiles() {
    if (!directory.empty()) RunCommand("rm -rf " + Quoted(directory));
}

FaultPlan FaultAt(uint32_t target, IoFault fault, bool persistent) {
    FaultPlan plan;
    plan.target = target;
    plan.fault = fault;
    plan.persistent = persistent;
    return plan;
}

FaultPlan FaultAt(IoOperation operation, uint32_t target, IoFault fault) {
    FaultPlan plan = FaultAt(target, fault);
    plan.counted = operation;
    return plan;
}

uint32_t WithFaults(const FaultPlan& plan, const std::function<void()>& action) {
    activePlan = plan;
    callCount = 0;
    SetIoFaultHook(PlannedFault);
    action();
    SetIoFaultHook(nullptr);
    return callCount;
}

int InChild(const std::function<int()>& action) {
    pid_t child = fork();
    // _exit skips the exit handlers and static destructors inherited from the parent. Only the low
    // 8 bits of the result survive, and the caller must decode the returned wait status with
    // WIFEXITED and its kin; -1 means that fork failed.
    if (child == 0) _exit(action());
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

bool SaveTitle(const std::string& path, const char* title, uint16_t* code) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (!WriteM4A(&info)) {
        // When WriteM4A fails, the error code is read from the channels field.
        if (code) *code = info.channels;
        return false;
    }
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    meta.text = const_cast<char*>(title);
    if (!SetPredefinedMeta(&meta)) return false;
    return CloseM4A(info.handle) != 0;
}

std::string ReadTitle(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (!ReadM4A(&info)) return "";
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    std::string title;
    if (GetPredefinedMeta(&meta)) {
        // The text is copied by its length, then freed, as the caller owns the buffer.
        title.assign(meta.text, meta.length);
        free(meta.text);
    }
    CloseM4A(info.handle);
    return title;
}

std::string JournalOf(const std::string& path) { return path + ".m4a-journal"; }

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat looks at the name itself, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

bool SameSave(const ByteVector& saved, const ByteVector& reference) {
    if (saved.size() != reference.size()) return false;
    long movie = TopLevelOffset(saved, "moov");
    if (movie < 0 || TopLevelOffset(reference, "moov") != movie) return saved == reference;
    // The movie header's version decides the width of its two times.
    size_t version = size_t(movie) + 16;
    size_t width = saved[version] == 1 ? 8 : 4;
    size_t time = version + 4 + width;
    ByteVector masked = saved;
    memcpy(masked.data() + time, reference.data() + time, width);
    return masked == reference;
}
