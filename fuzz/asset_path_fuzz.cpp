// open_asset_file on any request path against a scope with files, a folder, a link
// inside, links leading out and a followed pack folder that is a link to a folder of
// other files: what it opens is a regular file whose resolved path lies below the
// resolved scope or is the one file named in the followed folder, never named through a
// link as the file itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/serving.hpp"

namespace {

namespace fs = std::filesystem;

struct Scope {
    fs::path base;  // holds the scope and a file beside it
    fs::path root;
};

void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

// Made once per process under /tmp; the fuzz script gives every run its own TMPDIR.
const Scope& scope() {
    static const Scope made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/asset-path-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        Scope s{pattern, fs::path(pattern) / "data"};
        fs::create_directories(s.root / "pets" / "cat" / "v1");
        write_file(s.root / "pets" / "cat" / "v1" / "idle.png");
        write_file(s.root / "a b.png");
        write_file(s.base / "outside.txt");
        fs::create_symlink(s.root / "a b.png", s.root / "inner-link.png");
        fs::create_symlink(s.base / "outside.txt", s.root / "outer-link.txt");
        fs::create_directory_symlink(s.base, s.root / "up");
        fs::create_directories(s.base / "disk" / "home");
        write_file(s.base / "disk" / "idle.png");
        write_file(s.base / "disk" / "notes.txt");
        write_file(s.base / "disk" / "home" / "idle.png");
        fs::create_directory_symlink(s.base / "disk" / "home", s.base / "disk" / "inner");
        fs::create_directories(s.root / "pets" / "dog");
        fs::create_directory_symlink(s.base / "disk", s.root / "pets" / "dog" / "v1");
        return s;
    }();
    return made;
}

bool is_below(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    return f != file.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scope& s = scope();
    // Requests are absolute paths; start them inside the scope so mutations explore it.
    const std::string request = s.root.string() + std::string(reinterpret_cast<const char*>(data), size);
    const auto file = webshell::open_asset_file({s.root, {{s.root / "pets" / "dog" / "v1", {"idle.png"}}}}, request);
    if (!file) {
        FUZZ_CHECK(!file.error().empty());
        return 0;
    }
    FUZZ_CHECK(request.find("/../") == std::string::npos && !request.ends_with("/.."));
    const auto named = fs::path(request).lexically_normal();
    FUZZ_CHECK(!fs::is_symlink(fs::symlink_status(named)));
    FUZZ_CHECK(is_below(file->resolved_path(), fs::canonical(s.root)) ||
               file->resolved_path() == fs::canonical(s.base / "disk") / "idle.png");
    FUZZ_CHECK(fs::is_regular_file(file->resolved_path()));
    return 0;
}
