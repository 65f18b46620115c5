// The commands that connect the pet with the desktop around it: the claimed pet's
// record, start at login, the home page in the user's browser, and restarting.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"

namespace shell {

// The claimed pet as stored; nothing claimed when there is no record. A pack folder of
// the record that a cut-short publish left in its backup is put back first.
[[nodiscard]] records::Result<records::DesktopState> load_desktop_state(webshell::App& app);

[[nodiscard]] records::Result<bool> get_autostart_enabled(webshell::App& app);

// Switches start at login and answers the state read back afterwards.
[[nodiscard]] records::Result<bool> set_autostart_enabled(webshell::App& app, bool enabled);

// The program that opens an address in the user's preferred browser.
constexpr std::string_view HOMEPAGE_OPENER = NIMB_URL_OPENER;

// Starts `opener` (found on the search path) with the home page and does not wait
// for it; the child is reaped in the background.
[[nodiscard]] records::Result<void> open_homepage(const std::string& opener = std::string(HOMEPAGE_OPENER));

// Asks the event loop to end with the restart code; when it refuses, restarts at
// once and does not return.
void restart_app(webshell::App& app);

// Starts a program found on the search path with the arguments, without waiting;
// a background thread reaps it so no zombie remains. The error is the system's text.
[[nodiscard]] records::Result<void> start_detached(const std::string& program,
                                                   const std::vector<std::string>& arguments);

}  // namespace shell
