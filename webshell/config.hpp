// The configuration the shell is built from: identity, windows, security policy,
// access list, plug-in settings and the embedded page files. Read-only once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/scoped_file.hpp"

namespace webshell {

struct WindowConfig {
    std::string label;
    std::string url;  // a path of the embedded page, e.g. "index.html"
    std::string title;
    double width = 800;
    double height = 600;
    double min_width = 0;
    double min_height = 0;
    bool resizable = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool create = true;
};

// One page file as compiled in: Brotli-compressed bytes.
struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/…"
    std::span<const unsigned char> compressed;
    std::size_t decoded_size = 0;
};

struct EmbeddedAssets {
    // Sorted by path, so lookups can bisect.
    std::span<const EmbeddedFile> files;
    // The script's SHA-256 in policy source form: 'sha256-…'.
    std::string_view script_hash;
};

// What a package of the application says about it.
struct PackageInfo {
    std::string name;
    std::string version;  // a semantic version
    std::string description;
    std::string package_name;  // also the program's file name
};

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    // Directive name -> sources; the shell adds script-src to HTML answers.
    std::vector<std::pair<std::string, std::vector<std::string>>> csp;
    // The local-file protocol serves files below the resolved application-data folder
    // and the files named in the resolved form of the folders in it that this gives for
    // the data folder (FileScope::followed_folders): those the user may have moved to
    // another disk and linked back. Asked on the serving threads at every request, so it
    // follows what the folder holds then; empty: none.
    std::function<std::vector<FollowedFolder>(const std::filesystem::path& data_dir)> asset_followed_folders;
    // The shell's own commands the page may call; every other shell command is refused.
    std::set<std::string> allowed_shell_commands;
    // Plug-in name -> its JSON settings text.
    std::map<std::string, std::string> plugin_settings;
    EmbeddedAssets assets;
    // The default window icon: 32 × 32 RGBA.
    std::span<const unsigned char> icon_rgba;
    std::uint32_t icon_size = 32;
};

}  // namespace webshell
