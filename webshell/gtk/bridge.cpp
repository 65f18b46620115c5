// The page-side bridge for WebKit's script message handler with reply.
#include <string>
#include <string_view>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/bridge_channels.hpp"

namespace webshell::detail {
namespace {

// The page gets the invoke key only through this script, which runs in the top
// frame of our own origin; every request must carry it back.
constexpr std::string_view BRIDGE = R"JS((() => {
  const key = "@KEY@";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nimb;
  if (!handler) return;
@CHANNELS@
  const bridge = {
    invoke(cmd, args) {
      const message = JSON.stringify({ cmd: String(cmd), key, args: args === undefined ? {} : args });
      return handler.postMessage(message).catch((e) => {
        throw e && typeof e.message === "string" ? e.message : String(e);
      });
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
  Object.freeze(bridge);
  Object.defineProperty(window, "__NIMB_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(BRIDGE);
    script.replace(script.find("@CHANNELS@"), 10, bridge_channels_script());
    script.replace(script.find("@KEY@"), 5, invoke_key);
    return script;
}

}  // namespace webshell::detail
