// What /proc tells about processes, so tests can find and end only those they started
// themselves, by id. Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A file of /proc whole, empty when it cannot be read: a process may end between the
// open and the read, which the stream's buffer reports by throwing.
inline std::string read_proc_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return {std::istreambuf_iterator<char>(in), {}};
    } catch (const std::exception&) {
        return {};
    }
}

// The processes whose parent is `parent`, from /proc.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_proc_file(entry.path() / "stat");
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// The process's arguments joined by NUL, as /proc keeps them; empty once it is gone.
inline std::string command_line(pid_t pid) { return read_proc_file("/proc/" + std::to_string(pid) + "/cmdline"); }

// NAME -> value of an environment block: NAME=value entries, each ending in a NUL.
inline std::map<std::string, std::string> environment_variables(std::string_view block) {
    std::map<std::string, std::string> variables;
    while (!block.empty()) {
        const std::string_view entry = block.substr(0, block.find('\0'));
        block.remove_prefix(std::min(block.size(), entry.size() + 1));
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    return variables;
}

// The environment the process was started with (what it set itself later is not in
// /proc); empty once it is gone.
inline std::map<std::string, std::string> start_environment(pid_t pid) {
    return environment_variables(read_proc_file("/proc/" + std::to_string(pid) + "/environ"));
}

}  // namespace test_support
