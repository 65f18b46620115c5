// The stand-in's renderer processes: real child processes (nimb_renderer_standin.exe
// beside the loader) that a host can end by their ids, as it could WebView2's. Each one's
// exit, by whoever ends it, is told on the UI thread, unless the stand-in ended it itself
// in passing. A renderer ends with its program. UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace standin::renderer {

// Gets the renderer's id and exit code.
using Exited = std::function<void(DWORD pid, DWORD exit_code)>;

// Starts one; 0 when it cannot be started.
[[nodiscard]] DWORD start(Exited exited);
// Ends one without telling of it: the stand-in plays its loss itself.
void end_quietly(DWORD pid);
// The renderers that run now, by id.
[[nodiscard]] std::vector<DWORD> running();

}  // namespace standin::renderer
