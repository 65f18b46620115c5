// The page bridge's transport over WebView2's web messages: calls go out as text with a
// number, answers and channel messages come back as JSON naming the document and that
// number or channel; the runtime posts them to whatever document the view holds.
#include <string_view>

#include "webshell/detail/backend.hpp"
#include "webshell/win32/origins.hpp"

namespace webshell::detail {
namespace {

// The script runs in every document the web view creates; it sets the bridge up only in
// the top document of our own origin, which alone gets the invoke key.
constexpr std::string_view GUARD = R"JS(  if (window !== window.top || location.origin !== "@ORIGIN@") return;)JS";

constexpr std::string_view TRANSPORT = R"JS(  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const calls = new Map();
  let nextCall = 1;
  webview.addEventListener("message", (event) => {
    const message = event.data;
    if (!ours(message)) return;
    if (typeof message.channel === "string") {
      deliver(message);
      return;
    }
    const call = calls.get(message.id);
    if (!call) return;
    calls.delete(message.id);
    if ("error" in message) call.reject(String(message.error));
    else call.resolve(message.value);
  });
  // The call's number follows the key, so a text the program cannot read whole is answered.
  const post = (cmd, args) => {
    const id = nextCall++;
    const text = request(id, cmd, args);
    const refused = refusal(text);
    if (refused) return Promise.reject(refused);
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      try {
        webview.postMessage(text);
      } catch (e) {
        calls.delete(id);
        reject(failureText(e));
      }
    });
  };)JS";

// Each protocol is a host of its own under .localhost (origins.hpp).
constexpr std::string_view FILE_ADDRESS =
    R"JS("http://" + (protocol || "asset") + ".localhost/" + encodeURIComponent(path))JS";

}  // namespace

BridgeTransport bridge_transport() {
    return {
        .guard = GUARD,
        .transport = TRANSPORT,
        .file_address = FILE_ADDRESS,
        .marks = {{"@ORIGIN@", PAGE_ORIGIN}},
    };
}

}  // namespace webshell::detail
