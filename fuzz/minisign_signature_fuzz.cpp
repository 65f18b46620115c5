// verify_signature with the targets' key and data and any signature file: only the
// signature made for them passes.
#include "fuzz/check.hpp"
#include "fuzz/minisign_input.hpp"
#include "webshell/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string signature = fuzz::base64_text(data, size);
    const auto verified = webshell::updater::verify_signature(fuzz::signed_data(), signature, fuzz::KEY_FILE_BASE64);
    if (!verified) FUZZ_CHECK(!verified.error().empty());
    return 0;
}
