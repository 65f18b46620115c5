/*
 * Checks the login entry against the real registry, with the fixture's tests each under a
 * throwaway key so the user's own entries stay untouched. The fixture hands those keys to the
 * object under test; its helpers play Explorer's part by creating the list and setting marks, or
 * read values back without going through the class. The list is absent until a test creates it,
 * which decides whether enable writes a mark. The last test compares strings alone.
 */
#include "webshell/win32/autostart_registry.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>

namespace webshell::win32 {
namespace {

// Every test works under a key of its own, deleted again afterwards.
class RegistryAutostartTest : public ::testing::Test {
protected:
    // Clears the key beforehand too, since a run stopped midway never reached TearDown. Both
    // subkeys lie under m_root, so one tree deletion removes them.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        m_root = L"SOFTWARE\\QuorvelNimbTests\\" + std::wstring(name.begin(), name.end());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
        m_keys = {m_root + L"\\Run", m_root + L"\\StartupApproved\\Run"};
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str()); }

    // Makes the list without any mark in it; enable opens this key but never creates it.
    void create_approved_list() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_keys.approved.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void set_mark(BYTE first) {
        std::array<BYTE, 12> mark{};
        mark[0] = first;
        mark[4] = 0x55;  // the time of the user's switch; not read
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, m_keys.approved.c_str(), L"ZorblinNimb", REG_BINARY, mark.data(),
                                  mark.size()),
                  ERROR_SUCCESS);
    }
    // Asks for the size first, then for the data. A failed first query gives nullopt, which is how
    // the tests see that a value is absent.
    std::optional<std::vector<BYTE>> read(const std::wstring& key, DWORD expected_type) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"ZorblinNimb", RRF_RT_ANY, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"ZorblinNimb", RRF_RT_ANY, &type, data.data(), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, expected_type);
        // The first size may include room for an extra ending null, so the count from the second
        // call is the one to keep.
        data.resize(size);
        return data;
    }
    RegistryAutostart autostart() {
        return RegistryAutostart(m_keys, L"ZorblinNimb", L"C:\\Program Files\\Nimb\\nimb.exe");
    }

    std::wstring m_root;
    AutostartKeys m_keys;
};

TEST_F(RegistryAutostartTest, RoundTripWithTheApprovedMark) {
    create_approved_list();
    auto entry = autostart();
    EXPECT_EQ(entry.is_enabled(), false);
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);

    const auto command = read(m_keys.run, REG_SZ);
    ASSERT_TRUE(command);
    const std::wstring expected = L"\"C:\\Program Files\\Nimb\\nimb.exe\"";
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(command->data())), expected);
    const auto mark = read(m_keys.approved, REG_BINARY);
    ASSERT_TRUE(mark);
    EXPECT_EQ(*mark, (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(entry.disable());
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_FALSE(read(m_keys.run, REG_SZ));
    // Switching off deletes the Run value only.
    EXPECT_TRUE(read(m_keys.approved, REG_BINARY));
}

TEST_F(RegistryAutostartTest, WithoutTheListOnlyTheRunValueIsWritten) {
    auto entry = autostart();
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);
    EXPECT_FALSE(read(m_keys.approved, REG_BINARY));
}

// The Run value stays in place through all rows, so the mark alone changes the answer: 6 & 1 is 0
// and reads as on, 7 & 1 is 1 and reads as off.
TEST_F(RegistryAutostartTest, TheUsersSwitchInTheListDecides) {
    create_approved_list();
    auto entry = autostart();
    ASSERT_TRUE(entry.enable());
    const struct {
        const char* name;
        BYTE first;
        bool enabled;
    } rows[] = {
        {"approved", 2, true},
        {"approved by policy", 6, true},
        {"switched off", 3, false},
        {"switched off by policy", 7, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_mark(row.first);
        EXPECT_EQ(entry.is_enabled(), row.enabled);
    }
}

TEST_F(RegistryAutostartTest, SwitchingOnAgainAfterTheUserSwitchedItOff) {
    create_approved_list();
    auto entry = autostart();
    ASSERT_TRUE(entry.enable());
    // Plays the user's switch: 3 is odd, so the entry is off though its command is still there,
    // until enable puts 2 back.
    set_mark(3);
    ASSERT_EQ(entry.is_enabled(), false);
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.is_enabled(), true);
}

// Enabling first makes the Run key exist, so the second disable fails for the missing value and
// not for a missing key.
TEST_F(RegistryAutostartTest, SwitchingOffWithoutAnEntryIsTheSystemsNotFoundError) {
    auto entry = autostart();
    ASSERT_TRUE(entry.enable());
    ASSERT_TRUE(entry.disable());
    const auto again = entry.disable();
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().empty());
}

TEST(RegistryAutostart, ThisProcessUsesTheSystemKeysAndItsOwnPath) {
    const AutostartKeys keys = system_autostart_keys();
    EXPECT_EQ(keys.run, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(keys.approved, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
    EXPECT_EQ(run_command(L"C:\\a b\\nimb.exe"), L"\"C:\\a b\\nimb.exe\"");
}

}  // namespace
}  // namespace webshell::win32
