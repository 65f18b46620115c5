#include "webshell/serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> compress(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

struct Table {
    std::vector<std::pair<std::string, std::string>> contents{
        {"/assets/index-abcd1234.js", "console.log(1)"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/index.html", "<!doctype html><title>page</title>"},
        {"/notes.html", "<p>notes</p>"},
    };
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<webshell::EmbeddedFile> files;
    webshell::AppContext context;

    Table() {
        for (const auto& [path, text] : contents) blobs.push_back(compress(text));
        for (std::size_t i = 0; i < contents.size(); ++i) {
            files.push_back({contents[i].first, blobs[i], contents[i].second.size()});
        }
        context.assets = {files, "'sha256-AAAA'"};
        context.csp = {{"default-src", {"'self'", "asset:"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
    }
};

TEST(PageOrigin, LookupRules) {
    Table t;
    const std::pair<const char*, const char*> rows[] = {
        {"/", "<!doctype html><title>page</title>"},
        {"", "<!doctype html><title>page</title>"},
        {"/index", "<!doctype html><title>page</title>"},
        {"/notes", "<p>notes</p>"},
        {"/notes/", "<p>notes</p>"},
        {"/docs", "<p>docs</p>"},
        {"/assets/index-abcd1234.js", "console.log(1)"},
        {"/assets/index-%61bcd1234.js", "console.log(1)"},
        {"/assets/index-never.js", "<!doctype html><title>page</title>"},
        {"/no-extension", "<!doctype html><title>page</title>"},
        {"/../../etc/passwd", "<!doctype html><title>page</title>"},
    };
    for (const auto& [path, body] : rows) {
        SCOPED_TRACE(path);
        auto answer = webshell::serve_page(t.context, path);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->body, body);
    }
}

TEST(PageOrigin, OnlyHtmlCarriesThePolicyWithTheScriptHash) {
    Table t;
    auto page = webshell::serve_page(t.context, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self' asset:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA'");
    auto script = webshell::serve_page(t.context, "/assets/index-abcd1234.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_type, "text/javascript");
    EXPECT_TRUE(script->content_security_policy.empty());
}

class AssetScope : public ::testing::Test {
protected:
    void SetUp() override {
        base = dir.path();
        const fs::path pack = base / "data" / "pets" / "cat" / "v1";
        fs::create_directories(pack);
        std::ofstream(pack / "a b.png") << "png";
        std::ofstream(base / "secret.txt") << "secret";
        std::ofstream(base / "data-evil.txt") << "evil";
        std::ofstream(base / "data" / "todos.json") << "[]";
        fs::create_symlink(base / "secret.txt", base / "data" / "link-out.txt");
        fs::create_symlink(base / "data" / "pets", base / "data" / "pets-link");
        // A folder link inside a pack, and one elsewhere in the data folder, leading out.
        fs::create_directory_symlink(base, pack / "up");
        fs::create_directories(base / "other-disk" / "cat");
        std::ofstream(base / "other-disk" / "cat" / "b.png") << "png";
        fs::create_directory_symlink(base / "other-disk", base / "data" / "moved");
        // One pet's folder moved to another disk and linked back; a link as the file itself.
        fs::create_directories(base / "other-disk" / "dog" / "v2");
        std::ofstream(base / "other-disk" / "dog" / "v2" / "idle.png") << "png";
        fs::create_directories(base / "other-disk" / "dog" / "v3");
        std::ofstream(base / "other-disk" / "dog" / "v3" / "idle.png") << "png";
        fs::create_symlink(base / "secret.txt", base / "other-disk" / "dog" / "v2" / "link.png");
        fs::create_directory_symlink(base / "other-disk" / "dog", base / "data" / "pets" / "dog");
        // A second data folder whose whole pets folder lives on the other disk.
        fs::create_directories(base / "other-disk" / "pets" / "owl" / "v1");
        std::ofstream(base / "other-disk" / "pets" / "owl" / "v1" / "idle.png") << "png";
        fs::create_directories(base / "data2");
        fs::create_directory_symlink(base / "other-disk" / "pets", base / "data2" / "pets");
        // A third whose claimed version folder is a link to the root of a disk, which holds
        // the pack's picture among the user's files, and a folder link of its own.
        const fs::path disk = base / "disk";
        fs::create_directories(disk / "home");
        std::ofstream(disk / "idle.png") << "png";
        std::ofstream(disk / "notes.txt") << "notes";
        std::ofstream(disk / "home" / "secret.txt") << "secret";
        std::ofstream(disk / "home" / "idle.png") << "png";
        fs::create_directory_symlink(disk / "home", disk / "inner");
        fs::create_directories(base / "data3" / "pets" / "fox");
        fs::create_directory_symlink(disk, base / "data3" / "pets" / "fox" / "v1");
    }
    test_support::TempDir dir{"nimb-assets"};
    static std::string enc(const fs::path& p) {
        std::string out;
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
                out.push_back(static_cast<char>(c));
            else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    }
    // Each data folder with the one pack folder it follows and the files its pack names
    // there: dog's version folder; in the second data folder owl's, reached through the
    // linked pets folder; in the third fox's, a link to a disk's root.
    webshell::FileScope scope(const fs::path& root) const {
        if (root == base / "data") return {root, {{root / "pets" / "dog" / "v2", {"idle.png", "link.png"}}}};
        if (root == base / "data2") return {root, {{root / "pets" / "owl" / "v1", {"idle.png"}}}};
        return {root, {{root / "pets" / "fox" / "v1", {"idle.png"}}}};
    }
    fs::path base;
};

TEST_F(AssetScope, ServesFilesOfTheDataFolderAndTheNamedFilesOfItsFollowedFoldersOnly) {
    const fs::path root = base / "data";
    const fs::path pack = root / "pets" / "cat" / "v1";
    const fs::path fox = base / "data3" / "pets" / "fox" / "v1";
    struct Row {
        std::string path;
        bool served;
        fs::path data = {};
    };
    const Row rows[] = {
        {enc(pack / "a b.png"), true},
        {enc(root / "todos.json"), true},
        {enc(root / "pets-link" / "cat" / "v1" / "a b.png"), true},  // a link that stays inside
        {enc(root / "pets" / "dog" / "v2" / "idle.png"), true},      // the followed folder, on another disk
        {enc(base / "data2" / "pets" / "owl" / "v1" / "idle.png"), true, base / "data2"},  // through the pets folder
        {enc(root / "pets" / "dog" / "v3" / "idle.png"), false},                           // what lies beside it there
        {enc(root / "pets" / "dog" / "v2" / "link.png"), false},                           // a link as the file itself
        {enc(fox / "idle.png"), true, base / "data3"},              // the pack's file, through a link to a disk's root
        {enc(fox / "notes.txt"), false, base / "data3"},            // any other file there
        {enc(fox / "home" / "secret.txt"), false, base / "data3"},  // or below it
        {enc(fox / "inner" / "idle.png"), false, base / "data3"},   // a second link there, to a name of the pack
        {enc(fox / "home" / ".." / "idle.png"), false, base / "data3"},
        {enc(root / "moved" / "cat" / "b.png"), false},  // a folder link elsewhere leads nowhere
        {enc(pack / "up" / "secret.txt"), false},        // nor one inside a pack
        {enc(root / "moved" / ".." / "secret.txt"), false},
        {enc(root / "." / "pets" / "cat" / "v1" / "a b.png"), true},
        {enc(root / "pets" / ".." / ".." / "secret.txt"), false},
        {enc(root) + "%2F..%2Fsecret.txt", false},
        {enc(root / "link-out.txt"), false},
        {enc(base / "data-evil.txt"), false},  // a sibling sharing the root's name as a prefix
        {enc(root), false},
        {enc(root / "pets"), false},
        {enc(root / "missing.png"), false},
        {"relative%2Fpath.png", false},
        {enc(pack / "a b.png") + "%00.txt", false},
        {"%zz", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto got = webshell::open_asset_file(scope(row.data.empty() ? root : row.data), row.path);
        EXPECT_EQ(got.has_value(), row.served) << (got ? got->resolved_path().string() : got.error());
        if (got) {
            EXPECT_FALSE(got->read(0, got->size()).value().empty());
        }
    }
}

// What was judged is what is read: a file put in the path's place after the open does
// not reach the answer.
TEST_F(AssetScope, TheFileJudgedIsTheFileRead) {
    const fs::path file = base / "data" / "pets" / "cat" / "v1" / "a b.png";
    auto opened = webshell::open_asset_file(scope(base / "data"), enc(file));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    fs::remove(file);
    fs::create_symlink(base / "secret.txt", file);
    EXPECT_EQ(opened->read(0, 3).value(), "png");
    EXPECT_EQ(opened->resolved_path(), fs::canonical(base / "data" / "pets" / "cat" / "v1") / "a b.png");
    EXPECT_FALSE(opened->read(1, 3).has_value());  // past the end
}

// A file resolved through a link is held: a link or a file put in its place before it
// is read changes nothing of what was judged and is read.
TEST_F(AssetScope, WhatWasResolvedIsWhatIsRead) {
    const fs::path pack = base / "data" / "pets" / "cat" / "v1";
    fs::create_symlink(pack / "a b.png", pack / "alias.png");
    auto held = webshell::ScopedFile::resolve(pack / "alias.png", webshell::FinalLink::Followed);
    ASSERT_TRUE(held.has_value()) << held.error().text;
    EXPECT_EQ(held->resolved_path(), fs::canonical(pack) / "a b.png");
    fs::remove(pack / "alias.png");
    fs::create_symlink(base / "secret.txt", pack / "alias.png");
    fs::rename(base / "secret.txt", pack / "a b.png");
    ASSERT_TRUE(held->open_for_reading().has_value());
    EXPECT_EQ(held->read(0, held->size()).value(), "png");

    const auto refused = webshell::ScopedFile::resolve(pack / "alias.png", webshell::FinalLink::Refused);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().refusal, webshell::FileRefusal::Link);
}

TEST(Ranges, Table) {
    using K = webshell::RangeRequest::Kind;
    struct Row {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t start, length;
    };
    const Row rows[] = {
        {"", 100, K::Whole, 0, 0},
        {"bytes=0-9", 100, K::Partial, 0, 10},
        {"bytes=90-", 100, K::Partial, 90, 10},
        {"bytes=-10", 100, K::Partial, 90, 10},
        {"bytes=-500", 100, K::Partial, 0, 100},
        {"bytes=50-500", 100, K::Partial, 50, 50},
        {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
        {"bytes=200-300", 100, K::Unsatisfiable, 0, 0},
        {"bytes=0-0", 0, K::Unsatisfiable, 0, 0},
        {"bytes=9-3", 100, K::Whole, 0, 0},
        {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
        {"items=0-1", 100, K::Whole, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        auto got = webshell::parse_range(row.header, row.size);
        EXPECT_EQ(got.kind, row.kind);
        if (row.kind == K::Partial) {
            EXPECT_EQ(got.range.start, row.start);
            EXPECT_EQ(got.range.length, row.length);
        }
    }
}

}  // namespace
