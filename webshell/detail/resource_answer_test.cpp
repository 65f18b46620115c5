/*
 * Checks asset_answer against real files on disk. The fixture gives each test a fresh temporary
 * folder with one small HTML file, the tests pass percent-encoded paths with that folder as the
 * scope, and the assertions read the status, body, headers and error text of the answer. No web
 * view or event loop takes part.
 */
#include "webshell/detail/resource_answer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "webshell/serving.hpp"

namespace {

using webshell::detail::asset_answer;
using webshell::detail::ResourceAnswer;

// Gives the first value under exactly this name, case included. An absent header comes back as
// "(none)", so a comparison fails with readable text.
std::string header(const ResourceAnswer& a, std::string_view name) {
    for (const auto& [n, v] : a.headers) {
        if (n == name) return v;
    }
    return "(none)";
}

// Percent-encodes every byte but letters and digits, as the page's encodeURIComponent does at most.
std::string encoded(const std::filesystem::path& path) {
    std::string out;
    // The byte must be unsigned: std::isalnum is undefined for negative values, and a negative c
    // would give a negative index into HEX. A slash, 0x2F, becomes %2F.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

class AssetAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test runs that share the temporary directory apart.
        m_root = std::filesystem::temp_directory_path() / ("nimb-asset-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_root / "pets");
        // The unnamed stream closes at the end of the statement, so the content is written out
        // before a test reads it.
        std::ofstream(m_root / "pets" / "page.html", std::ios::binary) << "<script>alert(1)</script>";
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    std::filesystem::path m_root;
};

// Whatever a pack brings, the page takes it as inert bytes: whole, in part, or refused for range.
TEST_F(AssetAnswer, EveryAnswerIsInert) {
    struct Row {
        const char* name;
        const char* range;
        int status;
        std::string body;
    };
    // The file has 25 bytes. Both ends of a range count, so 1-6 gives the six bytes after the
    // opening bracket, while 100 lies past the end and gives 416 with no body.
    const Row rows[] = {
        {"whole", "", 200, "<script>alert(1)</script>"},
        {"part", "bytes=1-6", 206, "script"},
        {"past the end", "bytes=100-", 416, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto a = asset_answer(webshell::FileScope{m_root, {}}, encoded(m_root / "pets" / "page.html"), row.range,
                                    "http://page.test");
        // An unsatisfiable range is not a refusal: error stays empty and the protective headers
        // are still expected.
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(a.body, row.body);
        EXPECT_EQ(header(a, "Content-Security-Policy"), "default-src 'none'; sandbox");
        EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "http://page.test");
    }
}

TEST_F(AssetAnswer, AFileOutsideTheScopeIsRefused) {
    // A sibling whose name begins with the scope folder's whole name, so comparing paths as plain
    // text prefixes would wrongly let it in.
    const auto outside = m_root.parent_path() / (m_root.filename().string() + "-outside.txt");
    std::ofstream(outside) << "secret";
    const auto a = asset_answer(webshell::FileScope{m_root, {}}, encoded(outside), "", "http://page.test");
    // Removed before the expectations, because TearDown clears only m_root.
    std::filesystem::remove(outside);
    EXPECT_EQ(a.error, "asset path refused: outside the scope");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "");
}

// Only inside the scope does a missing file say so; outside, nothing is told of what exists.
TEST_F(AssetAnswer, AMissingFileInsideTheScopeIsNotFound) {
    const auto inside =
        asset_answer(webshell::FileScope{m_root, {}}, encoded(m_root / "pets" / "missing.png"), "", "http://page.test");
    EXPECT_EQ(inside.status, 404);
    EXPECT_NE(inside.error, "");
    // The same 403 as for a file that exists outside.
    const auto outside = asset_answer(webshell::FileScope{m_root, {}},
                                      encoded(m_root.parent_path() / "nimb-missing.png"), "", "http://page.test");
    EXPECT_EQ(outside.status, 403);
}

}  // namespace
