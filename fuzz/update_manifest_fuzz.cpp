// read_manifest on any feed body, then the choice of the installer for both targets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/updater/updater.hpp"

// Carries an accepted manifest on to the two steps that use it: its version must survive being
// written as text and parsed again, and the installer choice runs on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace updater = webshell::updater;
    const auto manifest = updater::read_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    const auto reparsed = updater::parse_version(manifest->version.text());
    FUZZ_CHECK(reparsed.has_value() && *reparsed == manifest->version);
    // A manifest need not offer an installer for either target, so a refusal passes as long as it
    // says why.
    for (const auto& target : {updater::WINDOWS_NSIS_TARGET, updater::Target{"linux", "x86_64", "unknown"}}) {
        const auto installer = updater::choose_installer(*manifest, target);
        if (!installer) FUZZ_CHECK(!installer.error().empty());
    }
    return 0;
}
