/*
 * Turns a validated claim into the record of an installed pet, with its file names joined to the
 * version folder as text. The actions, format and default action come from the ValidatedManifest,
 * while the key, version and raw manifest come from the payload, so both arguments must describe
 * the same claim. Nothing here touches the disk.
 */
#include "petpacks/petpacks.hpp"
#include "records/text.hpp"

namespace petpacks {
namespace {

constexpr std::string_view PET_NAME = "我的桌宠";
constexpr std::string_view MANIFEST_FILE = "manifest.json";

// A path as the page reads it: parts that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    // The bytes as they are on POSIX systems; converted from UTF-16 on Windows.
    const std::u8string text = path.u8string();
    return records::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace

std::map<std::string, records::LocalAction> build_local_actions(const std::map<std::string, ValidatedAction>& actions,
                                                                const std::filesystem::path& version_dir) {
    std::map<std::string, records::LocalAction> built;
    for (const auto& [name, action] : actions) {
        records::LocalAction local;
        local.name = action.display_name;
        // An absolute action.file would replace version_dir under operator/, so the names must
        // already be plain file names.
        local.sprite_path = path_text(version_dir / action.file);
        local.frame_count = action.frame_count;
        local.frame_width = action.frame_width;
        local.frame_height = action.frame_height;
        local.frame_duration_ms = action.frame_duration_ms;
        local.looped = action.looped;
        local.mirror_for_left = action.mirror_for_left;
        // Without a speech file the probability and cooldown keep their defaults too: the three
        // speech fields are set together or not at all.
        if (action.speech_file) {
            local.speech_path = path_text(version_dir / *action.speech_file);
            local.speech_trigger_probability = action.speech_trigger_probability;
            local.speech_cooldown_ms = action.speech_cooldown_ms;
        }
        built.emplace(name, std::move(local));
    }
    return built;
}

records::LocalPet build_local_pet(const records::ClaimPayload& payload, const ValidatedManifest& manifest,
                                  const std::filesystem::path& version_dir) {
    records::LocalPet pet;
    pet.actions = build_local_actions(manifest.actions, version_dir);
    pet.pet_key = payload.pet_key;
    pet.name = std::string(PET_NAME);
    pet.resource_version = payload.resource_version;
    pet.format = manifest.format;
    pet.default_action = manifest.default_action;
    pet.manifest_path = path_text(version_dir / MANIFEST_FILE);
    // Kept as the payload had it, not rebuilt from the validated values.
    pet.manifest = payload.manifest;
    return pet;
}

}  // namespace petpacks
