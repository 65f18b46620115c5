#include "webshell/detail/page_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using webshell::detail::Origin;
using webshell::detail::path_on_origin;

constexpr Origin HTTP_PAGE = {"http", "nimb.localhost"};
constexpr Origin SCHEME_PAGE = {"nimb", "localhost"};

TEST(PageAddress, OnlyTheOriginsSchemeAndHostAloneAreOurs) {
    struct Row {
        const char* name;
        Origin origin;
        std::string_view address;
        std::optional<std::string_view> path;
    };
    const Row rows[] = {
        {"our page", HTTP_PAGE, "http://nimb.localhost/index.html", "/index.html"},
        {"our page of our own scheme", SCHEME_PAGE, "nimb://localhost/index.html", "/index.html"},
        {"a query and a fragment", HTTP_PAGE, "http://nimb.localhost/a/b?c=d#e", "/a/b?c=d#e"},
        {"a path-less origin", HTTP_PAGE, "http://nimb.localhost", ""},
        {"a query straight after the host", HTTP_PAGE, "http://nimb.localhost?x=/", "?x=/"},
        {"a fragment straight after the host", SCHEME_PAGE, "nimb://localhost#top", "#top"},
        {"the scheme in upper case", HTTP_PAGE, "HTTP://nimb.localhost/", "/"},
        {"another scheme", HTTP_PAGE, "https://nimb.localhost/", std::nullopt},
        {"the other backend's scheme", SCHEME_PAGE, "http://localhost/", std::nullopt},
        {"the host in upper case", HTTP_PAGE, "http://NIMB.localhost/", std::nullopt},
        {"another host", HTTP_PAGE, "http://asset.localhost/x", std::nullopt},
        {"our host as a prefix", HTTP_PAGE, "http://nimb.localhost.evil.example/", std::nullopt},
        {"our host under another", SCHEME_PAGE, "nimb://evil.localhost/", std::nullopt},
        {"our host with a final dot", HTTP_PAGE, "http://nimb.localhost./", std::nullopt},
        {"our host percent-encoded", HTTP_PAGE, "http://nimb%2Elocalhost/", std::nullopt},
        {"a port", HTTP_PAGE, "http://nimb.localhost:8080/", std::nullopt},
        {"the scheme's own port", HTTP_PAGE, "http://nimb.localhost:80/", std::nullopt},
        {"an empty port", SCHEME_PAGE, "nimb://localhost:/", std::nullopt},
        {"user info naming our host", HTTP_PAGE, "http://nimb.localhost@evil/", std::nullopt},
        {"user info naming our host and port", HTTP_PAGE, "http://nimb.localhost:80@evil.example/", std::nullopt},
        {"user info before our host", HTTP_PAGE, "http://user:word@nimb.localhost/", std::nullopt},
        {"empty user info", SCHEME_PAGE, "nimb://@localhost/", std::nullopt},
        {"one slash", HTTP_PAGE, "http:/nimb.localhost/", std::nullopt},
        {"three slashes", HTTP_PAGE, "http:///nimb.localhost/", std::nullopt},
        {"no authority", SCHEME_PAGE, "nimb:localhost/index.html", std::nullopt},
        {"backslashes", HTTP_PAGE, "http:\\\\nimb.localhost\\", std::nullopt},
        {"no scheme", HTTP_PAGE, "//nimb.localhost/", std::nullopt},
        {"a relative address", HTTP_PAGE, "nimb.localhost/index.html", std::nullopt},
        {"a space before the scheme", HTTP_PAGE, " http://nimb.localhost/", std::nullopt},
        {"a scheme that starts with a digit", SCHEME_PAGE, "1nimb://localhost/", std::nullopt},
        {"about:blank", HTTP_PAGE, "about:blank", std::nullopt},
        {"empty", HTTP_PAGE, "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(path_on_origin(row.address, row.origin), row.path);
    }
}

}  // namespace
