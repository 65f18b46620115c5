// Programs started without waiting, on POSIX systems.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "webshell/child_environment.hpp"
#include "webshell/process.hpp"

namespace webshell {

namespace {

[[nodiscard]] std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

void reap_in_background(pid_t child) {
    try {
        std::thread([child] {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends,
        // which is harmless and better than blocking the main thread on it.
    }
}

}  // namespace

records::Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child starts with default signal handling, no blocked signals and none of
    // this process's descriptors beyond the standard three.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawnattr_init(&attributes); error != 0) return std::unexpected(system_error_text(error));
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
        posix_spawnattr_destroy(&attributes);
        return std::unexpected(system_error_text(error));
    }
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t child = 0;
    const ChildEnvironment environment;
    const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environment.entries());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(system_error_text(error));
    reap_in_background(child);
    return {};
}

}  // namespace webshell
