#include "webshell/detail/bridge.hpp"

#include <string>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/bridge_channels.hpp"
#include "webshell/detail/page_message.hpp"

namespace webshell::detail {
namespace {

// The page gets the invoke key only through this script; every request must carry it
// back. The bridge is frozen and its property on the window fixed, so the page's own
// script cannot replace a call's road.
constexpr std::string_view BRIDGE = R"JS((() => {
@GUARD@
  // What the bridge calls once the page runs, taken before any script of the page does:
  // a page script may replace or wrap any global or prototype's function, and would be
  // handed what the bridge passes it (its texts, with the key at their head).
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const own = Object.freeze({
    String,
    Promise,
    parse: JSON.parse,
    stringify: JSON.stringify,
    slice: uncurry(String.prototype.slice),
    mapGet: uncurry(Map.prototype.get),
    mapSet: uncurry(Map.prototype.set),
  });
  const key = "@KEY@";
  // Drawn by each document: what the program sends back names the document of its call,
  // so an answer or a channel message of a document the view has left (a reload, a
  // navigation) is never taken by the one there now, whose numbers start again from 1.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, "0")).join("");
@CHANNELS@
  const ours = (message) => !!message && typeof message === "object" && message.doc === doc;
  const deliver = (message) => {
    const channel = own.mapGet(channels, message.channel);
    if (channel) channel.onmessage(message.message);
  };
  // The key at the head, where the program judges it before it reads anything else.
  const request = (id, cmd, args) => {
    const call = own.stringify({ cmd: own.String(cmd), args: args === undefined ? {} : args });
    return '{"key":"' + key + '","doc":"' + doc + '"' + (id === undefined ? "" : ',"id":' + id) + "," + own.slice(call, 1);
  };
  const refusal = (text) =>
    typeof text !== "string" ? "@MALFORMED@" : text.length > @LIMIT@ ? "@TOO_LARGE@" : null;
  const failureText = (e) => (e && typeof e.message === "string" ? e.message : own.String(e));
@TRANSPORT@
  const bridge = {
    invoke(cmd, args) {
      const answer = @ANSWER_IN_PAGE@;
      return answer ? new own.Promise((resolve) => resolve(answer)) : post(cmd, args);
    },
    Channel,
    convertFileSrc(path, protocol) {
      return @FILE_ADDRESS@;
    },
@MEMBERS@
  };
@FINISH@
  Object.freeze(bridge);
  Object.defineProperty(window, "__NIMB_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

// A piece of whole lines in the line of its mark; an empty one leaves no line.
void fill_lines(std::string& script, std::string_view mark, std::string_view lines) {
    fill_mark(script, std::string(mark) + "\n", lines.empty() ? "" : std::string(lines) + "\n");
}

}  // namespace

void fill_mark(std::string& script, std::string_view mark, std::string_view value) {
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size()))
        script.replace(at, mark.size(), value);
}

std::string bridge_script(std::string_view invoke_key) {
    const BridgeTransport transport = bridge_transport();
    std::string script(BRIDGE);
    // The pieces first, so the marks in them are filled below.
    fill_lines(script, "@GUARD@", transport.guard);
    fill_lines(script, "@TRANSPORT@", transport.transport);
    fill_mark(script, "@ANSWER_IN_PAGE@", transport.answer_in_page);
    fill_mark(script, "@FILE_ADDRESS@", transport.file_address);
    fill_lines(script, "@MEMBERS@", transport.members);
    fill_lines(script, "@FINISH@", transport.finish);
    for (const auto& [mark, value] : transport.marks) fill_mark(script, mark, value);
    fill_mark(script, "@CHANNELS@", bridge_channels_script());
    fill_mark(script, "@KEY@", invoke_key);
    fill_mark(script, "@MALFORMED@", MALFORMED_REQUEST);
    fill_mark(script, "@TOO_LARGE@", REQUEST_TOO_LARGE);
    fill_mark(script, "@LIMIT@", std::to_string(PAGE_MESSAGE_LIMIT));
    return script;
}

}  // namespace webshell::detail
