/*
 * Stands in for the process's rename, renameat2 and fsync, so that tests can watch these calls and
 * make chosen ones fail. Each wrapper first tells the observer, then asks the armed rules for an
 * error number, and goes on to the real function only when it gets 0. The rules sit in one
 * process-wide state behind a mutex, armed while a FileFaults object lives. Separately,
 * FileSizeLimit lowers the process's file size limit, so that real writes fail.
 */
#include "store/testing/file_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace store::testing {
namespace {

struct ArmedRule {
    FaultRule rule;
    int seen = 0;
};

struct State {
    std::mutex mutex;
    std::vector<ArmedRule> rules;
    int failures = 0;
    bool armed = false;
};

// Created on first use, so a wrapper called during start-up does not depend on the order in which
// static objects are set up.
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
        if (rule.call != call || !matches(rule.from, from) || (call != FileCall::Fsync && !matches(rule.to, to))) {
            continue;
        }
        // Counts only the calls this rule matches. With skip 1 and times 2, the first match
        // passes, the second and third fail, and later ones pass. Outside that window the loop
        // goes on, so a later rule may still answer.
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
    // readlink adds no terminating zero, so the length has to come from its result. On failure the
    // path is empty and a rule that names a file does not match.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <class F>
F next_definition(const char* name) {
    // RTLD_NEXT searches after this object for the real function; calling it by name would come
    // straight back to the wrapper.
    void* found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) std::abort();
    return reinterpret_cast<F>(found);
}

}  // namespace

FileFaults::FileFaults(std::vector<FaultRule> rules) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Two sets of rules would share one state. A constructor that throws gets no destructor call,
    // so the first set stays armed.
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

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0) throw std::runtime_error("getrlimit failed");
    // By default SIGXFSZ ends the process. Ignored, it lets a write past the limit fail with an
    // error the caller can handle.
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = m_saved;
    // Only the soft limit goes down, because without privileges a lowered hard limit could not be
    // raised again.
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    m_active = true;
}

FileSizeLimit::~FileSizeLimit() { lift(); }

void FileSizeLimit::lift() {
    // Lets a test lift the limit early; the destructor's call then does nothing. The limit goes
    // back before the signal handler, so no write meets the old handler under the low limit.
    if (!m_active) return;
    m_active = false;
    static_cast<void>(::setrlimit(RLIMIT_FSIZE, &m_saved));
    std::signal(SIGXFSZ, m_saved_handler);
}

}  // namespace store::testing

// The process's own rename and fsync while this file is linked in.
extern "C" int rename(const char* from, const char* to) noexcept {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = store::testing::next_definition<Rename>("rename");
    store::testing::observe(store::testing::FileCall::Rename, from, to);
    if (const int error = store::testing::fault_for(store::testing::FileCall::Rename, from, to); error != 0) {
        // Fails the way the C library does, with errno set and -1 returned, and leaves the files
        // untouched.
        errno = error;
        return -1;
    }
    return real(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
    static const Renameat2 real = store::testing::next_definition<Renameat2>("renameat2");
    // A swap of two files has its own kind, so a rule for plain renames does not catch it.
    const auto call =
        (flags & RENAME_EXCHANGE) != 0 ? store::testing::FileCall::Exchange : store::testing::FileCall::Rename;
    store::testing::observe(call, from, to);
    if (const int error = store::testing::fault_for(call, from, to); error != 0) {
        errno = error;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = store::testing::next_definition<Fsync>("fsync");
    // fsync receives only a descriptor, so its path is looked up for the rules to match by name.
    const std::string path = store::testing::path_of_descriptor(fd);
    store::testing::observe(store::testing::FileCall::Fsync, path, {});
    if (const int error = store::testing::fault_for(store::testing::FileCall::Fsync, path, {}); error != 0) {
        errno = error;
        return -1;
    }
    return real(fd);
}
