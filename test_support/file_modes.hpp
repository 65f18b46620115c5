// The permission bits of a file or folder, and a umask held for the length of a test,
// so that modes a test expects do not depend on the shell that started it. POSIX only.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace test_support {

// The permission bits (e.g. 0600), links not followed; 0 when there is nothing.
inline unsigned permission_bits(const std::filesystem::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) return 0;
    return static_cast<unsigned>(metadata.st_mode & 07777);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

}  // namespace test_support
