#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "petpacks/detail/install_mutex.hpp"
#include "petpacks/detail/pack_files.hpp"
#include "petpacks/detail/progress.hpp"
#include "petpacks/petpacks.hpp"
#include "records/text.hpp"
#include "store/files.hpp"
#include "store/store.hpp"
#include "store/todo_rules.hpp"
#include "webshell/invoke.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PETS_DIR = "pets";
constexpr std::string_view MANIFEST_FILE = "manifest.json";
// A manifest is small; a larger file in a version directory is not this system's.
constexpr std::size_t MAX_MANIFEST_BYTES = 4 * 1024 * 1024;

std::string error_text(const std::error_code& error) { return error.message(); }

bool is_link(const fs::path& path) {
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

// A real directory, not a link to one.
bool is_plain_directory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

constexpr std::string_view CANNOT_CREATE_PET_DIR = "无法创建桌宠资源目录";

// The pets root and the pet directory, created when missing. Both are the user's own
// folders: a link in their place (data moved to another disk) is followed.
records::Result<void> create_pet_dir(const fs::path& pet_dir) {
    if (auto error = store::create_private_directories(pet_dir)) {
        return std::unexpected(records::with_cause(CANNOT_CREATE_PET_DIR, error_text(error)));
    }
    return {};
}

std::set<std::string, std::less<>> listed_names(const std::vector<records::ClaimFile>& files) {
    std::set<std::string, std::less<>> names;
    for (const auto& file : files) names.insert(file.path);
    return names;
}

constexpr std::string_view CANNOT_CREATE_STAGING = "无法创建资源临时目录";
constexpr std::string_view CANNOT_LIST_STAGING = "无法检查资源临时目录";
constexpr std::string_view CANNOT_READ_STAGED_ENTRY = "无法检查临时资源";
constexpr std::string_view CANNOT_CLEAN_STAGING = "无法清理旧临时资源";

// Creates the staging directory and removes every entry that is not a regular file
// named in the download list (stray files, directories, links, an old manifest.json
// and half-written temporary files alike).
records::Result<void> prepare_resource_temp_dir(const fs::path& staging_dir, const records::ClaimPayload& payload) {
    std::error_code error;
    if (is_link(staging_dir)) {
        // Only the link goes; what it points at is left alone.
        fs::remove(staging_dir, error);
        if (error) return std::unexpected(records::with_cause(CANNOT_CREATE_STAGING, error_text(error)));
    }
    error = store::create_private_directories(staging_dir);
    if (error) return std::unexpected(records::with_cause(CANNOT_CREATE_STAGING, error_text(error)));

    const auto names = listed_names(payload.files);
    fs::directory_iterator entries(staging_dir, error);
    if (error) return std::unexpected(records::with_cause(CANNOT_LIST_STAGING, error_text(error)));
    std::vector<fs::path> unwanted;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status(error);
        if (error) return std::unexpected(records::with_cause(CANNOT_READ_STAGED_ENTRY, error_text(error)));
        const bool keep = records::is_valid_utf8(name) && names.contains(name) && fs::is_regular_file(status);
        if (!keep) unwanted.push_back(entry.path());
    }
    if (error) return std::unexpected(records::with_cause(CANNOT_READ_STAGED_ENTRY, error_text(error)));
    for (const auto& path : unwanted) {
        // remove_all takes a link away as one entry, never what it leads to.
        fs::remove_all(path, error);
        if (error) return std::unexpected(records::with_cause(CANNOT_CLEAN_STAGING, error_text(error)));
    }
    return {};
}

// The entries of the download list that are not yet present and verified.
std::vector<records::ClaimFile> files_still_missing(const std::vector<records::ClaimFile>& files,
                                                    const fs::path& staging_dir) {
    std::vector<records::ClaimFile> missing;
    for (const auto& file : files) {
        if (!verify_resource_file(staging_dir, file)) missing.push_back(file);
    }
    return missing;
}

// The size of the listed files kept verified in the staging directory.
std::uint64_t staged_bytes(const fs::path& staging_dir, const std::vector<records::ClaimFile>& files,
                           const std::vector<records::ClaimFile>& missing) {
    const auto absent = listed_names(missing);
    std::uint64_t bytes = 0;
    for (const auto& file : files) {
        if (absent.contains(file.path)) continue;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(staging_dir / file.path, error);
        if (!error) bytes += size;
    }
    return bytes;
}

constexpr std::string_view CANNOT_SAVE_MANIFEST = "无法保存资源清单";

// manifest.json as the system's JSON files are written: pretty, keys in byte order.
records::Result<void> write_manifest(const fs::path& staging_dir, const nlohmann::json& manifest) {
    auto written = store::write_file_replacing(staging_dir / MANIFEST_FILE, records::write_json_pretty(manifest));
    if (!written) return std::unexpected(records::with_cause(CANNOT_SAVE_MANIFEST, written.error()));
    return {};
}

constexpr std::string_view CANNOT_UPDATE_OLD_PACK = "无法更新旧版桌宠资源";

