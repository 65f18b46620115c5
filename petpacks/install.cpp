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
#include "store/store.hpp"
#include "store/todo_rules.hpp"
#include "webshell/files.hpp"
#include "webshell/invoke.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PETS_DIR = "pets";
constexpr std::string_view MANIFEST_FILE = "manifest.json";
// A manifest is small; a larger file in a version directory is not this system's.
constexpr std::size_t MAX_MANIFEST_BYTES = 4 * 1024 * 1024;

std::string error_text(const std::error_code& error) { return error.message(); }

std::unexpected<std::string> failure(std::string_view prefix, const std::error_code& error) {
    return std::unexpected(records::with_cause(prefix, error_text(error)));
}

// The entries of the pet directory that one install works with.
struct PackNames {
    std::string version;  // the version directory
    std::string staging;  // "." + version + ".download"
    std::string backup;   // "." + version + ".previous-" + the install's time stamp
};

// A publish moves the version directory aside under this name and the install's clock
// reading in nanoseconds.
std::string backup_name_prefix(std::string_view version) { return "." + std::string(version) + ".previous-"; }

constexpr std::string_view CANNOT_CREATE_PET_DIR = "无法创建桌宠资源目录";

// The pets root and the pet directory, created when missing, and the pet directory held
// open. Both are the user's own folders: a link in their place (data moved to another
// disk) is followed.
records::Result<webshell::Directory> open_pet_dir(const fs::path& pet_dir) {
    if (auto error = webshell::create_private_directories(pet_dir)) return failure(CANNOT_CREATE_PET_DIR, error);
    auto opened = webshell::Directory::open(pet_dir);
    if (!opened) return failure(CANNOT_CREATE_PET_DIR, opened.error());
    return std::move(*opened);
}

// The names of the download list as the staging preparation keeps them: byte for byte.
std::set<std::string, std::less<>> listed_names(const std::vector<records::ClaimFile>& files) {
    std::set<std::string, std::less<>> names;
    for (const auto& file : files) names.insert(file.path);
    return names;
}

constexpr std::string_view CANNOT_CREATE_STAGING = "无法创建资源临时目录";
constexpr std::string_view CANNOT_LIST_STAGING = "无法检查资源临时目录";
constexpr std::string_view CANNOT_READ_STAGED_ENTRY = "无法检查临时资源";
constexpr std::string_view CANNOT_CLEAN_STAGING = "无法清理旧临时资源";

// Creates the staging directory, opens it without following a link and removes every
// entry that is not a regular file named in the download list (stray files, directories,
// links, an old manifest.json and half-written temporary files alike). Everything the
// install does in it from here on goes through the folder opened here.
records::Result<webshell::Directory> prepare_resource_temp_dir(const webshell::Directory& pet,
                                                               const std::string& staging,
                                                               const records::ClaimPayload& payload) {
    if (const auto kind = pet.kind_of(staging); kind && *kind == webshell::EntryKind::Link) {
        // Only the link goes; what it points at is left alone.
        if (auto error = pet.remove_file(staging)) return failure(CANNOT_CREATE_STAGING, error);
    }
    if (auto error = pet.create_directory(staging); error && error != std::errc::file_exists) {
        return failure(CANNOT_CREATE_STAGING, error);
    }
    auto staged = pet.open_directory(staging);
    if (!staged) return failure(CANNOT_CREATE_STAGING, staged.error());

    const auto names = listed_names(payload.files);
    const auto entries = staged->names();
    if (!entries) {
        const bool opening = entries.error().step == webshell::Directory::ListStep::Open;
        return failure(opening ? CANNOT_LIST_STAGING : CANNOT_READ_STAGED_ENTRY, entries.error().error);
    }
    std::vector<std::string> unwanted;
    for (const auto& name : *entries) {
        const auto kind = staged->kind_of(name);
        if (!kind) return failure(CANNOT_READ_STAGED_ENTRY, kind.error());
        const bool keep = records::is_valid_utf8(name) && names.contains(name) && *kind == webshell::EntryKind::File;
        if (!keep) unwanted.push_back(name);
    }
    for (const auto& name : unwanted) {
        // A link goes as one entry, never what it leads to.
        if (auto error = staged->remove_tree(name)) return failure(CANNOT_CLEAN_STAGING, error);
    }
    return std::move(*staged);
}

// The entries of the download list that are not yet present and verified.
std::vector<records::ClaimFile> files_still_missing(const std::vector<records::ClaimFile>& files,
                                                    const webshell::Directory& staging) {
    std::vector<records::ClaimFile> missing;
    for (const auto& file : files) {
        if (!verify_resource_file(staging, file)) missing.push_back(file);
    }
    return missing;
}

// The size of the listed files kept verified in the staging directory.
std::uint64_t staged_bytes(const webshell::Directory& staging, const std::vector<records::ClaimFile>& files,
                           const std::vector<records::ClaimFile>& missing) {
    const auto absent = listed_names(missing);
    std::uint64_t bytes = 0;
    for (const auto& file : files) {
        if (absent.contains(file.path)) continue;
        if (const auto size = staging.file_size(file.path)) bytes += *size;
    }
    return bytes;
}

