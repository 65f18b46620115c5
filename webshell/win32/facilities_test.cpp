/*
 * Checks the Windows side of the app data folder and of starting detached programs against the
 * real system. The start tests run a probe program found beside the test binary and tell it
 * through environment variables where to write its findings and which named events to use. The
 * probe signals one event when its report can be read, and in the first of these tests it is held
 * on a second. Those variables belong to the whole test process, so what one test sets is still
 * there for the next unless removed.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "webshell/child_environment.hpp"
#include "webshell/detail/backend.hpp"
#include "webshell/process.hpp"
#include "webshell/win32/text.hpp"

namespace webshell {
namespace {

namespace fs = std::filesystem;

fs::path this_program() {
    // The buffer starts at MAX_PATH characters and is cut to the length returned, so no padding
    // nulls end up in the path.
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

TEST(KnownFolder, AppDataIsTheRoamingFolderJoinedWithTheIdentifier) {
    PWSTR roaming = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    // The path takes its own copy, so the shell's buffer can be freed before an assertion that may
    // leave the test early.
    const fs::path expected = fs::path(roaming) / L"com.quorvel.nimb";
    CoTaskMemFree(roaming);
    const auto dir = detail::app_data_dir_for("com.quorvel.nimb");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, expected);
    EXPECT_TRUE(dir->is_absolute());
}

// A named manual-reset event, created unsignalled. Once set it stays set, so a wait that begins
// after the signal still succeeds. The name is kept so it can be handed to another process, which
// opens the same event by it.
class Event {
public:
    explicit Event(const std::wstring& name)
        : m_name(name), m_handle(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
    ~Event() { CloseHandle(m_handle); }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] const std::wstring& name() const { return m_name; }

private:
    std::wstring m_name;
    HANDLE m_handle;
};

TEST(StartDetached, StartsTheProgramWithItsArgumentsAndDoesNotWait) {
    const fs::path probe = this_program().parent_path() / NIMB_PROBE;
    const fs::path report =
        fs::temp_directory_path() / ("nimb-probe-" + std::to_string(GetCurrentProcessId()) + ".txt");
    // Process ids are reused, so a report left by an earlier run could otherwise be read as this
    // one's.
    fs::remove(report);
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    Event ready(L"nimb-probe-ready-" + suffix);
    Event gate(L"nimb-probe-gate-" + suffix);
    SetEnvironmentVariableW(L"NIMB_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"NIMB_PROBE_READY", ready.name().c_str());
    SetEnvironmentVariableW(L"NIMB_PROBE_GATE", gate.name().c_str());

    // The probe holds on until the gate opens: returning now shows nothing waited for it.
    const auto started = start_detached(win32::narrow(probe.wstring()), {"https://nimb.quorvel.example", "a b", ""});
    ASSERT_TRUE(started) << started.error();
    // The gate is still closed here, so a start that waited for the probe to exit could not have
    // reached this line. The wait is bounded to 30 seconds.
    ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);
    SetEvent(gate.get());

    std::ifstream in(report, std::ios::binary);
    std::stringstream line;
    line << in.rdbuf();
    // Only arguments that need quotes get them: the address stays bare, "a b" is quoted for its
    // space, and the empty argument becomes "" so that it is not lost.
    EXPECT_EQ(line.str(), win32::narrow(probe.wstring()) + " https://nimb.quorvel.example \"a b\" \"\"");
    in.close();
    fs::remove(report);
}

// What the shell sets for its own libraries (the web view's first background) never
// reaches the programs it starts; what the user set reaches them unchanged.
TEST(StartDetached, TheProgramGetsTheUsersEnvironmentWithoutTheShellsOwnVariables) {
    const fs::path probe = this_program().parent_path() / NIMB_PROBE;
    const std::string tag = std::to_string(GetCurrentProcessId());
    const fs::path report = fs::temp_directory_path() / ("nimb-probe-line-" + tag + ".txt");
    const fs::path environment = fs::temp_directory_path() / ("nimb-probe-environment-" + tag + ".txt");
    Event ready(L"nimb-probe-environment-ready-" + win32::widen(tag));
    SetEnvironmentVariableW(L"NIMB_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"NIMB_PROBE_ENVIRONMENT", environment.c_str());
    SetEnvironmentVariableW(L"NIMB_PROBE_READY", ready.name().c_str());
    // A null value removes the variable, here the gate name the previous test left set.
    SetEnvironmentVariableW(L"NIMB_PROBE_GATE", nullptr);
    SetEnvironmentVariableW(L"NIMB_TEST_OWN", nullptr);
    // Set before the calls below, so one name already has a user's value and the other has none:
    // the two cases the test tells apart.
    SetEnvironmentVariableW(L"NIMB_TEST_USERS", L"mine");
    set_for_this_process("NIMB_TEST_OWN", "own");
    set_for_this_process("NIMB_TEST_USERS", "own");

    const auto started = start_detached(win32::narrow(probe.wstring()), {});
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);
    std::ifstream in(environment, std::ios::binary);
    std::stringstream entries;
    entries << in.rdbuf();
    in.close();
    // The added newline lets the first entry match "\nNAME=" like the later ones; without it an
    // unwanted variable at the very start would go unnoticed.
    const std::string text = "\n" + entries.str();
    EXPECT_EQ(text.find("\nNIMB_TEST_OWN="), std::string::npos) << text;
    EXPECT_NE(text.find("\nNIMB_TEST_USERS=mine\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNIMB_PROBE_READY="), std::string::npos) << text;
    SetEnvironmentVariableW(L"NIMB_PROBE_ENVIRONMENT", nullptr);
    SetEnvironmentVariableW(L"NIMB_TEST_USERS", nullptr);
    fs::remove(report);
    fs::remove(environment);
}

TEST(StartDetached, AProgramThatCannotBeStartedIsTheSystemsError) {
    const auto started = start_detached("nimb-no-such-program.exe", {});
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace webshell
