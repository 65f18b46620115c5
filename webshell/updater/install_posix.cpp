// Linux: the installer is an executable file (ELF, or a script beginning with "#!").
// It is written into a new private directory and started, without waiting, with the
// program's own arguments; only once it runs does the shell clean up and exit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "webshell/child_environment.hpp"
#include "webshell/updater/installer.hpp"

namespace webshell::updater {
namespace {

constexpr std::string_view ARCH =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

std::string errno_text(int error) { return std::generic_category().message(error); }

// A new directory only this user can enter (mkdtemp makes it 0700).
Result<std::filesystem::path> make_private_dir(const Offer& offer) {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    std::string name = (temp / (temp_dir_prefix(offer) + "XXXXXX")).string();
    if (!mkdtemp(name.data())) return std::unexpected("cannot create `" + name + "`: " + errno_text(errno));
    return std::filesystem::path(name);
}

Result<void> write_executable(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected("cannot create `" + path.string() + "`: " + errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected("cannot write `" + path.string() + "`: " + errno_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected("cannot write `" + path.string() + "`: " + errno_text(errno));
    return {};
}

// Starts the installer in its own session with default signal handling, so that it
// outlives this process.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned{program.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const ChildEnvironment environment;
    const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environment.entries());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected("the installer could not be started: " + errno_text(rc));
    return {};
}

}  // namespace

Target this_target() { return Target{"linux", ARCH, "unknown"}; }

Result<void> install(App& app, const Offer& offer, std::span<const std::uint8_t> installer) {
    if (detect_installer_kind(installer) != InstallerKind::Executable) {
        return std::unexpected(std::string(INVALID_INSTALLER_FORMAT));
    }
    auto dir = make_private_dir(offer);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const auto path = *dir / installer_stem(offer);
    auto started = write_executable(path, installer);
    // Started before the clean-up: a start that fails leaves the pet as it was.
    if (started) started = start_detached(path, offer.config.launch_args);
    if (!started) {
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
        return started;
    }
    app.cleanup_before_exit();
    app.exit_now(0);
    std::unreachable();  // exit_now ends the process
}

}  // namespace webshell::updater
