/*
 * Reads process facts from the text files under /proc and converts ticks and clock readings. An
 * unreadable file comes back as empty text, so a process that ends in the middle of a reading is
 * left out or counts as 0 KiB instead of raising an error. Each call reads afresh, and
 * process_tree works on a single listing.
 */
#include "bench/procfs.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace bench {
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// /proc/<pid>/stat: "pid (comm) state ppid ..." where comm may hold spaces and parentheses.
std::optional<ProcessInfo> read_stat(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The first opening and the last closing parenthesis enclose the name: "42 (a (b) c) S 1"
    // gives "a (b) c".
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    // The kernel cuts names at 15 characters; the program file's name is whole.
    const std::string argv0 = read_text("/proc/" + std::to_string(pid) + "/cmdline").c_str();
    // argv0 stops at the first NUL, so it holds the first argument alone. It is empty for kernel
    // threads and zombies, which keep the kernel's name.
    info.name =
        argv0.empty() ? stat.substr(open + 1, close - open - 1) : std::filesystem::path(argv0).filename().string();
    std::istringstream rest(stat.substr(close + 2));
    // Fields from the state on: state(3) ppid(4) ... utime(14) stime(15).
    std::vector<std::string> fields;
    // Field n of the file lands at index n - 3, so utime (14) is at 11 and stime (15) at 12; hence
    // the 13 fields needed.
    std::string field;
    while (fields.size() < 13 && rest >> field) fields.push_back(field);
    if (fields.size() < 13) return std::nullopt;
    info.state = fields[0].empty() ? '?' : fields[0][0];
    info.parent = static_cast<pid_t>(std::stol(fields[1]));
    info.cpu_ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    return info;
}

}  // namespace

std::optional<ProcessInfo> running_process(pid_t pid) {
    auto info = read_stat(pid);
    if (!info || info->state == 'Z' || info->state == 'X') return std::nullopt;
    return info;
}

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> list;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Keeps only names that are numbers throughout, which are the process folders.
        if (err != std::errc() || end != name.data() + name.size()) continue;
        if (auto info = read_stat(pid)) list.push_back(std::move(*info));
    }
    return list;
}

std::vector<ProcessInfo> process_tree(pid_t root) {
    const auto list = all_processes();
    std::multimap<pid_t, const ProcessInfo*> children;
    const ProcessInfo* top = nullptr;
    for (const auto& p : list) {
        children.emplace(p.parent, &p);
        if (p.pid == root) top = &p;
    }
    std::vector<ProcessInfo> tree;
    if (!top) return tree;
    tree.push_back(*top);
    // The tree grows while it is walked, adding children level by level. An index stays valid when
    // the vector reallocates, where an iterator would not.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i].pid);
        for (auto it = from; it != to; ++it) tree.push_back(*it->second);
    }
    return tree;
}

namespace {

std::uint64_t rollup_kib(pid_t pid, std::string_view field) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line)) {
        // The colon in the field keeps "Pss:" from matching "Pss_Anon:". stoull skips the padding
        // and stops at the unit, so "Pss:   1234 kB" gives 1234.
        if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    }
    return 0;
}

}  // namespace

std::uint64_t pss_kib(pid_t pid) { return rollup_kib(pid, "Pss:"); }

std::uint64_t anon_pss_kib(pid_t pid) { return rollup_kib(pid, "Pss_Anon:"); }

std::string command_line(pid_t pid) {
    std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

double cpu_ms(std::uint64_t ticks) {
    // At 100 ticks per second, 250 ticks are 2500 ms.
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the seconds cannot overflow a 32-bit type.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace bench
