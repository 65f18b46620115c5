// read_page_message on any bytes: the page's messages are outside input. The key is judged
// at its place at the head; past it, the reading that builds nothing must judge every
// message as the built value would: the same refusal (within the bounds, which inputs of
// this size never reach), the same call, and a document and id the head names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/detail/page_message.hpp"

namespace {

constexpr std::string_view KEY = "0123abcd";

// Whether the head names the document or the call's id the refusal or the call carries:
// nothing beyond the head is read for them.
void check_origin(std::string_view text, const webshell::detail::CallOrigin& origin) {
    const std::string_view head = text.substr(0, webshell::detail::PAGE_MESSAGE_HEAD);
    FUZZ_CHECK(!origin.id || head.find("\"id\":" + std::to_string(*origin.id)) != std::string_view::npos);
    FUZZ_CHECK(!origin.doc || head.find("\"doc\":\"" + *origin.doc + "\"") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = webshell::detail::read_page_message(text, KEY);
    check_origin(text, read ? read->origin : read.error().origin);
    // The key is judged at its place, before anything else is read.
    const std::string head = "{\"key\":\"" + std::string(KEY) + "\"";
    if (!text.starts_with(head) || text.size() == head.size() ||
        (text[head.size()] != ',' && text[head.size()] != '}')) {
        FUZZ_CHECK(!read && read.error().text == "invalid invoke key");
        return 0;
    }
    const nlohmann::json built = nlohmann::json::parse(text, nullptr, false);
    if (!built.is_object()) {
        FUZZ_CHECK(!read && read.error().text == "malformed request");
        return 0;
    }
    // A later "key" member stands, as in the built value.
    const auto key = built.find("key");
    if (key == built.end() || !key->is_string() || key->get<std::string>() != KEY) {
        FUZZ_CHECK(!read && read.error().text == "invalid invoke key");
        return 0;
    }
    const auto cmd = built.find("cmd");
    if (cmd == built.end() || !cmd->is_string()) {
        FUZZ_CHECK(!read && read.error().text == "malformed request");
        return 0;
    }
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->command == cmd->get<std::string>());
    const auto args = built.find("args");
    FUZZ_CHECK(read->args == (args != built.end() && args->is_object() ? *args : nlohmann::json::object()));
    return 0;
}
