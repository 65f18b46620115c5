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
// is the invoke key, `doc` this document's own token, `channels` maps ids to the page's
// channels, `ours(message)` tells a message of the program meant for this document,
// `deliver(message)` hands a channel its message ({doc, channel, message}), `request(id,
// cmd, args)` is the text of a call (the key, the document and the call's number, if
// any, at its head), `refusal(text)` what the program would refuse a text with before
// reading it (null for a string within the size limit: nothing else is posted),
// `failureText(e)` the text a failed call rejects with, and `uncurry(f)` and `own` (String,
// Promise, parse, stringify, slice, mapGet, mapSet) what a piece calls at a call's time:
// taken before any script of the page runs.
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

// Puts value in place of every mark in script.
void fill_mark(std::string& script, std::string_view mark, std::string_view value);

// The page-side bridge injected before the page's script, with the invoke key filled in.
[[nodiscard]] std::string bridge_script(std::string_view invoke_key);

}  // namespace webshell::detail
