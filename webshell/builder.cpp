/*
 * Records plug-ins, the setup hook and the command handler in one set of parts, then passes them
 * to the backend; a second hook or handler replaces the first.
 */
#include "webshell/builder.hpp"

#include "webshell/detail/backend.hpp"

namespace webshell {

Builder& Builder::plugin(Plugin plugin) {
    m_parts.plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(std::function<void(App&)> hook) {
    m_parts.setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_parts.handler = std::move(handler);
    return *this;
}

Result<std::unique_ptr<Shell>> Builder::build(AppContext context) {
    // The parts are moved out, so a builder serves one build.
    return detail::build_shell(std::move(m_parts), std::move(context));
}

}  // namespace webshell
