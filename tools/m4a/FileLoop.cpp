#include "FileLoop.h"

#include "session/M4ASession.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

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

// What the work on one file gave: its output and, when it failed, why.
struct Outcome {
    std::string output;
    std::optional<Failure> failure;
    bool flagged = false;  // done, with something to report (exit status 1)
};

// The session's messages may begin with the file's name, which the report
// gives already.
std::string WithoutFileName(const std::string& message, const std::string& file) {
    std::string prefix = file + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// Runs work on one file, turning whatever it throws into a failure.
// Each thread keeps one stream: making a stream per file takes the global locale,
// whose shared count every thread would then be changing at once. Each file
// starts it empty and with the formatting of a new stream.
std::ostringstream& FreshThreadStream() {
    thread_local std::ostringstream out;
    thread_local const std::ios_base::fmtflags flags = out.flags();
    thread_local const std::streamsize precision = out.precision();
    thread_local const char fill = out.fill();
    out.str(std::string());
    out.clear();
    out.flags(flags);
    out.precision(precision);
    out.width(0);
    out.fill(fill);
    return out;
}

Outcome RunOne(const IndexedWork& work, size_t index, const std::string& file) {
    Outcome outcome;
    std::ostringstream& out = FreshThreadStream();
    try {
        outcome.flagged = work(index, out) != kExitOk;
    } catch (const Error& error) {
        outcome.failure = Failure{error.code(), WithoutFileName(error.what(), file)};
    } catch (const std::exception& error) {
        outcome.failure = Failure{-1, WithoutFileName(error.what(), file)};
    }
    outcome.output = out.str();
    return outcome;
}

// While the threads work, none of them changes the memory map: a change takes
// the process-wide lock that page faults wait for, and once the lock is handed
// to a thread the scheduler has not run yet, every thread waits, milliseconds
// on a busy machine. So before the work each thread grows its heap to cover
// the files of an album many times over, and memory freed during the run stays
// in the heap. Only a file of several MB of tables still maps and unmaps its
// own blocks, so that the memory of a run over large files stays as it was.
constexpr size_t kHeapReserve = 4 << 20;
constexpr int kHeapKept = 8 << 20;  // free memory a heap keeps; the smallest block mapped on its own

void KeepFreedMemoryInHeaps() {
    mallopt(M_TRIM_THRESHOLD, kHeapKept);
    mallopt(M_MMAP_THRESHOLD, kHeapKept);
}

// Grows the heap of the calling thread, making it first if need be; the pages
// are touched only when used.
void ReserveHeap() {
    void* volatile block = malloc(kHeapReserve);
    free(block);
}

// One file's place in a parallel run: written by the thread that had the
// file, read by the collecting thread once ready says it may.
struct Slot {
    Outcome outcome;
    std::atomic<bool> ready{false};
};

// Helper threads and the calling thread take the files in order; the calling
// thread also collects the outcomes, in file order.
class ParallelRun {
public:
    ParallelRun(const std::vector<std::string>& files, const IndexedWork& work, unsigned jobs)
        : files(files), work(work), slots(files.size()) {
        StartHelpers(std::min<size_t>(jobs, files.size()) - 1);
    }
    ~ParallelRun() {
        for (std::thread& helper : helpers) helper.join();
    }
    // The outcome of files[index]. Until it is there, the caller works on a
    // file nobody has taken; it sleeps only when none is left.
    Outcome Take(size_t index) {
        Slot& slot = slots[index];
        while (!slot.ready.load(std::memory_order_acquire) && WorkOnNext()) {
        }
        if (!slot.ready.load(std::memory_order_acquire)) Await(index);
        return std::move(slot.outcome);
    }

private:
    // The helpers begin once all are made: a helper's page faults take the
    // lock of the memory map that making the next thread needs, and would hold
    // the calling thread back. Should a thread not be made, fewer help: the
    // calling thread works too, so the run still ends.
    void StartHelpers(size_t count) {
        KeepFreedMemoryInHeaps();
        ReserveHeap();
        helpers.reserve(count);
        try {
            for (size_t i = 0; i < count; ++i) helpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        opened.notify_all();
    }
    void Help() {
        ReserveHeap();
        {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [&] { return started; });
        }
        while (WorkOnNext()) {
        }
    }
    bool WorkOnNext() {
        size_t index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= files.size()) return false;
        slots[index].outcome = RunOne(work, index, files[index]);
        // Sequentially consistent, as in Await: either the collector sees the
        // file ready, or this thread sees that the collector waits for it.
        slots[index].ready.store(true);
        if (awaited.load() == index) {
            std::lock_guard<std::mutex> lock(mutex);
            finished.notify_one();
        }
        return true;
    }
    void Await(size_t index) {
        awaited.store(index);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return slots[index].ready.load(); });
    }

    const std::vector<std::string>& files;
    const IndexedWork& work;
    std::vector<Slot> slots;
    std::atomic<size_t> next{0};
    std::atomic<size_t> awaited{SIZE_MAX};  // the index the collector sleeps for
    std::mutex mutex;
    bool started = false;                   // under mutex
    std::condition_variable opened;         // started
    std::condition_variable finished;       // the awaited file is ready
    std::vector<std::thread> helpers;
};

}  // namespace

void ReportError(const std::string& file, const std::string& message) {
    std::cerr << "m4a: " << file << ": " << message << "\n";
}

int ForEachFile(const std::vector<std::string>& files, const FileWork& work, const FailureHook& onFailure,
                unsigned jobs) {
    return ForEachFileIndex(
        files, [&](size_t index, std::ostream& out) { return work(files[index], out); }, onFailure, jobs);
}

int ForEachFileIndex(const std::vector<std::string>& files, const IndexedWork& work, const FailureHook& onFailure,
                     unsigned jobs) {
    Progress progress(files.size());
    std::optional<ParallelRun> parallel;
    if (jobs > 1) parallel.emplace(files, work, jobs);
    size_t failed = 0;
    int status = kExitOk;
    for (size_t i = 0; i < files.size(); ++i) {
        progress.Show(i, files[i]);
        Outcome outcome = parallel ? parallel->Take(i) : RunOne(work, i, files[i]);
        progress.Clear();
        // No flush per file: standard error, tied to standard output, flushes it first.
        std::cout << outcome.output;
        if (outcome.flagged) status = kExitFailed;
        if (!outcome.failure) continue;
        ++failed;
        status = kExitFailed;
        ReportError(files[i], outcome.failure->message);
        if (onFailure) onFailure(i, outcome.failure->code, outcome.failure->message);
    }
    if (failed > 0 && files.size() > 1)
        std::cerr << "m4a: " << failed << " of " << files.size() << " files failed\n";
    return status;
}

}  // namespace m4a::tool
