// Building and running the shell: plug-ins, managed state, the setup hook and the
// command handler are recorded first; build() then makes the event loop on the
// calling thread (the main thread) and run() hands that thread to it for good.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/result.hpp"
#include "webshell/app.hpp"
#include "webshell/config.hpp"
#include "webshell/invoke.hpp"

namespace webshell {

// A facility of the shell with its own page commands (named "shell|<name>_…").
// The page reaches those only where the access list grants them.
struct Plugin {
    std::string name;
    std::vector<std::string> commands;
    std::function<void(Invoke)> handle;
    // Set by the start-at-login plug-in: what App::autostart() answers.
    std::shared_ptr<Autostart> autostart;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Main thread only. Runs the event loop and ends the process when it ends.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    Builder& plugin(Plugin plugin);
    // A second value of the same type is a programming error.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        m_state.manage(std::move(value));
        return *this;
    }
    Builder& setup(std::function<void(App&)> hook);
    Builder& invoke_handler(CommandHandler handler);

    // Main thread only. The shell's error text when the event loop or the shell's
    // facilities cannot be made (no display, say).
    [[nodiscard]] Result<std::unique_ptr<Shell>> build(AppContext context);

    struct Parts {
        std::vector<Plugin> plugins;
        ManagedState state;
        std::function<void(App&)> setup;
        CommandHandler handler;
    };

private:
    Parts m_parts;
    ManagedState& m_state = m_parts.state;
};

}  // namespace webshell
