// The page-side bridge script, written once for every backend: the invoke key, the
// channels, invoke, Channel, convertFileSrc and the frozen window.__NIMB_BRIDGE__. A
// backend gives only its transport, as pieces of script. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell::detail {

// A backend's pieces of the bridge. Each runs inside the bridge's function, where `key`
// is the invoke key, `channels` maps ids to the page's channels, `deliver(id, message)`
// hands a channel its message, `request(head, cmd, args)` is the text of a call (the
// members of `head` first) and `failureText(e)` the text a failed call rejects with.
struct BridgeTransport {
    // Statements before anything else: they return in a document the bridge is not for.
    std::string_view guard = "";
    // Statements that define `post(cmd, args)`, which posts the call's text and promises
    // its answer, and that take the answers and channel messages the program sends; they
    // return where the web view gives the page no way to the program.
    std::string_view transport = "";
    // An expression of `cmd`: the call's answer when the page has it at hand, else null.
    std::string_view answer_in_page = "null";
    // An expression of `path` and `protocol`: the address convertFileSrc gives.
    std::string_view file_address = "";
    // Members of the bridge besides invoke, Channel and convertFileSrc, each with its comma.
    std::string_view members = "";
    // Statements run on `bridge` before it is frozen.
    std::string_view finish = "";
    // The values of the @NAME@ marks in the pieces.
    std::vector<std::pair<std::string_view, std::string_view>> marks = {};
};

// The page-side bridge injected before the page's script, with the invoke key filled in.
[[nodiscard]] std::string bridge_script(std::string_view invoke_key);

}  // namespace webshell::detail
