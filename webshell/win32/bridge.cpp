// The page-side bridge over WebView2's web messages: calls go out as text with a
// number, answers and channel messages come back as JSON naming that number or channel.
#include <string>
#include <string_view>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/bridge_channels.hpp"
#include "webshell/win32/origins.hpp"

namespace webshell::detail {
namespace {

// The script runs in every document the web view creates; it sets the bridge up only in
// the top document of our own origin, which alone gets the invoke key.
constexpr std::string_view BRIDGE = R"JS((() => {
  if (window !== window.top || location.origin !== "@ORIGIN@") return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const key = "@KEY@";
  const calls = new Map();
  let nextCall = 1;
@CHANNELS@
  webview.addEventListener("message", (event) => {
    const message = event.data;
    if (!message || typeof message !== "object") return;
    if (typeof message.channel === "string") {
      const channel = channels.get(message.channel);
      if (channel) channel.onmessage(message.message);
      return;
    }
    const call = calls.get(message.id);
    if (!call) return;
    calls.delete(message.id);
    if ("error" in message) call.reject(String(message.error));
    else call.resolve(message.value);
  });
  const bridge = {
    invoke(cmd, args) {
      const id = nextCall++;
      const text = JSON.stringify({ id, cmd: String(cmd), key, args: args === undefined ? {} : args });
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        try {
          webview.postMessage(text);
        } catch (e) {
          calls.delete(id);
          reject(e && typeof e.message === "string" ? e.message : String(e));
        }
      });
    },
    Channel,
    convertFileSrc(path, protocol) {
      return "http://" + (protocol || "asset") + ".localhost/" + encodeURIComponent(path);
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__NIMB_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

void replace(std::string& text, std::string_view mark, std::string_view value) {
    text.replace(text.find(mark), mark.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string script(BRIDGE);
    replace(script, "@CHANNELS@", bridge_channels_script());
    replace(script, "@ORIGIN@", PAGE_ORIGIN);
    replace(script, "@KEY@", invoke_key);
    return script;
}

}  // namespace webshell::detail
