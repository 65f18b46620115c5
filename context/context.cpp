/*
 * Fills a webshell::AppContext with the identity, main window, content security policy, allowed
 * commands, updater settings and icon of the application. The values come from constants, build
 * macros and the icon functions; only the assets are handed in by the caller. Helpers build the
 * window, package and updater parts, and no state is kept between calls.
 */
#include "context/context.hpp"

#include <nlohmann/json.hpp>

#include "context/embedded.hpp"
#include "records/records.hpp"

namespace context {
namespace {

constexpr std::string_view ASSET_SCHEME = "asset:";
constexpr std::string_view ASSET_ORIGIN = NIMB_ASSET_ORIGIN;

webshell::WindowConfig main_window() {
    webshell::WindowConfig w;
    w.label = std::string(records::PET_WINDOW_LABEL);
    w.url = "index.html";
    w.title = std::string(PRODUCT_NAME);
    w.width = 280;
    w.height = 350;
    w.min_width = 160;
    w.min_height = 170;
    w.resizable = false;  // the window commands still resize it
    w.transparent = true;
    w.decorations = false;
    w.always_on_top = true;
    w.visible_on_all_workspaces = true;
    w.skip_taskbar = true;
    w.shadow = false;
    return w;
}

// The package's values come from the build, which installs the program under them.
static_assert(std::string_view(NIMB_PACKAGE_VERSION) == VERSION, "the project's version in CMake differs from VERSION");

webshell::PackageInfo package_info() {
    // Filled by position: product name, version, description, package name. All are strings, so a
    // swapped pair would still compile.
    return {std::string(PRODUCT_NAME), std::string(VERSION), NIMB_PACKAGE_DESCRIPTION, NIMB_PACKAGE_NAME};
}

std::string updater_settings() {
    nlohmann::json settings = {
        {"endpoints", nlohmann::json::array({NIMB_UPDATER_ENDPOINT})},
        {"pubkey", NIMB_UPDATER_PUBKEY},
    };
    return settings.dump();
}

}  // namespace

webshell::AppContext build_app_context(webshell::EmbeddedAssets assets) {
    webshell::AppContext c;
    c.identifier = std::string(IDENTIFIER);
    c.product_name = std::string(PRODUCT_NAME);
    c.version = std::string(VERSION);
    c.package = package_info();
    c.windows.push_back(main_window());
    const std::string self = "'self'";
    // A directive named here replaces default-src instead of adding to it: connect-src lists no
    // asset source, so fetching from one is refused although images may load from it. Kinds not
    // named, such as scripts, follow default-src.
    c.csp = {
        {"default-src", {self, std::string(ASSET_SCHEME), std::string(ASSET_ORIGIN)}},
        {"img-src", {self, std::string(ASSET_SCHEME), std::string(ASSET_ORIGIN), "data:", "blob:"}},
        {"style-src", {self, "'unsafe-inline'"}},
        {"connect-src", {self, "ipc:", "ipc://localhost"}},
    };
    c.allowed_shell_commands = {std::string(APP_VERSION_COMMAND), std::string(START_DRAGGING_COMMAND),
                                std::string(CLOSE_WINDOW_COMMAND)};
    c.plugin_settings["updater"] = updater_settings();
    c.assets = assets;
    c.icon_rgba = window_icon_rgba();
    c.icon_size = window_icon_size();
    return c;
}

}  // namespace context
