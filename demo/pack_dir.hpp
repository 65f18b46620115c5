// A pet pack kept as a folder (manifest.json and files/*, as scripts/demo-pack.sh
// writes it), read into the pack that the fake pet service serves.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "petpacks/testing/pack_fixture.hpp"
#include "records/records.hpp"

namespace demo {

inline constexpr const char* DEMO_PET_KEY = "demo-cat";
inline constexpr const char* DEMO_RESOURCE_VERSION = "demo-1";

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pack of the folder, its files in name order.
inline petpacks::testing::Pack read_pack_dir(const std::filesystem::path& dir) {
    petpacks::testing::Pack pack;
    pack.pet_key = DEMO_PET_KEY;
    pack.resource_version = DEMO_RESOURCE_VERSION;
    auto manifest = records::parse_json_strict(read_file(dir / "manifest.json"));
    if (!manifest) throw std::runtime_error("manifest.json: " + manifest.error());
    pack.manifest = std::move(*manifest);
    for (const auto& entry : std::filesystem::directory_iterator(dir / "files")) {
        pack.files.push_back({entry.path().filename().string(), read_file(entry.path())});
    }
    std::sort(pack.files.begin(), pack.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return pack;
}

}  // namespace demo