records::Result<void> legacy_pack_update_error(const std::error_code& move_aside) {
    if (!move_aside) return {};
    return std::unexpected(records::with_cause(CANNOT_UPDATE_OLD_PACK, error_text(move_aside)));
}

constexpr std::string_view CANNOT_PUBLISH = "无法发布桌宠资源";

// The pack files of the version directory that the new pack does not list go along
// into the staging directory before the swap: the record stored before this claim
// may name them, and it stays the one in force until the claim records the new pack
// (drop_replaced_files removes them then). Hard links where the file system has them.
records::Result<void> carry_replaced_files(const fs::path& version_dir, const fs::path& staging_dir,
                                           const std::set<std::string, std::less<>>& listed) {
    std::error_code error;
    if (!fs::is_directory(fs::status(version_dir, error))) return {};
    fs::directory_iterator entries(version_dir, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const fs::path& old_file = entries->path();
        const std::string name = old_file.filename().string();
        if (!detail::is_pack_file_name(name) || listed.contains(name)) continue;
        if (!fs::is_regular_file(entries->symlink_status(error)) || error) continue;
        fs::create_hard_link(old_file, staging_dir / name, error);
        if (error) fs::copy_file(old_file, staging_dir / name, fs::copy_options::overwrite_existing, error);
    }
    if (error) return std::unexpected(records::with_cause(CANNOT_PUBLISH, error_text(error)));
    return {};
}

// Makes the staging directory the version directory. An existing one is swapped with it
// in one step where the file system can, so the version directory is never missing;
// elsewhere it is moved to the backup first and put back when the second rename fails
// (or, when the program is stopped between the two, by restore_version_dir later).
records::Result<void> publish(const fs::path& staging_dir, const fs::path& version_dir, const fs::path& backup_dir,
                              const records::ClaimPayload& payload) {
    std::error_code error;
    // symlink_status: a link in the version directory's place is moved aside like a
    // directory (and then removed as a link), not followed.
    const fs::file_status existing = fs::symlink_status(version_dir, error);
    if (error || !fs::exists(existing)) {
        fs::rename(staging_dir, version_dir, error);
        if (error) return std::unexpected(records::with_cause(CANNOT_PUBLISH, error_text(error)));
        return {};
    }
    if (auto carried = carry_replaced_files(version_dir, staging_dir, listed_names(payload.files)); !carried) {
        return carried;
    }
    const std::error_code exchanged = store::exchange_paths(staging_dir, version_dir);
    if (!exchanged) {
        // The old pack now lies where the staging directory was; a removal cut short
        // leaves files that the next install's staging preparation sorts out.
        std::error_code ignored;
        fs::remove_all(staging_dir, ignored);
        return {};
    }
    if (exchanged != std::errc::not_supported) {
        return std::unexpected(records::with_cause(CANNOT_PUBLISH, error_text(exchanged)));
    }
    fs::rename(version_dir, backup_dir, error);
    if (auto moved = legacy_pack_update_error(error); !moved) return moved;
    fs::rename(staging_dir, version_dir, error);
    if (error) {
        std::error_code ignored;
        fs::rename(backup_dir, version_dir, ignored);
        return std::unexpected(records::with_cause(CANNOT_PUBLISH, error_text(error)));
    }
    std::error_code ignored;
    fs::remove_all(backup_dir, ignored);
    return {};
}

// A publish without the swap moves the version directory aside under this name and the
// install's clock reading in nanoseconds, before it renames the staging directory in.
std::string backup_name_prefix(std::string_view version) { return "." + std::string(version) + ".previous-"; }

// The nanoseconds a backup's name carries, or nothing for a name this system does not give.
std::optional<std::string_view> backup_time(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    return digits;
}

// Decimal texts without leading zeros, which may exceed 64 bits: the longer is the later.
bool is_later(std::string_view time, std::string_view than) {
    return time.size() != than.size() ? time.size() > than.size() : time > than;
}

// A publish without the swap that was cut short between its two renames leaves no
// version directory and the old pack whole in its backup: the newest backup is put
// back with one rename. Older backups stay, and an entry in a backup's name that is
// not a directory of its own (a link among them) is neither followed nor moved. Best
// effort: when the folder cannot be read or the rename fails, everything stays put.
void restore_version_dir(const fs::path& version_dir) {
    std::error_code error;
    if (fs::symlink_status(version_dir, error).type() != fs::file_type::not_found) return;
    const std::string prefix = backup_name_prefix(version_dir.filename().string());
    std::optional<fs::path> newest;
    std::string newest_time;
    fs::directory_iterator entries(version_dir.parent_path(), error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        // The name outlives the view of its digits.
        const std::string name = entries->path().filename().string();
        const auto time = backup_time(name, prefix);
        if (!time || (newest && !is_later(*time, newest_time))) continue;
        if (!is_plain_directory(entries->path())) continue;
        newest = entries->path();
        newest_time = *time;
    }
    // A listing cut short may have missed the newest backup.
    if (error || !newest) return;
    fs::rename(*newest, version_dir, error);
    if (!error) store::flush_directory(version_dir.parent_path());
}

