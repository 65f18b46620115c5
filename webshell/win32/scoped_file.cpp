// The Windows form of ScopedFile: a handle that may read only the attributes holds what
// the path resolves to (a reparse point as the file itself refused where links are), the
// handle's own final path is what is judged, and the read reopens that same handle.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "webshell/scoped_file.hpp"

namespace webshell {
namespace fs = std::filesystem;

struct ScopedFile::impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~impl() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

namespace {

std::string reason(DWORD error) { return std::error_code(static_cast<int>(error), std::system_category()).message(); }

std::unexpected<FileScopeError> unresolved(std::string text) {
    return std::unexpected(FileScopeError{FileRefusal::Unresolved, std::move(text)});
}

// "\\?\C:\..." and "\\?\UNC\server\..." as the plain forms std::filesystem::canonical gives.
fs::path plain_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return fs::path(path.substr(4));
    return fs::path(path);
}

// The handle's own path, in the plain form.
std::optional<fs::path> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return plain_form(std::move(path));
        }
        path.resize(n);
    }
}

}  // namespace

std::optional<fs::path> resolved_folder(const fs::path& folder) {
    // Backup semantics open a folder; links and junctions on the way are followed.
    const HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    auto path = final_path(handle);
    CloseHandle(handle);
    return path;
}

std::expected<ScopedFile, FileScopeError> ScopedFile::resolve(const fs::path& file, FinalLink link) {
    std::unique_ptr<impl, Closer> state(new impl);
    // Attributes only, so a file this user may not read is held too; backup semantics
    // hold a folder.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (link == FinalLink::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    state->handle =
        CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, flags, nullptr);
    if (state->handle == INVALID_HANDLE_VALUE) return unresolved(reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(state->handle, &info)) return unresolved(reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(FileScopeError{FileRefusal::Link, "a link"});
    }
    auto path = final_path(state->handle);
    if (!path) return unresolved(reason(GetLastError()));
    return ScopedFile(std::move(state), std::move(*path));
}

records::Result<void> ScopedFile::open_for_reading() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(m_impl->handle, &info)) return std::unexpected(reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::unexpected(std::error_code(EISDIR, std::generic_category()).message());
    }
    // Opened again through the handle, not by name, so it is the file held.
    const HANDLE readable =
        ReOpenFile(m_impl->handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (readable == INVALID_HANDLE_VALUE) return std::unexpected(reason(GetLastError()));
    CloseHandle(m_impl->handle);
    m_impl->handle = readable;
    m_size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return {};
}

records::Result<std::string> ScopedFile::read(std::uint64_t offset, std::uint64_t length) const {
    if (!m_size) std::abort();  // open_for_reading comes first
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(m_impl->handle, bytes.data() + done, chunk, &got, &at))
            return std::unexpected(reason(GetLastError()));
        if (got == 0) return std::unexpected(reason(ERROR_HANDLE_EOF));
        done += got;
    }
    return bytes;
}

void ScopedFile::Closer::operator()(impl* handle) const { delete handle; }

}  // namespace webshell
