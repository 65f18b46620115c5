// parse_version on any text: its canonical text parses back to an equal version,
// and the order agrees with itself.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace updater = webshell::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Two versions, split at the first NUL, to compare them with each other too.
    const auto split = text.find('\0');
    const auto a = updater::parse_version(text.substr(0, split));
    if (!a) {
        FUZZ_CHECK(!a.error().empty());
        return 0;
    }
    const auto again = updater::parse_version(a->text());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK((*again <=> *a) == 0);
    FUZZ_CHECK(again->text() == a->text());
    if (split == std::string_view::npos) return 0;
    const auto b = updater::parse_version(text.substr(split + 1));
    if (!b) return 0;
    const auto ab = *a <=> *b;
    const auto ba = *b <=> *a;
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    return 0;
}
