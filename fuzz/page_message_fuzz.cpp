// read_page_message on any bytes: the page's messages are outside input. Its reading that
// builds nothing must judge every message as the built value would: the same refusal
// (within the bounds, which inputs of this size never reach), the same id, the same call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/detail/page_message.hpp"

namespace {

constexpr std::string_view KEY = "0123abcd";

std::optional<std::int64_t> id_of(const nlohmann::json& message) {
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = webshell::detail::read_page_message(text, KEY);
    const nlohmann::json built = nlohmann::json::parse(text, nullptr, false);
    if (!built.is_object()) {
        // A text not read whole keeps only the id its head names, as the bridge writes it.
        FUZZ_CHECK(!read && read.error().text == "malformed request");
        const auto id = read.error().id;
        FUZZ_CHECK(!id || text.starts_with("{\"id\":" + std::to_string(*id)));
        return 0;
    }
    const auto key = built.find("key");
    if (key == built.end() || !key->is_string() || key->get<std::string>() != KEY) {
        FUZZ_CHECK(!read && read.error().text == "invalid invoke key" && read.error().id == id_of(built));
        return 0;
    }
    const auto cmd = built.find("cmd");
    if (cmd == built.end() || !cmd->is_string()) {
        FUZZ_CHECK(!read && read.error().text == "malformed request" && read.error().id == id_of(built));
        return 0;
    }
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->id == id_of(built));
    FUZZ_CHECK(read->command == cmd->get<std::string>());
    const auto args = built.find("args");
    FUZZ_CHECK(read->args == (args != built.end() && args->is_object() ? *args : nlohmann::json::object()));
    return 0;
}
