/*
 * Sets three variables through set_for_this_process, one free and two already the user's, then
 * looks at what is passed on in two ways: from a real child that records its environment, and from
 * the entries of a ChildEnvironment. Both must lack the free one and keep the user's.
 */
#include "webshell/child_environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"
#include "webshell/process.hpp"

namespace webshell {
namespace {

// The variables the shell sets for its own libraries never reach the programs it
// starts; what the user set reaches them unchanged, an empty value included.
TEST(ChildEnvironment, ProgramsStartedGetTheUsersEnvironmentWithoutTheShellsOwnVariables) {
    ::unsetenv("NIMB_TEST_UNSET");
    ::setenv("NIMB_TEST_USERS", "mine", 1);
    ::setenv("NIMB_TEST_EMPTY", "", 1);
    for (const char* name : {"NIMB_TEST_UNSET", "NIMB_TEST_USERS", "NIMB_TEST_EMPTY"}) {
        set_for_this_process(name, "own");
    }
    EXPECT_STREQ(::getenv("NIMB_TEST_UNSET"), "own");
    EXPECT_STREQ(::getenv("NIMB_TEST_USERS"), "mine");
    EXPECT_STREQ(::getenv("NIMB_TEST_EMPTY"), "");

    test_support::TempDir tmp;
    const auto record = tmp.path() / "environment";
    // The shell gets the record's path as $0 and copies the environment it was started with. It
    // writes to a .part file and renames it, so the wait below never sees a half-written record.
    ASSERT_TRUE(start_detached("/bin/sh",
                               {"-c", "cat /proc/$$/environ > \"$0.part\" && mv \"$0.part\" \"$0\"", record.string()})
                    .has_value());
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(30)));
    const auto child = test_support::environment_variables(test_support::read_file(record));
    EXPECT_FALSE(child.contains("NIMB_TEST_UNSET"));
    EXPECT_EQ(child.at("NIMB_TEST_USERS"), "mine");
    EXPECT_EQ(child.at("NIMB_TEST_EMPTY"), "");
    EXPECT_EQ(child.at("PATH"), ::getenv("PATH"));

    const ChildEnvironment environment;
    std::string block;
    // Joined with null bytes as in /proc/PID/environ, so the same parser reads both.
    for (char* const* entry = environment.entries(); *entry != nullptr; ++entry) block += std::string(*entry) + '\0';
    const auto listed = test_support::environment_variables(block);
    EXPECT_FALSE(listed.contains("NIMB_TEST_UNSET"));
    EXPECT_EQ(listed.at("NIMB_TEST_USERS"), "mine");
    ::unsetenv("NIMB_TEST_UNSET");
    ::unsetenv("NIMB_TEST_USERS");
    ::unsetenv("NIMB_TEST_EMPTY");
}

}  // namespace
}  // namespace webshell
