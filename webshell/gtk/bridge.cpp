// The page bridge's transport on WebKit: the script message handler lives in a script
// world of the program's own, where only the relay below runs, so no script of the page
// can post it anything. The page's bridge hands the relay each call as a string, checked
// in type and size before it is posted, and takes answers and channel messages from it as
// strings, over a node of the document that no script of the page can reach. The
// program's extension may answer the cursor poll in the page.
#include "webshell/gtk/bridge.hpp"

#include <string>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/gtk/web_extension/protocol.hpp"

namespace webshell::detail {
namespace {

// The two halves meet once, while the document starts and before any script of the page
// runs, in whichever order WebKit runs them: each announces a node of its own on the
// document, and the one that comes second is heard by the first. That node, taken out of
// the document again, carries every call and answer from then on.
constexpr std::string_view MEET = R"JS(  const meet = (found) => {
    const node = document.createElement("nimb-bridge");
    const hear = (event) => {
      if (event.target === node) return;
      event.preventDefault();
      document.removeEventListener("@HELLO@", hear, true);
      found(event.target);
    };
    document.addEventListener("@HELLO@", hear, true);
    document.documentElement.appendChild(node);
    const heard = !node.dispatchEvent(new CustomEvent("@HELLO@", { bubbles: true, cancelable: true }));
    node.remove();
    if (heard) {
      document.removeEventListener("@HELLO@", hear, true);
      found(node);
    }
  };)JS";

// The user script runs in the top frame of our own origin only (window.cpp). A call is a
// node of its own below the shared one: the relay answers on it.
constexpr std::string_view TRANSPORT = R"JS(  let port = null;
@MEET@
  meet((node) => {
    port = node;
    port.addEventListener("@CHANNEL@", (event) => {
      let message = null;
      try {
        message = JSON.parse(event.detail);
      } catch (e) {
        return;
      }
      if (ours(message) && typeof message.channel === "string") deliver(message);
    });
  });
  const send = (text) =>
    new Promise((resolve, reject) => {
      const call = document.createElement("nimb-call");
      call.addEventListener("@VALUE@", (event) => {
        call.remove();
        try {
          resolve(JSON.parse(event.detail));
        } catch (e) {
          reject(failureText(e));
        }
      });
      call.addEventListener("@ERROR@", (event) => {
        call.remove();
        reject(String(event.detail));
      });
      port.appendChild(call);
      call.dispatchEvent(new CustomEvent("@CALL@", { bubbles: true, detail: text }));
    });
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
    const text = request(undefined, cmd, args);
    const refused = refusal(text);
    return refused ? Promise.reject(refused) : send(text);
  };)JS";

constexpr std::string_view ANSWER_IN_PAGE = R"JS(String(cmd) === "@CURSOR_COMMAND@" ? answerNearby() : null)JS";

constexpr std::string_view FILE_ADDRESS = R"JS((protocol || "asset") + "://localhost/" + encodeURIComponent(path))JS";

// Test builds: both roads of the cursor command, so tests can compare them, and the
// relay's road for any value, as the bridge would hand it a call.
constexpr std::string_view TESTING = R"JS(  bridge.testing = Object.freeze({
    viaProgram: post,
    viaExtension: () => (nearby ? nearby(key) : null),
    viaRelay: send,
  });)JS";

// The relay, in the program's own world: the only script that can post to the handler.
// It posts nothing but a string with our key at its head within the size limit, and hands
// the page only strings: the program answers a value as its JSON text.
constexpr std::string_view RELAY = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  const head = '{"key":"@KEY@"';
  let port = null;
@MEET@
  const reason = (e) => (e && typeof e.message === "string" ? e.message : String(e));
  meet((node) => {
    port = node;
    port.addEventListener("@CALL@", (event) => {
      const call = event.target;
      const answer = (kind, detail) => call.dispatchEvent(new CustomEvent(kind, { detail }));
      const text = event.detail;
      if (typeof text !== "string") return answer("@ERROR@", "@MALFORMED@");
      // The program's own first judgement, so that a text without our key at its head
      // never crosses: WebKit copies what is posted several times on the way.
      const end = text.charAt(head.length);
      if (!text.startsWith(head) || (end !== "," && end !== "}")) return answer("@ERROR@", "@WRONG_KEY@");
      if (text.length > @LIMIT@) return answer("@ERROR@", "@TOO_LARGE@");
      handler.postMessage(text).then(
        (reply) => (typeof reply === "string" ? answer("@VALUE@", reply) : answer("@ERROR@", "@MALFORMED@")),
        (e) => answer("@ERROR@", reason(e)));
    });
  });
  Object.defineProperty(window, "@DELIVER@", {
    value: (text) => {
      if (port && typeof text === "string") port.dispatchEvent(new CustomEvent("@CHANNEL@", { detail: text }));
    },
  });
})();
)JS";

// The events between the halves. Only names: no script of the page hears them.
const std::vector<std::pair<std::string_view, std::string_view>>& relay_marks() {
    static const std::vector<std::pair<std::string_view, std::string_view>> marks = {
        {"@MEET@", MEET},
        {"@HELLO@", "nimb-hello"},
        {"@CALL@", "nimb-call"},
        {"@VALUE@", "nimb-value"},
        {"@ERROR@", "nimb-error"},
        {"@CHANNEL@", "nimb-channel"},
        {"@HANDLER@", MESSAGE_HANDLER},
        {"@DELIVER@", RELAY_DELIVER},
    };
    return marks;
}

// The command the extension may answer: the cursor from the window's outer top-left
// corner in logical pixels.
constexpr std::string_view CURSOR_COMMAND = "get_window_cursor_position";

}  // namespace

BridgeTransport bridge_transport() {
    BridgeTransport transport{
        .transport = TRANSPORT,
        .answer_in_page = ANSWER_IN_PAGE,
        .file_address = FILE_ADDRESS,
        .finish = automation_build() ? TESTING : "",
        .marks = relay_marks(),
    };
    transport.marks.emplace_back("@CURSOR_COMMAND@", CURSOR_COMMAND);
    transport.marks.emplace_back("@CURSOR@", page_extension::CURSOR_FUNCTION);
    return transport;
}

std::string relay_script(std::string_view invoke_key) {
    std::string script(RELAY);
    // MEET first: it holds marks of its own.
    for (const auto& [mark, value] : relay_marks()) fill_mark(script, mark, value);
    fill_mark(script, "@KEY@", invoke_key);
    fill_mark(script, "@WRONG_KEY@", WRONG_INVOKE_KEY);
    fill_mark(script, "@MALFORMED@", MALFORMED_REQUEST);
    fill_mark(script, "@TOO_LARGE@", REQUEST_TOO_LARGE);
    fill_mark(script, "@LIMIT@", std::to_string(PAGE_MESSAGE_LIMIT));
    return script;
}

}  // namespace webshell::detail