constexpr std::string_view CANNOT_SAVE_MANIFEST = "无法保存资源清单";

// manifest.json as the system's JSON files are written: pretty, keys in byte order.
records::Result<void> write_manifest(const webshell::Directory& staging, const nlohmann::json& manifest) {
    auto written = staging.write_file_replacing(MANIFEST_FILE, records::write_json_pretty(manifest));
    if (!written) return std::unexpected(records::with_cause(CANNOT_SAVE_MANIFEST, written.error()));
    return {};
}

// Whether the version directory `version` of the pet directory, never a link in its
// place, holds the payload's manifest and every listed file verified.
bool holds_current_pack(const webshell::Directory& pet, const std::string& version,
                        const records::ClaimPayload& payload) {
    const auto installed = pet.open_directory(version);
    if (!installed) return false;
    auto stored = installed->read_regular_file(MANIFEST_FILE, MAX_MANIFEST_BYTES);
    if (!stored) return false;
    auto manifest = records::parse_json_strict(*stored);
    if (!manifest || !records::same_json(*manifest, payload.manifest)) return false;
    for (const auto& file : payload.files) {
        if (!verify_resource_file(*installed, file)) return false;
    }
    return true;
}

constexpr std::string_view CANNOT_UPDATE_OLD_PACK = "无法更新旧版桌宠资源";

records::Result<void> legacy_pack_update_error(const std::error_code& move_aside) {
    if (!move_aside) return {};
    return failure(CANNOT_UPDATE_OLD_PACK, move_aside);
}

constexpr std::string_view CANNOT_PUBLISH = "无法发布桌宠资源";

// The pack files of the version directory that the new pack does not list go along
// into the staging directory before the swap: the record stored before this claim
// may name them, and it stays the one in force until the claim records the new pack
// (drop_replaced_files removes them then). What the list lacks is judged as the file
// system tells names apart, and nothing is put over a file already staged: on NTFS an
// old Idle.png is the new idle.png. Hard links where the file system has them. The
// version directory is the user's own: a link in its place is followed for reading.
records::Result<std::vector<std::string>> carry_replaced_files(const fs::path& version_dir,
                                                               const webshell::Directory& staging,
                                                               const std::vector<records::ClaimFile>& files) {
    std::vector<std::string> carried;
    const auto version = webshell::Directory::open(version_dir);
    if (!version) return carried;
    std::set<std::string, webshell::FileNameOrder> listed;
    for (const auto& file : files) listed.insert(file.path);
    const auto names = version->names();
    if (!names) return failure(CANNOT_PUBLISH, names.error().error);
    for (const auto& name : *names) {
        if (!detail::is_pack_file_name(name) || listed.contains(name)) continue;
        const auto kind = version->kind_of(name);
        if (!kind) return failure(CANNOT_PUBLISH, kind.error());
        if (*kind != webshell::EntryKind::File) continue;
        const std::error_code linked = staging.link_file_from(*version, name);
        if (linked == std::errc::file_exists) continue;
        if (linked) return failure(CANNOT_PUBLISH, linked);
        carried.push_back(name);
    }
    return carried;
}

// Makes the staging directory the version directory and answers the old files carried
// along. Only the folder the install prepared is ever published, whatever has taken its
// name meanwhile. An existing version directory is swapped with it in one step where
// the file system can, so the version directory is never missing; elsewhere it is moved
// to the backup first and put back when the second rename fails (or, when the program
// is stopped between the two, by restore_version_dir later).
records::Result<std::vector<std::string>> publish(const webshell::Directory& pet, const fs::path& pet_dir,
                                                  const webshell::Directory& staging, const PackNames& names,
                                                  const records::ClaimPayload& payload) {
    // A link in the version directory's place is moved aside like a directory (and then
    // removed as a link), not followed.
    if (!pet.kind_of(names.version)) {
        if (auto error = pet.move(names.staging, staging, names.version)) return failure(CANNOT_PUBLISH, error);
        return std::vector<std::string>{};
    }
    auto carried = carry_replaced_files(pet_dir / names.version, staging, payload.files);
    if (!carried) return carried;
    if (webshell::Directory::can_exchange()) {
        // The new pack takes the backup's name first, so that the swap leaves the old one
        // there: a removal of it cut short leaves nothing under the staging name that the
        // next install would count as gathered.
        if (auto error = pet.move(names.staging, staging, names.backup)) return failure(CANNOT_PUBLISH, error);
        const std::error_code swapped = pet.exchange(names.backup, staging, names.version);
        if (!swapped) {
            static_cast<void>(pet.remove_tree(names.backup));
            return carried;
        }
        // The gathered files wait under the staging name again for the next attempt.
        const std::error_code back = pet.move(names.backup, staging, names.staging);
        // Refused, the swap could not move the old version directory out of its place.
        if (swapped != std::errc::not_supported) return std::unexpected(legacy_pack_update_error(swapped).error());
        if (back) return failure(CANNOT_PUBLISH, back);
    }
    if (auto moved = legacy_pack_update_error(pet.rename(names.version, names.backup)); !moved) {
        return std::unexpected(std::move(moved.error()));
    }
    if (auto error = pet.move(names.staging, staging, names.version)) {
        static_cast<void>(pet.rename(names.backup, names.version));
        return failure(CANNOT_PUBLISH, error);
    }
    static_cast<void>(pet.remove_tree(names.backup));
    return carried;
}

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
// not a directory of its own (a link among them) is neither followed nor moved: the
// backup is judged as opened, and only the folder opened is moved in. Best effort: when
// the folder cannot be read or the rename fails, everything stays put.
void restore_version_dir(const webshell::Directory& pet, const std::string& version) {
    if (const auto existing = pet.kind_of(version);
        existing || existing.error() != std::errc::no_such_file_or_directory) {
        return;
    }
    const std::string prefix = backup_name_prefix(version);
    const auto names = pet.names();
    // A listing cut short may have missed the newest backup.
    if (!names) return;
    struct Backup {
        std::string name;
        webshell::Directory folder;
    };
    std::optional<Backup> newest;
    for (const auto& name : *names) {
        const auto time = backup_time(name, prefix);
        if (!time || (newest && !is_later(*time, *backup_time(newest->name, prefix)))) continue;
        auto folder = pet.open_directory(name);
        if (!folder) continue;
        newest.emplace(Backup{name, std::move(*folder)});
    }
    if (!newest) return;
    if (!pet.move(newest->name, newest->folder, version)) pet.flush();
}

}  // namespace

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

