/*
 * Runs a table of XDG_DATA_HOME and HOME values through xdg_data_dir and checks each row for its
 * folder or for a failure.
 */
#include "webshell/xdg_paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(XdgPaths, DataDirectory) {
    struct Case {
        const char* name;
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        // None means the call must fail; the error text is not compared.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"xdg set", "/xdg", "/home/u", "/xdg/com.quorvel.nimb"},
        {"xdg unset", std::nullopt, "/home/u", "/home/u/.local/share/com.quorvel.nimb"},
        {"xdg empty", "", "/home/u", "/home/u/.local/share/com.quorvel.nimb"},
        {"xdg relative", "data", "/home/u", "/home/u/.local/share/com.quorvel.nimb"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt},
        {"home empty", std::nullopt, "", std::nullopt},
        {"home relative", std::nullopt, "home/u", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = webshell::xdg_data_dir(c.xdg, c.home, "com.quorvel.nimb");
        if (!c.expected) {
            EXPECT_FALSE(dir.has_value());
            continue;
        }
        // Stops the whole test on an unexpected error, later rows included, because the next line
        // reads a value that must exist.
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(dir->string(), *c.expected);
    }
}

}  // namespace
