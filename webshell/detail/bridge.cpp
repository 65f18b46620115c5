#include "webshell/detail/bridge.hpp"

#include "webshell/detail/backend.hpp"
#include "webshell/detail/bridge_channels.hpp"

namespace webshell::detail {
namespace {

// The page gets the invoke key only through this script; every request must carry it
// back. The bridge is frozen and its property on the window fixed, so the page's own
// script cannot replace a call's road.
constexpr std::string_view BRIDGE = R"JS((() => {
@GUARD@
  const key = "@KEY@";
@CHANNELS@
  const deliver = (id, message) => {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  };
  const request = (head, cmd, args) =>
    JSON.stringify({ ...head, cmd: String(cmd), key, args: args === undefined ? {} : args });
  const failureText = (e) => (e && typeof e.message === "string" ? e.message : String(e));
@TRANSPORT@
  const bridge = {
    invoke(cmd, args) {
      const answer = @ANSWER_IN_PAGE@;
      return answer ? Promise.resolve(answer) : post(cmd, args);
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

void fill_mark(std::string& script, std::string_view mark, std::string_view value) {
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + value.size()))
        script.replace(at, mark.size(), value);
}

// A piece of whole lines in the line of its mark; an empty one leaves no line.
void fill_lines(std::string& script, std::string_view mark, std::string_view lines) {
    fill_mark(script, std::string(mark) + "\n", lines.empty() ? "" : std::string(lines) + "\n");
}

}  // namespace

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
    return script;
}

}  // namespace webshell::detail
