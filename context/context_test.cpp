#include "context/context.hpp"

#include <gtest/gtest.h>

#include "webshell/updater/updater.hpp"

namespace {

TEST(AppContext, CarriesThePackageInformation) {
    const webshell::AppContext c = context::build_app_context({});
    EXPECT_EQ(c.package.name, "ZorblinNimb");
    EXPECT_EQ(c.package.version, "0.1.7");
    EXPECT_EQ(c.package.description, "A lightweight local desktop pet for Linux and Windows");
    EXPECT_EQ(c.package.package_name, "quorvel-nimb");
    // The version the update check compares against is the package's, and a valid one.
    const auto version = webshell::updater::parse_version(c.package.version);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->text(), c.version);
}

}  // namespace
