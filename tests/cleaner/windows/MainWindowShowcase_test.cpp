// The main-window showcase (kv_mainwindow_showcase.exe, the screenshot tool)
// runs the real windows, Clean Now among them: it must do so on settings of
// its own, never on what a user stored in the prefix, and leave those alone.
#include <gtest/gtest.h>

#include <string>

#include "cleaner/engine/SettingsStore.h"
#include "MainWindowTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Registry.h"

namespace {

const std::wstring Legacy = kv::LegacySettingsKey;
const std::wstring Current = kv::CurrentSettingsKey;
const wchar_t ShowcaseKey[] = L"Software\\Orbelune\\Kestrelvane Showcase";

class MainWindowShowcase : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = kvtest::ScratchFolder(L"ShowcaseUserFolder");
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, Legacy);
    }
    void TearDown() override { kv::DeleteRegistryTree(HKEY_CURRENT_USER, Legacy); }

    std::wstring folder_;
};

// The user stored a folder to empty every time, checked, and Clean Now's
// rows to clean it by deleting for good; the showcase's Clean Now runs (on
// its own tree) and ends. The user's folder keeps its file, the stored
// settings are as they were, and the showcase's own settings are gone.
TEST_F(MainWindowShowcase, CleanNowRunsOnItsOwnSettingsAndLeavesTheUsersAlone)
{
    kvtest::WriteBytes(folder_ + L"keep.txt", "the user's");
    kv::TSettings user;
    user.Language = L"Template.ini";
    user.EmptyFolders = {{kvtest::WithoutTrailingBackslash(folder_), kv::pkEmptyWithSubFolders, true}};
    user.SpecificTempFolder = true;
    user.DoClean = true;
    user.CleanMethod = kv::cmDeletePermanently;
    kv::SaveSettings(user, Current);
    const kv::TSettings stored = kv::LoadSettings(Current);

    const std::wstring showcase = kvtest::ExecutableFolder() + L"kv_mainwindow_showcase.exe";
    ASSERT_TRUE(kvtest::PathExists(showcase));
    // Long enough for its scan and Clean Now to run; the run waits for its workers before it ends.
    EXPECT_EQ(kvtest::RunProcess(L"\"" + showcase + L"\" cleannow 20", 240000), 0);

    EXPECT_EQ(kvtest::ReadBytes(folder_ + L"keep.txt"), "the user's");
    const kv::TSettings after = kv::LoadSettings(Current);
    EXPECT_EQ(after.EmptyFolders, stored.EmptyFolders);
    EXPECT_EQ(after.SpecificTempFolder, stored.SpecificTempFolder);
    EXPECT_EQ(after.CleanMethod, stored.CleanMethod);
    EXPECT_EQ(after.Language, stored.Language);
    EXPECT_FALSE(kv::RegistryKey::Open(HKEY_CURRENT_USER, ShowcaseKey).IsOpen()) << "the showcase kept its settings";
}

} // namespace
