// Windows form of the file helpers and of ScopedFile: Win32 handles, FlushFileBuffers
// before a rename, MoveFileExW to replace a target.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "webshell/files.hpp"
#include "webshell/scoped_file.hpp"
#include "webshell/win32/text.hpp"

namespace webshell {

namespace fs = std::filesystem;
using webshell::win32::error_text;

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) CloseHandle(m_handle);
    }
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    // Holds `handle` in place of the one held so far, which is closed.
    void reset(HANDLE handle) {
        if (valid()) CloseHandle(m_handle);
        m_handle = handle;
    }
    [[nodiscard]] bool close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// Reading and writing share the file with other readers and with renames, as a
// POSIX descriptor would.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most bytes one ReadFile or WriteFile call is given, as it counts them in a DWORD.
constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

// A file's size as the system gives it, in two halves.
[[nodiscard]] std::uint64_t size_of(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

[[nodiscard]] FileHandle open_for_reading(const fs::path& file, DWORD flags) {
    return FileHandle(CreateFileW(file.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | flags, nullptr));
}

// Writes all the bytes, flushes them and closes the handle; 0 or the failing step's error.
[[nodiscard]] DWORD write_all_flushed(FileHandle& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_CALL_BYTES));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return GetLastError();
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get()) || !file.close()) return GetLastError();
    return ERROR_SUCCESS;
}

[[nodiscard]] fs::path temporary_sibling(const fs::path& path) {
    static std::atomic<unsigned long> counter{0};
    fs::path name = path.filename();
    name += "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    return path.parent_path() / (L"." + name.wstring());
}

[[nodiscard]] records::Result<std::string> read_rest(HANDLE file, std::string bytes, std::size_t limit) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return std::unexpected(error_text(GetLastError()));
        if (got == 0) return bytes;
        if (bytes.size() + got > limit) return std::unexpected(system_error_text(EFBIG));
        bytes.append(buffer, got);
    }
}

}  // namespace

records::Result<std::string> read_whole_file(const fs::path& file) {
    FileHandle handle = open_for_reading(file, 0);
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    return read_rest(handle.get(), {}, SIZE_MAX);
}

