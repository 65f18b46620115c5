// verify_signature with the targets' signature and data and any public-key file.
#include "fuzz/check.hpp"
#include "fuzz/minisign_input.hpp"
#include "webshell/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string key = fuzz::base64_text(data, size);
    const auto verified = webshell::updater::verify_signature(fuzz::signed_data(), fuzz::SIGNATURE_FILE_BASE64, key);
    if (!verified) FUZZ_CHECK(!verified.error().empty());
    return 0;
}
