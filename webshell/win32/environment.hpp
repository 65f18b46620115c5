// The WebView2 environment, made through the WebView2Loader.dll beside the program so
// the runtime is found the documented way (and its WEBVIEW2_* variables apply), with
// the browser's own features the page does not use turned off. Main thread only.
#pragma once

#include <filesystem>
#include <functional>

#include "records/result.hpp"
#include "webshell/win32/com.hpp"
#include "webshell/win32/creation_retry.hpp"

namespace webshell::detail {

using Environment = win32::ComPtr<ICoreWebView2Environment>;

// Asks for an environment; `done` gets it, or why no web view can be made (no runtime,
// no loader), from the thread's messages. An error now means `done` never runs.
[[nodiscard]] records::Result<void> start_environment(const std::filesystem::path& user_data_folder,
                                                      std::function<void(records::Result<Environment>)> done);

// The same, waiting for it by running the thread's messages; while another browser
// process holds the profile (ERROR_INVALID_STATE) it is asked for again, within the
// bound of `retry`, which the start's web view shares.
[[nodiscard]] records::Result<Environment> create_environment(const std::filesystem::path& user_data_folder,
                                                              CreationRetry& retry);

// The running program's file and its folder; empty when the system does not say.
[[nodiscard]] std::filesystem::path program_path();
[[nodiscard]] std::filesystem::path program_folder();

}  // namespace webshell::detail
