/*
 * Puts this process's rename, remove and fsync calls behind a check that can make chosen ones
 * fail. The extern "C" definitions at the bottom each build full paths and hand a closure over the
 * C library's function to `intercepted`, which runs the observer, asks `fault_for` and only then
 * makes the real call. The rules and the failure count live in one mutex-guarded state, filled and
 * emptied by the FileFaults object. The observer sits outside that mutex, so it has to be set
 * before other threads start. FileSizeLimit is separate and works through the kernel's limit on
 * file size.
 */
#include "webshell/testing/file_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace webshell::testing {
namespace {

struct ArmedRule {
    FaultRule rule;
    int seen = 0;
};

// `failures` outlives the rules: disarming clears `rules` but leaves the count until the next
// arming sets it to 0.
struct State {
    std::mutex mutex;
    std::vector<ArmedRule> rules;
    int failures = 0;
    bool armed = false;
};

// Built on first use, so a file call made during static initialisation already finds it.
State& state() {
    static State s;
    return s;
}

FileCallObserver& observer() {
    static FileCallObserver o;
    return o;
}

void observe(FileCall call, std::string_view from, std::string_view to) {
    if (const auto& o = observer()) o(call, from, to);
}

// Compares the last path component only: "data*" matches "/srv/data.tmp" because `name` is
// "data.tmp", while "data" does not. A lone "*" leaves an empty prefix and so matches like "".
bool matches(std::string_view pattern, std::string_view path) {
    if (pattern.empty()) return true;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

// The error number the armed rules answer for this call, or 0 to let it through.
int fault_for(FileCall call, std::string_view from, std::string_view to) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.armed) return 0;
    for (auto& armed : s.rules) {
        const FaultRule& rule = armed.rule;
        // Only renames and exchanges have a second path, so `to` of a rule for another call is not
        // looked at.
        const bool has_target = call == FileCall::Rename || call == FileCall::Exchange;
        if (rule.call != call || !matches(rule.from, from) || (has_target && !matches(rule.to, to))) {
            continue;
        }
        // Counts matching calls per rule. With skip 1 and times 2, index 0 passes, 1 and 2 fail,
        // and 3 onwards passes. A call this rule lets through goes on to the later rules and is
        // counted there too, while a failed call returns here and stays unseen by them.
        const int index = armed.seen++;
        if (index >= rule.skip && index < rule.skip + rule.times) {
            ++s.failures;
            return rule.error;
        }
    }
    return 0;
}

std::string path_of_descriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    // readlink writes no terminating zero, so the length has to come from `n`. A descriptor that
    // can't be resolved gives an empty path.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The whole path of a name given relative to a folder's descriptor.
std::string path_at(int dir, const char* name) {
    if (dir == AT_FDCWD || name[0] == '/') return name;
    return path_of_descriptor(dir) + "/" + name;
}

template <class F>
F next_definition(const char* name) {
    // RTLD_NEXT searches the objects after this one, which skips the definitions below; a plain
    // lookup by name could find them again and recurse.
    void* found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) std::abort();
    return reinterpret_cast<F>(found);
}

using Rename = int (*)(const char*, const char*);

Rename real_rename() {
    static const Rename real = next_definition<Rename>("rename");
    return real;
}

// Observes the call, then answers the armed rules' error (-1 with errno set) or runs it.
template <class Call>
int intercepted(FileCall call, const std::string& from, const std::string& to, Call real) {
    // Runs with the state's mutex free, and before the rules are asked, so the observer also sees
    // calls that are about to fail.
    observe(call, from, to);
    if (const int error = fault_for(call, from, to); error != 0) {
        // Set after `fault_for` has returned, so nothing it does can overwrite the value the
        // caller reads.
        errno = error;
        return -1;
    }
    return real();
}

}  // namespace

FileFaults::FileFaults(std::vector<FaultRule> rules) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // One set of rules at a time. The throw leaves the earlier set armed, since the destructor of
    // a half-built object does not run.
    if (s.armed) throw std::logic_error("file faults are armed already");
    s.rules.clear();
    for (auto& rule : rules) s.rules.push_back({std::move(rule)});
    s.failures = 0;
    s.armed = true;
}

FileFaults::~FileFaults() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.armed = false;
    s.rules.clear();
}

int FileFaults::failures() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.failures;
}

void set_file_call_observer(FileCallObserver o) { observer() = std::move(o); }

int rename_unobserved(const std::string& from, const std::string& to) {
    return real_rename()(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0) throw std::runtime_error("getrlimit failed");
    // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = m_saved;
    // Only the soft limit changes; the hard limit stays, so `lift` can raise the soft one again
    // without privileges.
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    m_active = true;
}

FileSizeLimit::~FileSizeLimit() { lift(); }

void FileSizeLimit::lift() {
    // Lets the destructor follow an explicit `lift` without restoring twice.
    if (!m_active) return;
    m_active = false;
    // The limit goes back before the handler, so no write meets the low limit with the signal live
    // again.
    static_cast<void>(::setrlimit(RLIMIT_FSIZE, &m_saved));
    std::signal(SIGXFSZ, m_saved_handler);
}

}  // namespace webshell::testing

// The process's own renames, removals and fsync while this file is linked in.
using webshell::testing::FileCall;
using webshell::testing::intercepted;
using webshell::testing::next_definition;
using webshell::testing::path_at;

extern "C" int rename(const char* from, const char* to) noexcept {
    return intercepted(FileCall::Rename, from, to, [&] { return webshell::testing::real_rename()(from, to); });
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const Renameat real = next_definition<Renameat>("renameat");
    return intercepted(FileCall::Rename, path_at(from_dir, from), path_at(to_dir, to),
                       [&] { return real(from_dir, from, to_dir, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
    static const Renameat2 real = next_definition<Renameat2>("renameat2");
    // Other flags, such as RENAME_NOREPLACE, still count as a plain rename.
    const auto call = (flags & RENAME_EXCHANGE) != 0 ? FileCall::Exchange : FileCall::Rename;
    return intercepted(call, path_at(from_dir, from), path_at(to_dir, to),
                       [&] { return real(from_dir, from, to_dir, to, flags); });
}

extern "C" int unlink(const char* path) noexcept {
    using Unlink = int (*)(const char*);
    static const Unlink real = next_definition<Unlink>("unlink");
    return intercepted(FileCall::Remove, path, {}, [&] { return real(path); });
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
    using Unlinkat = int (*)(int, const char*, int);
    static const Unlinkat real = next_definition<Unlinkat>("unlinkat");
    return intercepted(FileCall::Remove, path_at(dir, path), {}, [&] { return real(dir, path, flags); });
}

extern "C" int rmdir(const char* path) noexcept {
    using Rmdir = int (*)(const char*);
    static const Rmdir real = next_definition<Rmdir>("rmdir");
    return intercepted(FileCall::Remove, path, {}, [&] { return real(path); });
}

// std::filesystem removes through the C library's remove, which calls unlink and rmdir
// inside the library where no interposition reaches.
extern "C" int remove(const char* path) noexcept {
    using Remove = int (*)(const char*);
    static const Remove real = next_definition<Remove>("remove");
    return intercepted(FileCall::Remove, path, {}, [&] { return real(path); });
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = next_definition<Fsync>("fsync");
    return intercepted(FileCall::Fsync, webshell::testing::path_of_descriptor(fd), {}, [&] { return real(fd); });
}
