// The page bridge's transport on WebKit: the script message handler lives in a script
// world of the program's own, where only the relay below runs, so no script of the page
// can post it anything. The page's bridge hands the relay each call as a string over a
// node of the document, and takes answers and channel messages from it as strings. It
// calls the document only through references taken before any script of the page runs,
// so a page script that replaces or wraps a global or a prototype's function is handed
// neither that node, nor a call's node, nor a text with the key: it can call the bridge
// and see its own calls' answers, nothing more. The relay judges each call's UTF-8 size
// and what is in flight before anything crosses. The program's extension may answer the
// cursor poll in the page.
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
// node of its own below the shared one, the relay answers on it; its name is no custom
// element's, so no constructor of the page runs for it.
constexpr std::string_view TRANSPORT = R"JS(  const page = document;
  const createElement = uncurry(Document.prototype.createElement);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const append = uncurry(Node.prototype.appendChild);
  const remove = uncurry(Element.prototype.remove);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get);
  const Custom = CustomEvent;
  // Every member its own, so no accessor of Object.prototype reads the text.
  const event = (type, detail) => new Custom(type, { __proto__: null, bubbles: true, cancelable: false, composed: false, detail });
  let port = null;
@MEET@
  meet((node) => {
    port = node;
    listen(port, "@CHANNEL@", (heard) => {
      let message = null;
      try {
        message = own.parse(detailOf(heard));
      } catch (e) {
        return;
      }
      if (ours(message) && typeof message.channel === "string") deliver(message);
    });
  });
  const send = (text) =>
    new own.Promise((resolve, reject) => {
      const call = createElement(page, "nimbcall");
      listen(call, "@VALUE@", (heard) => {
        remove(call);
        try {
          resolve(own.parse(detailOf(heard)));
        } catch (e) {
          reject(failureText(e));
        }
      });
      listen(call, "@ERROR@", (heard) => {
        remove(call);
        reject(own.String(detailOf(heard)));
      });
      append(port, call);
      dispatch(call, event("@CALL@", text));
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
    return refused ? new own.Promise((resolve, reject) => reject(refused)) : send(text);
  };)JS";

constexpr std::string_view ANSWER_IN_PAGE = R"JS(own.String(cmd) === "@CURSOR_COMMAND@" ? answerNearby() : null)JS";

constexpr std::string_view FILE_ADDRESS = R"JS((protocol || "asset") + "://localhost/" + encodeURIComponent(path))JS";

// Test builds: both roads of the cursor command, so tests can compare them, the relay's
// road for any value, as the bridge would hand it a call, and the text of a call, so a
// test can hand the relay one the bridge would refuse or could not write.
constexpr std::string_view TESTING = R"JS(  bridge.testing = Object.freeze({
    viaProgram: post,
    viaExtension: () => (nearby ? nearby(key) : null),
    viaRelay: send,
    callText: (cmd, args) => request(undefined, cmd, args),
  });)JS";

// The relay, in the program's own world: the only script that can post to the handler.
// It posts nothing but a string with our key at its head within the program's size limit
// in UTF-8 bytes, and only while the calls it has posted and not yet had answered stay
// within the bound of calls in flight; it hands the page only strings: the program answers
// a value as its JSON text.
constexpr std::string_view RELAY = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  const head = '{"key":"@KEY@"';
  let port = null;
  let inFlight = 0;
@MEET@
  const reason = (e) => (e && typeof e.message === "string" ? e.message : String(e));
  // The text's size as the program converts it, counted without a copy and only until it
  // is past `most`; a lone surrogate counts as the 3 bytes of U+FFFD (the program's
  // conversion ends there, so it never reads more).
  const utf8Size = (text, most) => {
    let size = 0;
    for (let i = 0; i < text.length && size <= most; ++i) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) {
        size += 1;
      } else if (unit < 0x800) {
        size += 2;
      } else if (unit >= 0xd800 && unit < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        size += 4;
        ++i;
      } else {
        size += 3;
      }
    }
    return size;
  };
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
      const size = utf8Size(text, @LIMIT@);
      if (size > @LIMIT@ || inFlight + size > @IN_FLIGHT@) return answer("@ERROR@", "@TOO_LARGE@");
      const posted = handler.postMessage(text);
      inFlight += size;
      posted.then(
        (reply) => {
          inFlight -= size;
          if (typeof reply === "string") answer("@VALUE@", reply);
          else answer("@ERROR@", "@MALFORMED@");
        },
        (e) => {
          inFlight -= size;
          answer("@ERROR@", reason(e));
        });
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
    fill_mark(script, "@IN_FLIGHT@", std::to_string(PAGE_CALLS_IN_FLIGHT_LIMIT));
    return script;
}

}  // namespace webshell::detail
