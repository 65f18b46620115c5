// The pet window's commands: size and place it for a UI mode, walk it sideways,
// click-through, the cursor and the primary button, and its first placement.
// Main thread only (the commands run one at a time; see WindowLayoutState).
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"

namespace shell {

// What the layout remembers between commands: the mode last applied and the window's
// bottom-centre (the anchor, physical pixels). Both are empty at start.
struct WindowLayout {
    std::optional<std::string> last_mode;
    std::optional<webshell::PhysicalPosition> anchor;
};

// The managed state around WindowLayout. A holder that ends by an exception may have
// left the fields half-written, so the state then counts as poisoned for good.
class WindowLayoutState {
public:
    // Runs step(WindowLayout&) under the mutex; false, without running it, when poisoned.
    // Steps are plain field reads and writes: never a window operation.
    template <class Step>
    [[nodiscard]] bool with_layout(Step&& step) {
        std::lock_guard lock(m_mutex);
        if (m_poisoned) return false;
        const PoisonOnUnwind guard{m_poisoned};
        step(m_layout);
        return true;
    }

private:
    struct PoisonOnUnwind {
        bool& poisoned;
        int exceptions_before = std::uncaught_exceptions();
        ~PoisonOnUnwind() {
            if (std::uncaught_exceptions() > exceptions_before) poisoned = true;
        }
    };
    std::mutex m_mutex;
    bool m_poisoned = false;
    WindowLayout m_layout;
};

// Sizes window "main" for the mode at the pet scale and grows or shrinks it around the anchor.
[[nodiscard]] records::Result<void> set_window_mode(webshell::App& app, WindowLayoutState& state, std::string_view mode,
                                                    double scale);

// Moves window "main" by delta_x logical pixels (negative = left) within the work area;
// answers the new left edge (physical) and whether the walk stopped at an edge.
[[nodiscard]] records::Result<records::PetMoveResult> move_pet_window(webshell::App& app, WindowLayoutState& state,
                                                                      double delta_x);

// The cursor in logical pixels from the window's outer top-left corner.
[[nodiscard]] records::Result<records::CursorPosition> get_window_cursor_position(webshell::App& app);

// True lets clicks pass through window "main" to what lies below it.
[[nodiscard]] records::Result<void> set_window_passthrough(webshell::App& app, bool passthrough);

// The primary button as the system maps it (a left-handed swap is honoured, so a drag
// does not end at once for such a user), also while the cursor is outside the window.
[[nodiscard]] bool is_primary_mouse_button_down(webshell::App& app);

// The setup hook: puts window "main" at the bottom-right of its work area. Whatever
// cannot be read or moved is skipped quietly.
void place_pet_window_initially(webshell::App& app);

}  // namespace shell
