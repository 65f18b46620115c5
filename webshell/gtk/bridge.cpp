// The page-side bridge for WebKit's script message handler with reply.
#include <string>
#include <string_view>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/bridge_channels.hpp"
#include "webshell/gtk/web_extension/protocol.hpp"
#include "webshell/gtk/window.hpp"

namespace webshell::detail {
namespace {

// The page gets the invoke key only through this script, which runs in the top
// frame of our own origin; every request must carry it back.
constexpr std::string_view BRIDGE = R"JS((() => {
  const key = "@KEY@";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nimb;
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
  const post = (cmd, args) => {
    const message = JSON.stringify({ cmd: String(cmd), key, args: args === undefined ? {} : args });
    return handler.postMessage(message).catch((e) => {
      throw e && typeof e.message === "string" ? e.message : String(e);
    });
  };
@CHANNELS@
  const bridge = {
    invoke(cmd, args) {
      const answer = String(cmd) === "@CURSOR_COMMAND@" ? answerNearby() : null;
      return answer ? Promise.resolve(answer) : post(cmd, args);
    },
    Channel,
    convertFileSrc(path, protocol) {
      return (protocol || "asset") + "://localhost/" + encodeURIComponent(path);
    },
    __deliver(id, message) {
      const channel = channels.get(id);
      if (channel) channel.onmessage(message);
    },
  };
  @TESTING@
  Object.freeze(bridge);
  Object.defineProperty(window, "__NIMB_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Test builds: both roads of the cursor command, so tests can compare them.
constexpr std::string_view TESTING = R"JS(bridge.testing = Object.freeze({
    viaProgram: post,
    viaExtension: () => (nearby ? nearby(key) : null),
  });)JS";

// The command the extension may answer: the cursor from the window's outer top-left
// corner in logical pixels.
constexpr std::string_view CURSOR_COMMAND = "get_window_cursor_position";

void fill(std::string& script, std::string_view name, std::string_view value) {
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
        script.replace(at, name.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(BRIDGE);
    fill(script, "@CHANNELS@", bridge_channels_script());
    fill(script, "@TESTING@", automation_build() ? TESTING : "");
    fill(script, "@CURSOR_COMMAND@", CURSOR_COMMAND);
    fill(script, "@CURSOR@", page_extension::CURSOR_FUNCTION);
    fill(script, "@KEY@", invoke_key);
    return script;
}

}  // namespace webshell::detail
