// A command request of the page as the shell hands it to the application's command
// handler, and the shell's rules for taking its arguments. The error texts of a bad
// request are the shell's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"
#include "webshell/app.hpp"

namespace webshell {

// A stream of JSON messages to one handler of the page, delivered in the order sent.
class Channel {
public:
    virtual ~Channel() = default;
    // False when the message could not be delivered (the page is gone, say).
    virtual bool send(std::string json_text) = 0;
};

// Answers one page call exactly once; later answers are ignored.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string message) = 0;
};

struct Invoke {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::shared_ptr<Responder> responder;
    App* app = nullptr;
    // Turns a channel argument of the page into its sender; set by the shell.
    std::function<std::shared_ptr<Channel>(std::string_view id)> channel_by_id;
    // Loads the window's page again when the view has left the document that made this
    // call since it came (its page was lost and loaded anew while the call ran), so the
    // document shown reads what the call changed: the answer reaches only the one that
    // asked. Nothing when that document is still shown; not counted as a lost page. Set
    // by the shell (empty where no page can be left); any thread.
    std::function<void()> reload_if_left;
};

// The command handler: true when it took the request (and answers it, now or later).
using CommandHandler = std::function<bool(Invoke)>;

// Taking one page-sent argument by key. A missing key or a value of the wrong JSON
// type is answered with the shell's error text naming the command and the key.
[[nodiscard]] Result<std::string> arg_text(const Invoke& request, std::string_view key);
[[nodiscard]] Result<bool> arg_bool(const Invoke& request, std::string_view key);
[[nodiscard]] Result<double> arg_number(const Invoke& request, std::string_view key);
// Absent and null are none; a fraction, a negative number or a string is invalid.
[[nodiscard]] Result<std::optional<std::uint64_t>> arg_optional_u64(const Invoke& request, std::string_view key);
[[nodiscard]] Result<std::shared_ptr<Channel>> arg_channel(const Invoke& request, std::string_view key);

// The shell's answer for a name no handler took.
[[nodiscard]] std::string command_not_found(std::string_view command);

}  // namespace webshell
