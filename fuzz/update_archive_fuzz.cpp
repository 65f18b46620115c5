// extract_zip on any archive bytes, with small limits: whatever it writes stays in the
// folder it was given, and the folder is emptied again for the next input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/check.hpp"
#include "webshell/updater/installer.hpp"

namespace {

namespace fs = std::filesystem;

// <TMPDIR>/update-archive-fuzz-XXXXXX, holding only "out" while an input runs.
const fs::path& base_dir() {
    static const fs::path made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/update-archive-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    webshell::updater::TransferLimits limits;
    limits.max_extracted_bytes = 1 << 20;
    limits.max_archive_entries = 64;
    const fs::path out = base_dir() / "out";
    const auto extracted = webshell::updater::extract_zip(std::span(data, size), out, limits);
    if (!extracted) FUZZ_CHECK(!extracted.error().empty());
    for (const auto& entry : fs::directory_iterator(base_dir())) FUZZ_CHECK(entry.path() == out);
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(out, ignored), end; it != end; it.increment(ignored)) {
        FUZZ_CHECK(!it->is_symlink(ignored));
    }
    fs::remove_all(out, ignored);
    return 0;
}
