// normalize_claim_code on any typed text: an error, or 12 ASCII letters and digits
// that normalise to themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "petpacks/petpacks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto code = petpacks::normalize_claim_code(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!code) {
        FUZZ_CHECK(code.error() == "请输入完整的 12 位领取码");
        return 0;
    }
    FUZZ_CHECK(code->size() == 12);
    for (const char c : *code) {
        FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        FUZZ_CHECK(c != 'I' && c != 'L' && c != 'O');
    }
    const auto again = petpacks::normalize_claim_code(*code);
    FUZZ_CHECK(again.has_value() && *again == *code);
    return 0;
}
