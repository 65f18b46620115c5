// The answers of the page origin (embedded files) and of the local-file protocol (files
// inside the application-data directory), made the same way by every backend; the
// backend carries them to its web view. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/config.hpp"
#include "webshell/scoped_file.hpp"

namespace webshell::detail {

struct ResourceAnswer {
    // Not empty: the request is refused with this text, and status says why where the
    // web view takes one (403, or 404 for a file inside the scope that is not there).
    std::string error{};
    int status = 200;
    std::string content_type{};
    // Beside Content-Type and Content-Length, which the backend writes from the fields.
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
};

// The embedded file for a request path, with the policy header on HTML answers.
[[nodiscard]] ResourceAnswer page_answer(const AppContext& context, std::string_view request_path);

// The local-file protocol's scope in the data folder: the folder itself and the
// folders the context follows in it now, with the files reached through them.
[[nodiscard]] FileScope asset_scope(const AppContext& context, const std::filesystem::path& data_dir);

// A file of the scope (the data folder and the pack files it follows) named by its
// percent-encoded path, whole or the part a Range header asks for; page_origin may read
// it across origins. The answer is inert: no script runs in it and its type is not sniffed.
[[nodiscard]] ResourceAnswer asset_answer(const FileScope& scope, std::string_view encoded_path, std::string_view range,
                                          std::string_view page_origin);

// The answer prepare makes, or a refusal when it throws.
[[nodiscard]] ResourceAnswer prepared(const std::function<ResourceAnswer()>& prepare);

}  // namespace webshell::detail
