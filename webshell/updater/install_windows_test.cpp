// The Windows installer start: the installer file written, opened through the shell
// with its parameter text, and not waited for. A probe program stands in for the
// installer and for msiexec; it records its command line and holds on until the test
// lets it go, so a started installer is seen while install() has already ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "webshell/testing/fake_app.hpp"
#include "webshell/updater/installer.hpp"
#include "webshell/updater/testing/signing.hpp"
#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;
using webshell::testing::FakeApp;

fs::path probe_path() {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / NIMB_PROBE;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Event {
public:
    explicit Event(std::wstring name)
        : m_name(std::move(name)), m_handle(CreateEventW(nullptr, TRUE, FALSE, m_name.c_str())) {}
    ~Event() { CloseHandle(m_handle); }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] const std::wstring& name() const { return m_name; }

private:
    std::wstring m_name;
    HANDLE m_handle;
};

class WindowsInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Named per process and test: a probe of an earlier test may hold its events still.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::wstring suffix =
            std::to_wstring(GetCurrentProcessId()) + L"-" + std::wstring(test.begin(), test.end());
        m_ready = std::make_unique<Event>(L"nimb-install-ready-" + suffix);
        m_gate = std::make_unique<Event>(L"nimb-install-gate-" + suffix);
        m_report = m_dir.path / "command-line.txt";
        SetEnvironmentVariableW(L"NIMB_PROBE_REPORT", m_report.c_str());
        SetEnvironmentVariableW(L"NIMB_PROBE_READY", m_ready->name().c_str());
        SetEnvironmentVariableW(L"NIMB_PROBE_GATE", m_gate->name().c_str());
        auto version = parse_version("0.2.0");
        ASSERT_TRUE(version);
        m_offer.version = *version;
        m_offer.config.package_name = "quorvel-nimb";
        m_offer.config.mode = InstallMode::Passive;
    }
    void TearDown() override { SetEvent(m_gate->get()); }

    // Runs install() to its end (the fake's exit) and answers the probe's command line.
    std::string install_and_read(std::span<const std::uint8_t> bytes) {
        FakeApp app;
        bool exited = false;
        try {
            static_cast<void>(install(app, m_offer, bytes));
        } catch (const FakeApp::ExitNow& exit) {
            exited = true;
            EXPECT_EQ(exit.code, 0);
        }
        EXPECT_TRUE(exited);
        EXPECT_EQ(app.cleanups, 1);
        // install() has returned while the probe still waits at its gate.
        EXPECT_EQ(WaitForSingleObject(m_ready->get(), 30000), WAIT_OBJECT_0);
        return updater::testing::read_file(m_report);
    }

    updater::testing::TempDir m_dir;
    fs::path m_report;
    std::unique_ptr<Event> m_ready;
    std::unique_ptr<Event> m_gate;
    Offer m_offer;
};

TEST_F(WindowsInstall, AnNsisInstallerIsOpenedWithItsParameters) {
    const std::string line = install_and_read(file_bytes(probe_path()));
    EXPECT_TRUE(line.find("quorvel-nimb-0.2.0-installer.exe") != std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" /P /R /UPDATE /ARGS")) << line;
}

TEST_F(WindowsInstall, AnMsiPackageIsOpenedThroughMsiexecUnderTheSystemRoot) {
    const fs::path root = m_dir.path / "root";
    fs::create_directories(root / "System32");
    fs::copy_file(probe_path(), root / "System32" / "msiexec.exe");
    std::wstring saved(32768, L'\0');
    saved.resize(GetEnvironmentVariableW(L"SYSTEMROOT", saved.data(), static_cast<DWORD>(saved.size())));
    SetEnvironmentVariableW(L"SYSTEMROOT", root.c_str());
    std::vector<std::uint8_t> package = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
    const std::string line = install_and_read(package);
    SetEnvironmentVariableW(L"SYSTEMROOT", saved.c_str());
    EXPECT_TRUE(line.find("/i ") != std::string::npos) << line;
    EXPECT_TRUE(line.find("quorvel-nimb-0.2.0-installer.msi") != std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"")) << line;
}

TEST_F(WindowsInstall, OtherBytesAreRefusedAndNothingIsStarted) {
    FakeApp app;
    const std::vector<std::uint8_t> bytes = {'#', '!', '/', 'b', 'i', 'n'};
    const auto result = install(app, m_offer, bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid updater binary format");
    EXPECT_EQ(app.cleanups, 0);
}

}  // namespace
}  // namespace webshell::updater
