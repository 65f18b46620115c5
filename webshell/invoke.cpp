/*
 * Reads single JSON arguments of a command request into C++ values, or into an error text naming
 * the command and the key. Readers of required arguments share one lookup and check the JSON type
 * before converting, because the library's conversion throws on a wrong type. The optional integer
 * does its own lookup, since absence is a good answer there. Channels travel as prefixed strings,
 * which the script at the end writes and arg_channel takes apart.
 */
#include "webshell/invoke.hpp"

#include "webshell/detail/bridge_channels.hpp"

namespace webshell {
namespace {

// Both sides of the bridge use it: toJSON puts it before the id and arg_channel strips it. It
// lands inside a quoted JavaScript string, so a quote or backslash here would break the script.
constexpr std::string_view CHANNEL_PREFIX = "nimb-channel:";

std::string missing_key(const Invoke& request, std::string_view key) {
    return "command `" + request.command + "` is missing the argument `" + std::string(key) + "`";
}

std::string invalid_arg(const Invoke& request, std::string_view key, std::string_view complaint) {
    return "invalid argument `" + std::string(key) + "` for command `" + request.command +
           "`: " + std::string(complaint);
}

std::string_view kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::number_float: return "a floating-point number";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        default: return "an unknown value";
    }
}

std::string expected_but(std::string_view wanted, const nlohmann::json& value) {
    return "expected " + std::string(wanted) + ", found " + std::string(kind_of(value));
}

// The value under key, or the missing-key error; arguments always come as an object.
Result<const nlohmann::json*> find_arg(const Invoke& request, std::string_view key) {
    if (!request.args.is_object()) {
        return std::unexpected(missing_key(request, key));
    }
    auto it = request.args.find(key);
    if (it == request.args.end()) {
        return std::unexpected(missing_key(request, key));
    }
    // Points into the request's own arguments, so it holds only while they live unchanged. A null
    // value counts as present and then fails the caller's type check.
    return &*it;
}

}  // namespace

Result<std::string> arg_text(const Invoke& request, std::string_view key) {
    auto value = find_arg(request, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_string()) return std::unexpected(invalid_arg(request, key, expected_but("a string", **value)));
    return (*value)->get<std::string>();
}

Result<bool> arg_bool(const Invoke& request, std::string_view key) {
    auto value = find_arg(request, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_boolean()) return std::unexpected(invalid_arg(request, key, expected_but("a boolean", **value)));
    return (*value)->get<bool>();
}

Result<double> arg_number(const Invoke& request, std::string_view key) {
    auto value = find_arg(request, key);
    if (!value) return std::unexpected(std::move(value.error()));
    // Integers pass too: 2 becomes 2.0, and one beyond 2^53 may be rounded.
    if (!(*value)->is_number()) return std::unexpected(invalid_arg(request, key, expected_but("a number", **value)));
    return (*value)->get<double>();
}

Result<std::optional<std::uint64_t>> arg_optional_u64(const Invoke& request, std::string_view key) {
    if (!request.args.is_object()) return std::optional<std::uint64_t>{};
    auto it = request.args.find(key);
    if (it == request.args.end() || it->is_null()) return std::optional<std::uint64_t>{};
    // Must come before the signed test, because is_number_integer is true for unsigned values as
    // well: 18446744073709551615 read as int64_t would come out as -1 and be called negative.
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
    // A value set from a C++ int is stored as signed even when it is 0 or more.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>{static_cast<std::uint64_t>(it->get<std::int64_t>())};
    }
    if (it->is_number_integer()) {
        return std::unexpected(
            invalid_arg(request, key, "expected an integer from 0 to 18446744073709551615, found a negative integer"));
    }
    // Also reached by integers too large for 64 bits, which the parser keeps as doubles, such as
    // 18446744073709551616, and by 1.0.
    if (it->is_number_float()) {
        return std::unexpected(invalid_arg(
            request, key, "expected an integer from 0 to 18446744073709551615, found a floating-point number"));
    }
    return std::unexpected(invalid_arg(request, key, expected_but("an unsigned integer or null", *it)));
}

Result<std::shared_ptr<Channel>> arg_channel(const Invoke& request, std::string_view key) {
    auto value = find_arg(request, key);
    if (!value) return std::unexpected(std::move(value.error()));
    const nlohmann::json& v = **value;
    if (!v.is_string()) return std::unexpected(invalid_arg(request, key, expected_but("a channel", v)));
    const auto& text = v.get_ref<const std::string&>();
    // substr throws when it starts past the end, hence the min: `other:7` is shorter than the
    // prefix and gives an empty id, while `nimb-channel:7` gives `7`.
    const std::string_view id = std::string_view(text).substr(std::min(text.size(), CHANNEL_PREFIX.size()));
    const bool well_formed = text.starts_with(CHANNEL_PREFIX) && !id.empty() && id.size() <= 20 &&
                             id.find_first_not_of("0123456789") == std::string_view::npos;
    // Calling an empty function would throw, so a request without a lookup gives no channel, with
    // the same error as a malformed or unknown id.
    std::shared_ptr<Channel> channel = well_formed && request.channel_by_id ? request.channel_by_id(id) : nullptr;
    if (!channel) return std::unexpected(invalid_arg(request, key, "expected a channel of the page"));
    return channel;
}

std::string command_not_found(std::string_view command) { return "command `" + std::string(command) + "` not found"; }

// The fragment uses `own` without defining it, so it must stand where that name exists. Ids are
// counted from 1 and kept as text; JSON.stringify turns the first channel into `nimb-channel:1`.
std::string detail::bridge_channels_script() {
    return R"JS(
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor() {
      this.id = own.String(nextChannel++);
      this.onmessage = () => {};
      own.mapSet(channels, this.id, this);
    }
    toJSON() { return ")JS" +
           std::string(CHANNEL_PREFIX) + R"JS(" + this.id; }
  }
)JS";
}

}  // namespace webshell
