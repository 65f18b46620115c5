// The WebView2 environment, made through the WebView2Loader.dll beside the program so
// the runtime is found the documented way (and its WEBVIEW2_* variables apply), with
// the browser's own features the page does not use turned off. Main thread only.
#pragma once

#include <filesystem>

#include "records/result.hpp"
#include "webshell/win32/com.hpp"

namespace webshell::detail {

// Waits for the environment by running the thread's messages. The error says why no
// web view can be made (no runtime, no loader).
[[nodiscard]] records::Result<win32::ComPtr<ICoreWebView2Environment>> create_environment(
    const std::filesystem::path& user_data_folder);

// The running program's file and its folder; empty when the system does not say.
[[nodiscard]] std::filesystem::path program_path();
[[nodiscard]] std::filesystem::path program_folder();

}  // namespace webshell::detail
