// Child processes on POSIX systems: posix_spawn with both output streams on pipes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "capture/detail/child_process.hpp"
#include "webshell/child_environment.hpp"

namespace capture::detail {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }

// Closes a descriptor once, when its owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int* out() { return &m_fd; }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

[[nodiscard]] records::Result<void> make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_text(errno));
    *pipe.read_end.out() = fds[0];
    *pipe.write_end.out() = fds[1];
    return {};
}

// Reads both streams at once until both end, so a child that fills one pipe while we
// wait on the other cannot block forever.
[[nodiscard]] records::Result<void> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    std::array<char, 65536> buffer{};
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_text(errno));
        }
        const std::array<std::pair<Fd*, std::string*>, 2> streams{{{&out_fd, &out}, {&err_fd, &err}}};
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                streams[i].first->reset();
            }
        }
    }
    return {};
}

[[nodiscard]] records::Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention, so a killed worker reads as a failed one.
    return 128 + WTERMSIG(status);
}

}  // namespace

records::Result<ChildOutcome> run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    Pipe out_pipe;
    Pipe err_pipe;
    if (auto r = make_pipe(out_pipe); !r) return std::unexpected(std::move(r.error()));
    if (auto r = make_pipe(err_pipe); !r) return std::unexpected(std::move(r.error()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end.get(), STDERR_FILENO);
    // Descriptors the program opened without close-on-exec stay with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const webshell::ChildEnvironment environment;
    const int spawned =
        ::posix_spawnp(&pid, words.front().c_str(), &actions, nullptr, argv.data(), environment.entries());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(os_text(spawned));

    out_pipe.write_end.reset();
    err_pipe.write_end.reset();
    ChildOutcome outcome;
    const auto drained = drain(out_pipe.read_end, err_pipe.read_end, outcome.standard_output, outcome.standard_error);
    // Reap the child even when reading failed, so no zombie stays behind; closed pipes
    // make a child still writing end instead of blocking.
    out_pipe.read_end.reset();
    err_pipe.read_end.reset();
    auto code = wait_for(pid);
    if (!drained) return std::unexpected(drained.error());
    if (!code) return std::unexpected(std::move(code.error()));
    outcome.exit_code = *code;
    return outcome;
}

}  // namespace capture::detail
