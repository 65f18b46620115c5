// Posting to the main thread of the GTK backend: an idle source of the GLib loop.
#include <glib.h>

#include "webshell/detail/main_thread.hpp"

namespace webshell::detail {

void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            run_guarded(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace webshell::detail
