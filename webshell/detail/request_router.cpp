/*
 * Sends a page's call to one place by its name. Names with the shell prefix must be on the access
 * list and then go to a built-in command or a plug-in; the rest go to the application's handler.
 * The constructor indexes plug-in commands by pointer into the parts, so the plug-in list must not
 * change afterwards.
 */
#include "webshell/detail/request_router.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view SHELL_COMMAND_PREFIX = "shell|";

}  // namespace

RequestRouter::RequestRouter(const Builder::Parts& parts, const AppContext& context)
    : m_parts(parts), m_context(context) {
    for (const auto& plugin : m_parts.plugins) {
        // The last plug-in that brings one wins, as it does for a command name listed twice.
        if (plugin.autostart) m_autostart = plugin.autostart;
        for (const auto& command : plugin.commands) m_plugin_commands[command] = &plugin;
    }
}

void RequestRouter::route(Invoke request, Window& window) const {
    if (request.command.starts_with(SHELL_COMMAND_PREFIX)) return shell_command(std::move(request), window);
    // Kept aside because the request is moved into the handler, and a call it does not take must
    // still be rejected by name.
    auto responder = request.responder;
    const std::string command = request.command;
    const bool taken = m_parts.handler && m_parts.handler(std::move(request));
    if (!taken) responder->reject(command_not_found(command));
}

void RequestRouter::shell_command(Invoke request, Window& window) const {
    const std::string& name = request.command;
    // Comes before the lookup, so an unknown name that is not granted is told the same as a known
    // one.
    if (!m_context.allowed_shell_commands.contains(name)) {
        request.responder->reject("command `" + name + "` is not allowed by the access list");
        return;
    }
    auto done = [&request](Result<void> r) {
        if (r)
            request.responder->resolve("null");
        else
            request.responder->reject(r.error());
    };
    if (name == "shell|app_version") {
        request.responder->resolve(nlohmann::json(m_context.version).dump());
    } else if (name == "shell|window_start_dragging") {
        done(window.start_dragging());
    } else if (name == "shell|window_close") {
        done(window.close());
    } else if (auto it = m_plugin_commands.find(name); it != m_plugin_commands.end() && it->second->handle) {
        it->second->handle(std::move(request));
    } else {
        request.responder->reject(command_not_found(name));
    }
}

}  // namespace webshell::detail
