// The PowerShell worker under Windows, with a stand-in program where powershell.exe
// would be: the hidden start with three pipes, the arguments and the answers.
#include <windows.h>

#include <gtest/gtest.h>

#include "capture/capture.hpp"

namespace capture {
namespace {

namespace fs = std::filesystem;

class PowerShellWorker : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring self(MAX_PATH, L'\0');
        // The call returns the length without the terminator, so resizing cuts the unused zeros
        // that would otherwise end up in the path.
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        // The process id keeps test processes running side by side out of each other's folder.
        m_root = fs::temp_directory_path() / ("nimb-system-root-" + std::to_string(GetCurrentProcessId()));
        const fs::path folder = m_root / "System32" / "WindowsPowerShell" / "v1.0";
        fs::create_directories(folder);
        fs::copy_file(fs::path(self).parent_path() / NIMB_FAKE_POWERSHELL, folder / "powershell.exe",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        SetEnvironmentVariableW(L"NIMB_FAKE_ANSWER", nullptr);
    }
    records::Result<records::CaptureResult> run(const wchar_t* answer) {
        // The started program inherits this variable, so it must be set before the run.
        SetEnvironmentVariableW(L"NIMB_FAKE_ANSWER", answer);
        return run_region_capture(powershell_worker(m_root));
    }
    fs::path m_root;
};

TEST_F(PowerShellWorker, FindsPowerShellUnderTheSystemRoot) {
    const WorkerCommand worker = powershell_worker(m_root);
    EXPECT_EQ(worker.program, m_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    EXPECT_EQ(powershell_worker(std::nullopt).program, fs::path("powershell.exe"));
}

TEST_F(PowerShellWorker, AnswersFromTheScriptsOutput) {
    const struct {
        const wchar_t* answer;
        bool saved;
        std::optional<std::string> path;
    } rows[] = {
        {L"copied", false, std::nullopt},
        {L"saved", true, "C:\\Users\\pet\\截图 1.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.answer)));
        const auto result = run(row.answer);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->copied);
        EXPECT_EQ(result->saved, row.saved);
        EXPECT_EQ(result->path, row.path);
    }
}

TEST_F(PowerShellWorker, FailuresCarryTheScriptsText) {
    // "cancelled" and the empty answer come with exit code 0 and still have to be errors. "fail"
    // exits with 1 and its text follows a prefix; "fail-quietly" writes nothing, so the text of
    // worker_failed_silently is expected.
    const struct {
        const wchar_t* answer;
        std::string error;
    } rows[] = {
        {L"cancelled", "截屏已取消"},
        {L"fail", "系统截屏失败：无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。"},
        {L"fail-quietly", "系统截屏失败，请确认当前处于可交互的 Windows 桌面会话"},
        {L"", "系统截屏没有返回有效结果"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.answer)));
        const auto result = run(row.answer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.error);
    }
}

TEST_F(PowerShellWorker, TheScriptGetsTheSuggestedFileName) {
    const auto result = run(L"name");
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->path);
    EXPECT_TRUE(result->path->starts_with("ZorblinNimb截图-")) << *result->path;
    EXPECT_TRUE(result->path->ends_with(".png")) << *result->path;
}

TEST_F(PowerShellWorker, AProgramThatCannotStartIsReported) {
    // The folder exists and only the program is missing, so the start itself is what fails.
    const auto result = run_region_capture(WorkerCommand{m_root / "missing.exe", {}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("无法启动系统截屏：")) << result.error();
}

}  // namespace
}  // namespace capture
