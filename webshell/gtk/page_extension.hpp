// The program's extension of the web process (web_extension/): where the program finds
// it, what it hands it at start and what it tells it about each pet window. Without the
// extension every page call goes to the program as before. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace webshell::detail {

// The extension's folder beside the program (installed or in the build tree), if the
// extension is there.
[[nodiscard]] std::optional<std::filesystem::path> find_page_extension(const std::filesystem::path& program);

// Before the first web process starts: loads the extension from its folder with the
// invoke key and the page's origin.
void load_page_extension(WebKitWebContext* web_context, const std::filesystem::path& folder,
                         const std::string& invoke_key);

// Tells the view's extension the pet window's X window and scale factor now and again
// whenever they may have changed (realized, scale changed, a new page committed).
void tell_page_extension_about(GtkWidget* toplevel, WebKitWebView* view);

}  // namespace webshell::detail