void restore_recorded_pack(webshell::App& app, const records::LocalPet& pet) {
    // A claim installing now may be between its own two renames; its publish decides
    // what the version directory becomes. The caller never waits for a claim.
    std::unique_lock installing(detail::install_mutex(), std::try_to_lock);
    if (!installing) return;
    auto data_dir = store::application_data_dir(app);
    if (!data_dir) return;
    const auto version_dir = recorded_version_dir(*data_dir, pet);
    if (!version_dir) return;
    if (const auto pet_dir = webshell::Directory::open(version_dir->parent_path())) {
        restore_version_dir(*pet_dir, version_dir->filename().string());
    }
}

bool local_pet_is_current(const fs::path& version_dir, const records::ClaimPayload& payload) {
    const auto pet_dir = webshell::Directory::open(version_dir.parent_path());
    return pet_dir && holds_current_pack(*pet_dir, version_dir.filename().string(), payload);
}

void drop_replaced_files(const fs::path& version_dir, const std::vector<std::string>& carried) {
    const auto pet_dir = webshell::Directory::open(version_dir.parent_path());
    if (!pet_dir) return;
    const auto installed = pet_dir->open_directory(version_dir.filename().string());
    if (!installed) return;
    for (const auto& name : carried) static_cast<void>(installed->remove_file(name));
}

std::expected<InstalledPack, InstallStop> install_pet_pack(webshell::App& app, ClaimClient& client,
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
    auto pet = open_pet_dir(pet_dir);
    if (!pet) return stop(std::move(pet.error()));

    restore_version_dir(*pet, version);
    if (holds_current_pack(*pet, version, payload))
        return InstalledPack{build_local_pet(payload, *manifest, version_dir), {}};

    auto now = store::read_clock(store::read_system_clock);
    if (!now) return stop(std::move(now.error()));
    const PackNames names{version, "." + version + ".download",
                          backup_name_prefix(version) + store::nanoseconds_text(*now)};

    auto staging = prepare_resource_temp_dir(*pet, names.staging, payload);
    if (!staging) return stop(std::move(staging.error()));
    const std::vector<records::ClaimFile> missing = files_still_missing(payload.files, *staging);
    DownloadCounters counters{payload.files.size() - missing.size(), payload.files.size()};
    counters.bytes = staged_bytes(*staging, payload.files, missing);
    detail::send_download_count(channel, counters.done, counters.total, detail::CONCURRENT_DOWNLOADS);

    if (!missing.empty()) {
        auto queue = download_pack_files(client, *staging, missing, counters, channel);
        if (!queue) return std::unexpected(std::move(queue.error()));
        if (!queue->empty()) {
            auto retried = retry_queued_files(client, *staging, std::move(*queue), counters, channel);
            if (!retried) return std::unexpected(std::move(retried.error()));
        }
    }

    constexpr std::string_view BUILDING_HOME = "正在搭建本地小窝…";
    send_claim_progress_text(channel, detail::PHASE_INSTALLING, BUILDING_HOME, counters.total, counters.total, 1);
    if (auto written = write_manifest(*staging, payload.manifest); !written) return stop(std::move(written.error()));
    auto carried = publish(*pet, pet_dir, *staging, names, payload);
    if (!carried) return stop(std::move(carried.error()));
    return InstalledPack{build_local_pet(payload, *manifest, version_dir), std::move(*carried)};
}

}  // namespace petpacks
