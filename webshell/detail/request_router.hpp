// Where a page call goes once the backend has read it: the shell's own commands (only
// those the access list grants), a plug-in's commands, or the application's handler.
// The same rule on every backend. Main thread only.
#pragma once

#include <map>
#include <string>

#include "webshell/builder.hpp"

namespace webshell::detail {

class RequestRouter {
public:
    // Both outlive the router.
    RequestRouter(const Builder::Parts& parts, const AppContext& context);

    // The window is the one whose page sent the request.
    void route(Invoke request, Window& window) const;
    // The start-at-login facility a plug-in brought, if any.
    [[nodiscard]] const std::shared_ptr<Autostart>& autostart() const { return m_autostart; }

private:
    void shell_command(Invoke request, Window& window) const;

    const Builder::Parts& m_parts;
    const AppContext& m_context;
    std::map<std::string, const Plugin*> m_plugin_commands;
    std::shared_ptr<Autostart> m_autostart;
};

}  // namespace webshell::detail
