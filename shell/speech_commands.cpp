#include "shell/speech_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "petpacks/petpacks.hpp"
#include "petpacks/speech_lines.hpp"
#include "store/store.hpp"
#include "webshell/scoped_file.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;
using records::Result;

constexpr std::string_view PETS_DIR = "pets";
constexpr std::string_view SPEECH_EXTENSION = "jsonl";

// The last component of a path, skipping empty and "." components; none when the
// path ends in a parent reference or has no named component (a bare root).
[[nodiscard]] std::optional<std::string_view> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

// The names of the files the record points at in its version folder: its manifest, its
// cover and each action's preview, sprite strip and speech file.
std::vector<fs::path> recorded_files(const records::LocalPet& pet, const fs::path& version_dir) {
    std::vector<fs::path> names;
    const auto add = [&](const std::optional<std::string>& path) {
        if (!path) return;
        const fs::path file(*path);
        if (file.parent_path() == version_dir && file.has_filename()) names.push_back(file.filename());
    };
    add(pet.manifest_path);
    add(pet.cover_path);
    for (const auto& [name, action] : pet.actions) {
        add(action.preview_path);
        add(action.sprite_path);
        add(action.speech_path);
    }
    return names;
}

// The one folder of a pack that may be a link to another disk, for the record given,
// with the files of the record in it.
std::vector<webshell::FollowedFolder> pack_folders_of(const fs::path& data_dir, const records::LocalPet& pet) {
    auto version_dir = petpacks::recorded_version_dir(data_dir, pet);
    if (!version_dir) return {};
    auto files = recorded_files(pet, *version_dir);
    return {{std::move(*version_dir), std::move(files)}};
}

constexpr std::string_view NOTHING_CLAIMED = "当前没有已领取的桌宠";
constexpr std::string_view NO_SUCH_ACTION = "当前桌宠没有这个动作";
constexpr std::string_view NO_SPEECH = "这个动作没有配套话语";
constexpr std::string_view SPEECH_PATH_INVALID = "动作话语路径无效";
constexpr std::string_view SPEECH_UNREADABLE = "无法读取动作话语";
constexpr std::string_view PETS_DIR_UNKNOWN = "无法定位桌宠资源目录";
constexpr std::string_view SPEECH_OUTSIDE_PETS = "动作话语路径不在本地桌宠目录中";

}  // namespace

std::vector<webshell::FollowedFolder> followed_pack_folders(const fs::path& data_dir) {
    const auto state = store::read_desktop_state(data_dir);
    if (!state || !state->pet) return {};
    return pack_folders_of(data_dir, *state->pet);
}

Result<std::vector<records::SpeechLine>> load_action_speech(webshell::App& app, const std::string& action_name) {
    auto state = store::read_desktop_state(app);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!state->pet) return std::unexpected(std::string(NOTHING_CLAIMED));
    const auto action = state->pet->actions.find(action_name);
    if (action == state->pet->actions.end()) return std::unexpected(std::string(NO_SUCH_ACTION));
    if (!action->second.speech_path) return std::unexpected(std::string(NO_SPEECH));
    const std::string& speech_path = *action->second.speech_path;

    // The stored path came from JSON text, so its name is valid UTF-8 already;
    // is_safe_file_name checks the encoding again all the same.
    const auto name = last_component(speech_path);
    if (!name || !petpacks::is_safe_file_name(*name, SPEECH_EXTENSION)) {
        return std::unexpected(std::string(SPEECH_PATH_INVALID));
    }

    // Resolved and held first, links and all; the place judged is then that of the file
    // held, and what is read is what was judged, whatever is renamed or linked meanwhile.
    auto file = webshell::ScopedFile::resolve(speech_path, webshell::FinalLink::Followed);
    if (!file) return std::unexpected(records::with_cause(SPEECH_UNREADABLE, file.error().text));
    auto data_dir = store::application_data_dir(app);
    if (!data_dir) return std::unexpected(std::move(data_dir.error()));
    std::error_code error;
    static_cast<void>(fs::canonical(*data_dir / PETS_DIR, error));
    if (error) return std::unexpected(records::with_cause(PETS_DIR_UNKNOWN, error.message()));
    const webshell::FileScope pets{*data_dir / PETS_DIR, pack_folders_of(*data_dir, *state->pet)};
    if (!webshell::lies_in_scope(file->resolved_path(), pets)) return std::unexpected(std::string(SPEECH_OUTSIDE_PETS));

    if (auto opened = file->open_for_reading(); !opened) {
        return std::unexpected(records::with_cause(SPEECH_UNREADABLE, opened.error()));
    }
    auto bytes = file->read(0, file->size());
    if (!bytes) return std::unexpected(records::with_cause(SPEECH_UNREADABLE, bytes.error()));
    return petpacks::parse_speech_lines(*bytes);
}

}  // namespace shell
