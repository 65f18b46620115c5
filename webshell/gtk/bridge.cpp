// The page bridge's transport over WebKit's script message handler with reply: a call's
// reply is its answer; channel messages come through the bridge's __deliver
// (page_calls.cpp); the program's extension may answer the cursor poll in the page.
#include <string_view>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/gtk/web_extension/protocol.hpp"

namespace webshell::detail {
namespace {

// The user script runs in the top frame of our own origin only (window.cpp).
constexpr std::string_view TRANSPORT =
    R"JS(  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nimb;
  if (!handler) return;
  // The program's extension answers the cursor poll in this process when it can (null
  // when it cannot); every other call, and that one otherwise, goes to the program.
  const nearby = typeof window.@CURSOR@ === "function" ? window.@CURSOR@ : null;
  const answerNearby = () => {
    if (!nearby) return null;
    try {
      return nearby(key);
    } catch (e) {
      return null;
    }
  };
  const post = (cmd, args) =>
    handler.postMessage(request({}, cmd, args)).catch((e) => {
      throw failureText(e);
    });)JS";

constexpr std::string_view ANSWER_IN_PAGE = R"JS(String(cmd) === "@CURSOR_COMMAND@" ? answerNearby() : null)JS";

constexpr std::string_view FILE_ADDRESS = R"JS((protocol || "asset") + "://localhost/" + encodeURIComponent(path))JS";

constexpr std::string_view MEMBERS = R"JS(    __deliver(id, message) {
      deliver(id, message);
    },)JS";

// Test builds: both roads of the cursor command, so tests can compare them.
constexpr std::string_view TESTING = R"JS(  bridge.testing = Object.freeze({
    viaProgram: post,
    viaExtension: () => (nearby ? nearby(key) : null),
  });)JS";

// The command the extension may answer: the cursor from the window's outer top-left
// corner in logical pixels.
constexpr std::string_view CURSOR_COMMAND = "get_window_cursor_position";

}  // namespace

BridgeTransport bridge_transport() {
    return {
        .transport = TRANSPORT,
        .answer_in_page = ANSWER_IN_PAGE,
        .file_address = FILE_ADDRESS,
        .members = MEMBERS,
        .finish = automation_build() ? TESTING : "",
        .marks = {{"@CURSOR_COMMAND@", CURSOR_COMMAND}, {"@CURSOR@", page_extension::CURSOR_FUNCTION}},
    };
}

}  // namespace webshell::detail
