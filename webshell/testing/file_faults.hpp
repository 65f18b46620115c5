// Failing file operations for tests of the write paths. Linking file_faults.cpp into a
// test executable puts its renames, removals and fsync in front of the C library's for
// the whole process (the product code and libstdc++'s std::filesystem alike); they fail
// only while a FileFaults is alive and one of its rules matches. A call relative to a
// folder's descriptor is matched and observed by its whole path. FileSizeLimit makes
// writes past a size fail for real (EFBIG), as on a full disk.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::testing {

// Exchange: renameat2 with RENAME_EXCHANGE, the atomic swap of two paths. Remove: unlink,
// unlinkat, rmdir and remove, of files and folders alike.
enum class FileCall { Rename, Exchange, Fsync, Remove };

// A file name pattern: "" matches any path, "name" a path whose last component is
// exactly that, "prefix*" one whose last component starts with the prefix.
struct FaultRule {
    FileCall call = FileCall::Rename;
    std::string from;  // rename and exchange: the source; fsync and remove: the entry
    std::string to;    // rename and exchange only: the target
    int error = EIO;
    int skip = 0;   // matching calls that succeed before the first failure
    int times = 1;  // failures, after which matching calls succeed again
};

class FileFaults {
public:
    explicit FileFaults(std::vector<FaultRule> rules);
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;
    ~FileFaults();
    // How many calls the rules have failed so far.
    [[nodiscard]] int failures() const;
};

// Called before every rename, removal and fsync of the process, on the calling thread,
// while it is set (the kill tests stop a process at exactly such a step). It must not
// rename, remove or flush files itself except through rename_unobserved. Set it before
// other threads start; an empty function removes it.
using FileCallObserver = std::function<void(FileCall call, std::string_view from, std::string_view to)>;
void set_file_call_observer(FileCallObserver observer);

// The C library's own rename, past the observer and the rules: for an observer that
// changes the files at exactly the observed step. The error number, or 0.
int rename_unobserved(const std::string& from, const std::string& to);

// Lowers this process's RLIMIT_FSIZE (with SIGXFSZ ignored, so the write answers EFBIG)
// and puts both back at the end of the scope. Under CTest every case is a process of
// its own, and the limit is lifted before the case checks anything.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit();
    void lift();

private:
    struct rlimit m_saved {};
    void (*m_saved_handler)(int) = nullptr;
    bool m_active = false;
};

// A fault: file-call rules, or a size limit (bytes) for every file written.
struct Fault {
    std::vector<FaultRule> rules;
    std::optional<rlim_t> size_limit;
};

// Runs the save with the fault in force and lifts it again before anything is checked.
template <class Save>
auto with_fault(const Fault& fault, Save save) {
    FileFaults faults(fault.rules);
    std::optional<FileSizeLimit> limit;
    if (fault.size_limit) limit.emplace(*fault.size_limit);
    auto result = save();
    if (limit) limit->lift();
    EXPECT_GT(faults.failures() + (fault.size_limit ? 1 : 0), 0) << "the fault was never reached";
    return result;
}

inline Fault disk_full(rlim_t bytes) {
    Fault fault;
    fault.size_limit = bytes;
    return fault;
}

inline Fault failing(std::vector<FaultRule> rules) {
    Fault fault;
    fault.rules = std::move(rules);
    return fault;
}

inline FaultRule rename_fails(std::string from, std::string to, int error = EIO) {
    FaultRule rule;
    rule.call = FileCall::Rename;
    rule.from = std::move(from);
    rule.to = std::move(to);
    rule.error = error;
    return rule;
}

// The exchange of the two paths fails; EINVAL is how a file system without it answers.
inline FaultRule exchange_fails(std::string from, std::string to, int error = EINVAL) {
    FaultRule rule = rename_fails(std::move(from), std::move(to), error);
    rule.call = FileCall::Exchange;
    return rule;
}

inline FaultRule remove_fails(std::string entry, int error = EACCES) {
    FaultRule rule;
    rule.call = FileCall::Remove;
    rule.from = std::move(entry);
    rule.error = error;
    return rule;
}

inline FaultRule fsync_fails(std::string file) {
    FaultRule rule;
    rule.call = FileCall::Fsync;
    rule.from = std::move(file);
    return rule;
}

}  // namespace webshell::testing
