// The Win32 backend's side of the main thread (webshell/detail/main_thread.hpp has the
// rest): the message-only window through which other threads wake the loop.
#pragma once

namespace webshell::detail {

// Main thread only, once, after remember_main_thread and before anything is posted.
[[nodiscard]] bool make_post_window();

}  // namespace webshell::detail