// The version directory that the record's files lie in, when it is one of this data
// directory's pets folder; nothing for a record that names any other place.
std::optional<fs::path> recorded_version_dir(const fs::path& data_dir, const records::LocalPet& pet) {
    if (!pet.manifest_path) return std::nullopt;
    const fs::path version_dir = fs::path(*pet.manifest_path).parent_path();
    if (!detail::passes_folder_key_rule(pet.pet_key) ||
        !detail::passes_folder_key_rule(version_dir.filename().string()) ||
        version_dir.parent_path() != data_dir / PETS_DIR / pet.pet_key) {
        return std::nullopt;
    }
    return version_dir;
}

}  // namespace

void restore_recorded_pack(webshell::App& app, const records::LocalPet& pet) {
    // A claim installing now may be between its own two renames; its publish decides
    // what the version directory becomes. The caller never waits for a claim.
    std::unique_lock installing(detail::install_mutex(), std::try_to_lock);
    if (!installing) return;
    auto data_dir = store::application_data_dir(app);
    if (!data_dir) return;
    if (const auto version_dir = recorded_version_dir(*data_dir, pet)) restore_version_dir(*version_dir);
}

bool local_pet_is_current(const fs::path& version_dir, const records::ClaimPayload& payload) {
    if (!is_plain_directory(version_dir)) return false;
    auto stored = store::read_regular_file(version_dir / MANIFEST_FILE, MAX_MANIFEST_BYTES);
    if (!stored) return false;
    auto manifest = records::parse_json_strict(*stored);
    if (!manifest || !records::same_json(*manifest, payload.manifest)) return false;
    for (const auto& file : payload.files) {
        if (!verify_resource_file(version_dir, file)) return false;
    }
    return true;
}

void drop_replaced_files(const fs::path& version_dir, const std::vector<records::ClaimFile>& files) {
    const auto listed = listed_names(files);
    std::vector<fs::path> replaced;
    std::error_code error;
    fs::directory_iterator entries(version_dir, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!detail::is_pack_file_name(name) || listed.contains(name)) continue;
        if (fs::is_regular_file(entries->symlink_status(error)) && !error) replaced.push_back(entries->path());
    }
    for (const auto& file : replaced) static_cast<void>(store::remove_file(file));
}

std::expected<records::LocalPet, InstallStop> install_pet_pack(webshell::App& app, ClaimClient& client,
                                                               const records::ClaimPayload& payload,
                                                               webshell::Channel& channel) {
    const auto stop = [](std::string text) { return std::unexpected(InstallStop{std::move(text)}); };
    auto manifest = validate_claim_payload(payload);
    if (!manifest) return stop(std::move(manifest.error()));
    auto data_dir = store::application_data_dir(app);
    if (!data_dir) return stop(std::move(data_dir.error()));

    const fs::path pet_dir = *data_dir / PETS_DIR / payload.pet_key;
    const std::string& version = manifest->resource_version;
    const fs::path version_dir = pet_dir / version;
    if (auto created = create_pet_dir(pet_dir); !created) return stop(std::move(created.error()));

    restore_version_dir(version_dir);
    if (local_pet_is_current(version_dir, payload)) return build_local_pet(payload, *manifest, version_dir);

    auto now = store::read_clock(store::read_system_clock);
    if (!now) return stop(std::move(now.error()));
    const fs::path staging_dir = pet_dir / ("." + version + ".download");
    const fs::path backup_dir = pet_dir / (backup_name_prefix(version) + store::nanoseconds_text(*now));

    if (auto prepared = prepare_resource_temp_dir(staging_dir, payload); !prepared) {
        return stop(std::move(prepared.error()));
    }
    const std::vector<records::ClaimFile> missing = files_still_missing(payload.files, staging_dir);
    DownloadCounters counters{payload.files.size() - missing.size(), payload.files.size()};
    counters.bytes = staged_bytes(staging_dir, payload.files, missing);
    detail::send_download_count(channel, counters.done, counters.total, detail::CONCURRENT_DOWNLOADS);

    if (!missing.empty()) {
        auto queue = download_pack_files(client, staging_dir, missing, counters, channel);
        if (!queue) return std::unexpected(std::move(queue.error()));
        if (!queue->empty()) {
            auto retried = retry_queued_files(client, staging_dir, std::move(*queue), counters, channel);
            if (!retried) return std::unexpected(std::move(retried.error()));
        }
    }

    constexpr std::string_view BUILDING_HOME = "正在搭建本地小窝…";
    send_claim_progress_text(channel, detail::PHASE_INSTALLING, BUILDING_HOME, counters.total, counters.total, 1);
    if (auto written = write_manifest(staging_dir, payload.manifest); !written) return stop(std::move(written.error()));
    if (auto published = publish(staging_dir, version_dir, backup_dir, payload); !published) {
        return stop(std::move(published.error()));
    }
    return build_local_pet(payload, *manifest, version_dir);
}

}  // namespace petpacks