records::Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    // A reparse point (a link) is opened itself, not followed, and then refused.
    FileHandle handle = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(error_text(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(system_error_text(EISDIR));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(system_error_text(EINVAL));
    const std::uint64_t size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
    if (size > limit) return std::unexpected(system_error_text(EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    return read_rest(handle.get(), std::move(bytes), limit);
}

records::Result<void> write_flushed(const fs::path& file, std::string_view bytes) {
    FileHandle handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    if (const DWORD error = write_all_flushed(handle, bytes); error != ERROR_SUCCESS) {
        return std::unexpected(error_text(error));
    }
    return {};
}

records::Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
    const fs::path temporary = temporary_sibling(path);
    FileHandle handle(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    DWORD error = write_all_flushed(handle, bytes);
    if (error == ERROR_SUCCESS) error = rename_replacing(temporary, path).value();
    if (error == ERROR_SUCCESS) return {};
    DeleteFileW(temporary.c_str());
    return std::unexpected(error_text(error));
}

// Windows has no handle on a directory's entries to flush: MoveFileExW with
// MOVEFILE_WRITE_THROUGH has made the rename durable already.
void flush_directory(const fs::path&) {}

// Windows has no mode bits: a folder under the user's profile inherits its owner-only
// access list.
std::error_code create_private_directories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    return error;
}

bool file_exists(const fs::path& file) {
    // Opening with no access follows links (GetFileAttributesW would describe the link
    // itself) and works for folders too with backup semantics.
    FileHandle handle(
        CreateFileW(file.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle.valid();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    return {};
}

std::error_code remove_file(const fs::path& file) {
    // DeleteFileW refuses a directory, as unlink does.
    if (!DeleteFileW(file.c_str())) return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return {};
}

bool FileNameOrder::operator()(std::string_view a, std::string_view b) const {
    // What NTFS compares: the names' UTF-16 code units, each mapped to upper case.
    const std::wstring first = webshell::win32::widen(a);
    const std::wstring second = webshell::win32::widen(b);
    return CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                static_cast<int>(second.size()), TRUE) == CSTR_LESS_THAN;
}

namespace {

[[nodiscard]] std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

[[nodiscard]] std::error_code generic_error(int error_number) {
    return std::error_code(error_number, std::generic_category());
}

[[nodiscard]] fs::path joined(const fs::path& dir, std::string_view name) { return dir / webshell::win32::widen(name); }

// The attributes of the entry itself (GetFileAttributesW follows no reparse point). A
// missing entry is ENOENT, as callers on both platforms tell absence apart by it.
[[nodiscard]] std::expected<DWORD, std::error_code> attributes_of(const fs::path& entry) {
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::unexpected(generic_error(ENOENT));
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

[[nodiscard]] bool is_plain_file(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Removes the entry with everything in it; a reparse point is removed itself.
[[nodiscard]] std::error_code remove_entry_tree(const fs::path& entry) {
    const auto attributes = attributes_of(entry);
    if (!attributes) return attributes.error();
    const bool folder = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((entry / L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return last_error();
        std::error_code error;
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            error = remove_entry_tree(entry / found.cFileName);
        } while (!error && FindNextFileW(search, &found));
        if (!error && GetLastError() != ERROR_NO_MORE_FILES) error = last_error();
        FindClose(search);
        if (error) return error;
    }
    const BOOL removed = folder ? RemoveDirectoryW(entry.c_str()) : DeleteFileW(entry.c_str());
    return removed ? std::error_code() : last_error();
}

}  // namespace

struct Directory::impl {
    impl(fs::path where, HANDLE held) : path(std::move(where)), handle(held) {}
    fs::path path;
    FileHandle handle;
};

Directory::Directory(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::expected<Directory, std::error_code> Directory::open(const fs::path& dir) {
    HANDLE handle = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    auto state = std::make_unique<impl>(dir, handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(generic_error(ENOTDIR));
    return Directory(std::move(state));
}

// Windows has no atomic exchange of two folders; the caller renames instead.
bool Directory::can_exchange() { return false; }

std::expected<Directory, std::error_code> Directory::open_directory(std::string_view name) const {
    const fs::path dir = joined(m_impl->path, name);
    // No delete sharing: while this handle is open nobody renames or removes the folder
    // (and NTFS renames no folder above it), so its path keeps leading to it. DELETE
    // access lets move() rename it through this very handle.
    HANDLE handle = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    auto state = std::make_unique<impl>(dir, handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(generic_error(ENOTDIR));
    }
    return Directory(std::move(state));
}

std::error_code Directory::create_directory(std::string_view name) const {
    if (CreateDirectoryW(joined(m_impl->path, name).c_str(), nullptr)) return {};
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
    return last_error();
}

std::expected<std::vector<std::string>, Directory::ListError> Directory::names() const {
    std::vector<std::string> names;
    // The listing of the held folder itself, through its handle.
    alignas(8) unsigned char buffer[64 * 1024];
    for (FILE_INFO_BY_HANDLE_CLASS step = FileIdBothDirectoryRestartInfo;; step = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(m_impl->handle.get(), step, buffer, sizeof buffer)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return names;
            const ListStep where = step == FileIdBothDirectoryRestartInfo ? ListStep::Open : ListStep::Read;
            return std::unexpected(ListError{where, std::error_code(static_cast<int>(error), std::system_category())});
        }
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(webshell::win32::narrow(name));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

std::expected<EntryKind, std::error_code> Directory::kind_of(std::string_view name) const {
    const auto attributes = attributes_of(joined(m_impl->path, name));
    if (!attributes) return std::unexpected(attributes.error());
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    return EntryKind::File;
}

std::expected<std::uint64_t, std::error_code> Directory::file_size(std::string_view name) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(joined(m_impl->path, name).c_str(), GetFileExInfoStandard, &data)) {
        return std::unexpected(last_error());
    }
    if (!is_plain_file(data.dwFileAttributes)) return std::unexpected(generic_error(EINVAL));
    return size_of(data.nFileSizeHigh, data.nFileSizeLow);
}

records::Result<std::string> Directory::read_regular_file(std::string_view name, std::size_t limit) const {
    return webshell::read_regular_file(joined(m_impl->path, name), limit);
}

records::Result<void> Directory::write_file_replacing(std::string_view name, std::string_view bytes) const {
    return webshell::write_file_replacing(joined(m_impl->path, name), bytes);
}

std::error_code Directory::link_file_from(const Directory& from, std::string_view name) const {
    const fs::path source = joined(from.m_impl->path, name);
    const fs::path target = joined(m_impl->path, name);
    const auto attributes = attributes_of(source);
    if (!attributes) return attributes.error();
    if (!is_plain_file(*attributes)) return generic_error(EINVAL);
    if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return {};
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        // Where the volume has no hard links (FAT): a copy, which never replaces a file either.
        if (CopyFileW(source.c_str(), target.c_str(), TRUE)) {
            FileHandle copy(CreateFileW(target.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (copy.valid() && FlushFileBuffers(copy.get())) return {};
            error = GetLastError();
            DeleteFileW(target.c_str());
            return std::error_code(static_cast<int>(error), std::system_category());
        }
        error = GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return std::error_code(static_cast<int>(error), std::system_category());
}

std::error_code Directory::remove_file(std::string_view name) const {
    const fs::path entry = joined(m_impl->path, name);
    const auto attributes = attributes_of(entry);
    if (!attributes) return attributes.error();
    // A link to a folder is a folder entry of its own; a real folder is refused.
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return generic_error(EISDIR);
        return RemoveDirectoryW(entry.c_str()) ? std::error_code() : last_error();
    }
    return DeleteFileW(entry.c_str()) ? std::error_code() : last_error();
}

std::error_code Directory::remove_tree(std::string_view name) const {
    return remove_entry_tree(joined(m_impl->path, name));
}

std::error_code Directory::rename(std::string_view from, std::string_view to) const {
    if (!MoveFileExW(joined(m_impl->path, from).c_str(), joined(m_impl->path, to).c_str(), 0)) return last_error();
    return {};
}

std::error_code Directory::move(std::string_view, const Directory& opened, std::string_view to) const {
    // Renamed through its own handle: whatever its name leads to, the folder opened moves.
    const std::wstring target = joined(m_impl->path, to).wstring();
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<unsigned char> storage(size, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), info->FileNameLength);
    if (!SetFileInformationByHandle(opened.m_impl->handle.get(), FileRenameInfo, info, static_cast<DWORD>(size))) {
        return last_error();
    }
    opened.m_impl->path = joined(m_impl->path, to);
    return {};
}

std::error_code Directory::exchange(std::string_view, const Directory&, std::string_view) const {
    return std::make_error_code(std::errc::not_supported);
}

void Directory::flush() const {}

// ScopedFile: a handle that may read only the attributes holds what the path resolves to
// (a reparse point as the file itself refused where links are), the handle's own final
// path is what is judged, and the read reopens that same handle.

struct ScopedFile::impl {
    FileHandle handle{INVALID_HANDLE_VALUE};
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
    const FileHandle handle(
        CreateFileW(folder.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::nullopt;
    return final_path(handle.get());
}

std::expected<ScopedFile, FileScopeError> ScopedFile::resolve(const fs::path& file, FinalLink link) {
    std::unique_ptr<impl, Closer> state(new impl);
    // Attributes only, so a file this user may not read is held too; backup semantics
    // hold a folder.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (link == FinalLink::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    state->handle.reset(
        CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!state->handle.valid()) return unresolved(reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(state->handle.get(), &info)) return unresolved(reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(FileScopeError{FileRefusal::Link, "a link"});
    }
    auto path = final_path(state->handle.get());
    if (!path) return unresolved(reason(GetLastError()));
    return ScopedFile(std::move(state), std::move(*path));
}

records::Result<void> ScopedFile::open_for_reading() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(m_impl->handle.get(), &info)) return std::unexpected(reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(system_error_text(EISDIR));
    // Opened again through the handle, not by name, so it is the file held.
    const HANDLE readable = ReOpenFile(m_impl->handle.get(), GENERIC_READ, SHARE_ALL, 0);
    if (readable == INVALID_HANDLE_VALUE) return std::unexpected(reason(GetLastError()));
    m_impl->handle.reset(readable);
    m_size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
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
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, MAX_CALL_BYTES));
        DWORD got = 0;
        if (!ReadFile(m_impl->handle.get(), bytes.data() + done, chunk, &got, &at))
            return std::unexpected(reason(GetLastError()));
        if (got == 0) return std::unexpected(reason(ERROR_HANDLE_EOF));
        done += got;
    }
    return bytes;
}

void ScopedFile::Closer::operator()(impl* handle) const { delete handle; }

}  // namespace webshell
