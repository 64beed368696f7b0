/*
 * Tests for picking, loading and showing the program's language table, from the file list up to
 * every window's captions. The LanguageChooser fixture points the program folder at a scratch
 * folder, writes .ini files into its language folder, and checks how ListLanguageFiles,
 * BuildLanguageList and the choice helpers turn them into name/path pairs and pick an entry.
 * ChooserWindow adds a running application and a clean settings key, then works the real
 * TLanguageForm from inside its modal loop through ChooserDriver, whose timer finds the window,
 * records it and plays the user's part. LongerLanguage loads a table whose texts are longer than
 * English and measures every main-window page and dialog for cut captions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cleaner/engine/SettingsStore.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/LangDataUnit.h"
#include "cleaner/windows/LanguageUnit.h"
#include "cleaner/windows/MainUnit.h"
#include "cleaner/windows/UiText.h"
#include "common/FormDriver.h"
#include "common/TestSupport.h"
#include "platform/Registry.h"
#include "platform/TextCodec.h"
#include "platform/forms/Timer.h"

namespace {

// Saves the two globals a test may change and restores them afterwards, so each test starts with a
// fresh scratch program folder and whatever language file was set before it.
class LanguageChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedProgramFolder_ = kv::ProgramFolder;
        savedLanguageFile_ = kv::LanguageFile;
        // Every language path in these tests derives from ProgramFolder, so moving it here is what
        // keeps the tests off the real language folder.
        kv::ProgramFolder = kvtest::ScratchFolder(L"Chooser");
    }
    void TearDown() override
    {
        kv::ProgramFolder = savedProgramFolder_;
        kv::LanguageFile = savedLanguageFile_;
    }

    // Creates the language folder if needed and writes the raw bytes under the given name,
    // returning the full path, which is what the list helpers report for the file.
    std::wstring Write(const wchar_t* name, std::string_view bytes)
    {
        ::CreateDirectoryW(kv::LanguageFolder().c_str(), nullptr);
        const std::wstring path = kv::LanguageFolder() + name;
        kvtest::WriteBytes(path, bytes);
        return path;
    }

    std::wstring Path(const wchar_t* name) { return kv::LanguageFolder() + name; }

private:
    std::wstring savedProgramFolder_;
    std::wstring savedLanguageFile_;
};

// A StringList holds display names and full paths in alternate lines, name first; the template
// alone yields one pair whose name is English.
TEST_F(LanguageChooser, WithOnlyTheTemplateTheListHoldsEnglish)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    const kv::StringList list = kv::ListLanguageFiles();
    EXPECT_EQ(list.Lines(), (std::vector<std::wstring>{L"English", kv::LanguageTemplatePath()}));
    EXPECT_EQ(kv::LanguageChoices(list), std::vector<std::wstring>{L"English"});
    EXPECT_EQ(kv::LanguageFileForChoice(list, L"English"), kv::LanguageTemplatePath());
    // Name lookup ignores case: ENGLISH finds the same entry as English.
    EXPECT_EQ(kv::LanguageFileForChoice(list, L"ENGLISH"), kv::LanguageTemplatePath());
    EXPECT_EQ(kv::LanguageFileForChoice(list, L""), std::nullopt); // OK with nothing selected changes nothing
}

// Each file is listed as None for a different reason: no Info section, an empty Language value, or
// a code page that cannot be used; only the wide-text file has a readable name.
TEST_F(LanguageChooser, FilesWithoutANameAreListedAsNone)
{
    Write(L"nameless.ini", "[Strings]\r\n0141=x\r\n");
    Write(L"emptyname.ini", "[Info]\r\nLanguage=\r\n");
    Write(L"badcodepage.ini", "[Info]\r\nLanguage=Klingon\r\nCodePage=12345\r\n");
    // The length 40 is passed because the literal holds embedded zero bytes, which would otherwise
    // end the string at its first zero.
    Write(L"wide.ini", std::string("\xFF\xFE[\0I\0n\0f\0o\0]\0\r\0\n\0L\0a\0n\0g\0u\0a\0g\0e\0=\0\x14\x04\x30\x04", 40));
    const kv::StringList list = kv::ListLanguageFiles();
    // Pairs come out in case-insensitive order of file path (badcodepage, emptyname, nameless,
    // wide), not in order of display name.
    EXPECT_EQ(list.Lines(), (std::vector<std::wstring>{L"None", Path(L"badcodepage.ini"), L"None", Path(L"emptyname.ini"),
                                                       L"None", Path(L"nameless.ini"), L"\u0414\u0430",
                                                       Path(L"wide.ini")}));
}

// Neither a different extension (.inix, .txt) nor a folder whose name ends in .ini gets listed; a
// file is taken only when its name ends exactly in .ini.
TEST_F(LanguageChooser, OnlyIniFilesAreListed)
{
    Write(L"a.ini", "[Info]\r\nLanguage=A\r\n");
    Write(L"notes.inix", "[Info]\r\nLanguage=Inix\r\n");
    Write(L"Unicode.txt", "\xFF\xFE");
    ::CreateDirectoryW(Path(L"Folder.ini").c_str(), nullptr);
    const kv::StringList list = kv::ListLanguageFiles();
    EXPECT_EQ(list.Lines(), (std::vector<std::wstring>{L"A", Path(L"a.ini")}));
}

// A program folder with no Language folder under it gives an empty list, and with nothing to
// choose from the start-up choice is the empty name.
TEST_F(LanguageChooser, NoLanguageFolderListsNothing)
{
    const kv::StringList list = kv::ListLanguageFiles();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(kv::StartupLanguageChoice(list), L"");
}

// Two files with the same name resolve to the same one, whatever order the
// file system enumerates them in (Wine sorts its listings, FAT and network
// shares do not).
TEST_F(LanguageChooser, ListIsIndependentOfEnumerationOrder)
{
    // Write returns each file's full path, so this vector stands for one enumeration of the folder
    // that BuildLanguageList can be fed in either direction.
    const std::vector<std::wstring> found = {Write(L"zz-de.ini", "[Info]\r\nLanguage=Deutsch\r\n"),
                                             Write(L"Template.ini", "[Info]\r\nLanguage=English\r\n"),
                                             Write(L"AA-de.ini", "[Info]\r\nLanguage=Deutsch\r\n"),
                                             Write(L"mid.ini", "[Info]\r\nLanguage=Espa\xF1ol\r\n")};
    // Sorted by path ignoring case, AA-de.ini comes before mid.ini, Template.ini and zz-de.ini, so
    // the two Deutsch entries land first and last.
    const std::vector<std::wstring> expected = {L"Deutsch", Path(L"AA-de.ini"), kv::AnsiToWide("Espa\xF1ol"),
                                                Path(L"mid.ini"), L"English", kv::LanguageTemplatePath(),
                                                L"Deutsch", Path(L"zz-de.ini")};
    // Both the given and the reversed order must give the same list, and a lookup of Deutsch must
    // return AA-de.ini, the first by path, each time.
    for (const bool reversed : {false, true}) {
        const kv::StringList list =
            kv::BuildLanguageList(reversed ? std::vector<std::wstring>(found.rbegin(), found.rend()) : found);
        EXPECT_EQ(list.Lines(), expected);
        EXPECT_EQ(kv::LanguageFileForChoice(list, L"Deutsch"), Path(L"AA-de.ini"));
        EXPECT_EQ(kv::LanguageFileForChoice(list, L"English"), kv::LanguageTemplatePath());
    }
    // The real folder listing must match too, whatever order the file system returns.
    EXPECT_EQ(kv::ListLanguageFiles().Lines(), expected);
}

// LanguageChoiceFor maps the current file's path to its display name, matching the path without
// regard to case; StartupLanguageChoice instead prefers the template's entry.
TEST_F(LanguageChooser, PreselectionFollowsTheCurrentFileOrTheTemplate)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    const std::wstring german = Write(L"de.ini", "[Info]\r\nLanguage=Deutsch\r\n");
    Write(L"aa.ini", "[Info]\r\nLanguage=Afrikaans\r\n");
    const kv::StringList list = kv::ListLanguageFiles();

    EXPECT_EQ(kv::LanguageChoiceFor(list, german), L"Deutsch");
    EXPECT_EQ(kv::LanguageChoiceFor(list, kv::LanguageFolder() + L"DE.INI"), L"Deutsch");
    // A path that is not in the list gives the empty name, which leaves nothing preselected.
    EXPECT_EQ(kv::LanguageChoiceFor(list, kv::LanguageFolder() + L"gone.ini"), L"");
    EXPECT_EQ(kv::LanguageChoiceFor(list, L"Deutsch"), L""); // a name is not a file
    // At start-up the template wins even over names that sort first.
    EXPECT_EQ(kv::StartupLanguageChoice(list), L"English");

    ::DeleteFileW(kv::LanguageTemplatePath().c_str());
    // With the template gone, the start-up choice falls to the first name in sorted order:
    // Afrikaans before Deutsch.
    EXPECT_EQ(kv::StartupLanguageChoice(kv::ListLanguageFiles()), L"Afrikaans");
}

// Builds the list by hand, name then path, to check the order of the names alone: case is ignored,
// so deutsch sorts before English and Z1 before zulu, and None is listed like any other name.
TEST(LanguageChoices, SortLikeTheComboBoxIgnoringCase)
{
    kv::StringList list;
    for (const wchar_t* name : {L"zulu", L"Z1", L"English", L"deutsch", L"None"}) {
        list.Add(name);
        list.Add(std::wstring(L"C:\\x\\") + name + L".ini");
    }
    EXPECT_EQ(kv::LanguageChoices(list),
              (std::vector<std::wstring>{L"deutsch", L"English", L"None", L"Z1", L"zulu"}));
}

// ---------------------------------------------------------------------------
// The language step of start-up

TEST_F(LanguageChooser, StoredFileThatExistsIsLoadedWithoutTheChooser)
{
    // Entry 0141 in the file feeds LanguageText(141), which the checks below use to tell which
    // table is loaded.
    Write(L"de.ini", "[Info]\r\nLanguage=Deutsch\r\n[Strings]\r\n0141=Willkommen\r\n");
    int shown = 0;
    // The arguments are the stored file name, the job-mode flag and the callback that runs the
    // chooser; a stored name that exists needs no callback.
    kv::LoadStartupLanguage(L"de.ini", false, [&] { ++shown; });
    EXPECT_EQ(shown, 0);
    // The stored value is a bare file name; LanguageFile becomes its full path inside the language
    // folder.
    EXPECT_EQ(kv::LanguageFile, Path(L"de.ini"));
    EXPECT_EQ(kv::LanguageText(141), L"Willkommen");
    EXPECT_TRUE(kvtest::PathExists(kv::LanguageTemplatePath())); // rewritten first
}

TEST_F(LanguageChooser, MissingFileShowsTheChooserAndLoadsItsChoice)
{
    // The name bytes are passed through AnsiToWide below, so the lookup uses the same conversion
    // the listing applies to the file.
    const std::wstring french = Write(L"fr.ini", "[Info]\r\nLanguage=Fran\xE7\x61is\r\n[Strings]\r\n0141=Bienvenue\r\n");
    // Three ways to have no usable file: a name whose file is missing, no stored value at all, and
    // an empty value; each must show the chooser exactly once.
    for (const std::optional<std::wstring>& stored : {std::optional<std::wstring>(L"gone.ini"),
                                                      std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        int shown = 0;
        kv::LoadStartupLanguage(stored, false, [&] {
            ++shown;
            // What the chooser does: the template preselected, OK on the French entry.
            const kv::StringList list = kv::ListLanguageFiles();
            EXPECT_EQ(kv::StartupLanguageChoice(list), L"English");
            // The callback plays the chooser's OK: it sets LanguageFile, and LoadStartupLanguage
            // loads that file once the callback returns.
            kv::LanguageFile = *kv::LanguageFileForChoice(list, kv::AnsiToWide("Fran\xE7\x61is"));
        });
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(kv::LanguageFile, french);
        EXPECT_EQ(kv::LanguageText(141), L"Bienvenue");
    }
}

TEST_F(LanguageChooser, ChooserClosedWithoutAChoiceLeavesEnglish)
{
    // The callback sets no file, so the built-in English texts stay in force.
    kv::LoadStartupLanguage(L"gone.ini", false, [] {});
    EXPECT_EQ(kv::LanguageText(141), L"Welcome to Kestrelvane!");
}

// In job mode the chooser is never called; a missing file falls back to the template path, while a
// file that exists still loads.
TEST_F(LanguageChooser, JobModeFallsBackToEnglishWithoutTheChooser)
{
    Write(L"de.ini", "[Info]\r\nLanguage=Deutsch\r\n[Strings]\r\n0141=Willkommen\r\n");
    int shown = 0;
    kv::LoadStartupLanguage(L"gone.ini", true, [&] { ++shown; });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
    EXPECT_EQ(kv::LanguageText(141), L"Welcome to Kestrelvane!");

    kv::LoadStartupLanguage(L"de.ini", true, [&] { ++shown; });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(kv::LanguageText(141), L"Willkommen");
}

TEST_F(LanguageChooser, UnwritableLanguageFolderDoesNotStopStartUp)
{
    // "Language" is a file: neither the template nor anything else can be written.
    kvtest::WriteBytes(kv::ProgramFolder + L"Language", "in the way");
    int shown = 0;
    kv::LoadStartupLanguage(L"de.ini", true, [&] { ++shown; });
    EXPECT_EQ(shown, 0);
    // Even then the table holds its full 255 entries of built-in English, which is why UiText of
    // 255 is empty further down.
    EXPECT_EQ(kv::LanguageStrings.size(), 255u);
    EXPECT_EQ(kv::LanguageText(141), L"Welcome to Kestrelvane!");

    kv::LoadStartupLanguage(L"de.ini", false, [&] {
        ++shown;
        // The chooser still runs when not in job mode, but finds nothing to list.
        EXPECT_TRUE(kv::ListLanguageFiles().Empty());
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(kv::LanguageText(141), L"Welcome to Kestrelvane!");
}

// ---------------------------------------------------------------------------
// The chooser's window

// Works the chooser from inside its modal loop once it is up, as a person
// would, and keeps what it showed. A chooser the action leaves open is closed
// after a while, so a fault fails the test instead of hanging it.
// What the chooser showed, and how it went.
struct ChooserSeen {
    // Counts each distinct chooser window the driver served; zero means the chooser never came up
    // while the driver lived.
    int timesShown = 0;
    // Set when a served chooser was still visible after five seconds and the driver closed it.
    bool leftOpen = false;
    std::wstring caption;
    std::vector<std::wstring> items;
    std::wstring preselected;
};

// Constructing a driver starts its timer; the timer is served by whatever message loop runs next,
// so a driver made before ShowModal or PrepareStartupLanguage polls from inside the chooser's
// modal loop. The driver must outlive that call, and only what it saw is kept.
class ChooserDriver : public ChooserSeen {
public:
    using Action = std::function<void(kv::TLanguageForm&)>;
    explicit ChooserDriver(Action act) : act_(std::move(act))
    {
        poll_.OnTimer = [this] { Poll(); };
        poll_.Start();
    }

private:
    void Poll()
    {
        HWND window = kvtest::FindForm(L"TLanguageForm");
        // Nothing to do until a chooser window exists and is visible; polls before that are
        // skipped.
        if (!window || !::IsWindowVisible(window)) return;
        // The same window handle means the action has already run on it; only the five-second
        // watchdog is left. The DWORD subtraction stays right across a wrap of the tick count.
        if (window == served_) {
            if (::GetTickCount() - servedAt_ > 5000) {
                leftOpen = true;
                ::PostMessageW(window, WM_CLOSE, 0, 0);
            }
            return;
        }
        // A new window: remember it and the time, so the action runs only once for it.
        served_ = window;
        servedAt_ = ::GetTickCount();
        ++timesShown;
        // The reference dynamic_cast throws std::bad_cast if the form found is not a
        // TLanguageForm, which fails the test instead of working the wrong form.
        auto& form = dynamic_cast<kv::TLanguageForm&>(*kvtest::FindFormObject(L"TLanguageForm"));
        caption = form.Text();
        items.clear();
        // The items are read back from the combo box after its own sorting, so they show what the
        // user would see.
        for (int i = 0; i < form.LangComboBox->Count(); ++i) items.push_back(form.LangComboBox->Item(i));
        preselected = form.LangComboBox->Text();
        // A null action only records the window; the tests that pass nullptr expect no chooser, so
        // a chooser that does show stays until the watchdog closes it.
        if (act_) act_(form);
    }

    Action act_;
    // The timer is constructed with 20 as its interval; OnTimer is set and the timer started in
    // the constructor body, after every member exists.
    kv::forms::Timer poll_{20};
    HWND served_ = nullptr;
    DWORD servedAt_ = 0;
};

void ChooseAndPressOk(kv::TLanguageForm& form, const std::wstring& name)
{
    kvtest::ChooseComboItem(*form.LangComboBox, name);
    kvtest::Click(*form.OKButton);
}

// The registry path where the legacy settings keep the stored Language value that start-up reads.
const std::wstring SettingsKey = std::wstring(kv::LegacySettingsKey) + L"\\Settings";
// A German table with a welcome text at 0141 and a caption for the chooser at 0189.
constexpr char German[] = "[Info]\r\nLanguage=Deutsch\r\n[Strings]\r\n0141=Willkommen\r\n0189=Sprache w\xE4hlen\r\n";

class ChooserWindow : public LanguageChooser {
protected:
    void SetUp() override
    {
        LanguageChooser::SetUp();
        kvtest::StartApplication();
        savedRoot_ = kv::SettingsRoot;
        // Points the settings at the legacy key and empties it, so start-up finds exactly what
        // StoreLanguage put there and nothing left from another test.
        kv::SettingsRoot = kv::LegacySettingsKey;
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        kv::JobMode = false;
    }
    void TearDown() override
    {
        // A null source sends UiText back to its built-in English, so a table loaded by one test
        // cannot change another's captions.
        kv::SetUiTextSource(nullptr);
        kv::JobMode = false;
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        kv::SettingsRoot = savedRoot_;
        LanguageChooser::TearDown();
    }

    static void StoreLanguage(const wchar_t* fileName)
    {
        // Creates the Settings key if needed and writes the bare file name as the Language value.
        kv::RegistryKey::Create(HKEY_CURRENT_USER, SettingsKey).WriteString(L"Language", fileName);
    }

    // Runs the chooser modally as the Options menu does, worked by `act`.
    static ChooserSeen RunChooser(const ChooserDriver::Action& act)
    {
        // The driver is made first so its timer is running before ShowModal enters the modal loop.
        ChooserDriver driver(act);
        kv::TLanguageForm chooser;
        chooser.ShowModal();
        // Returning the driver as a ChooserSeen copies only what it saw; the timer and action go
        // with the driver when the function returns.
        return driver;
    }

private:
    std::wstring savedRoot_;
};

TEST_F(ChooserWindow, StartUpAsksForALanguageWhenTheChosenFileIsMissing)
{
    const std::wstring german = Write(L"de.ini", German);
    for (const wchar_t* stored : {L"gone.ini", L""}) {
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        // An empty name here writes no value at all, unlike the empty string stored in the
        // LoadStartupLanguage test above.
        if (*stored) StoreLanguage(stored);
        // Cleared so the file chosen in the loop's first pass cannot count as the current file in
        // the second.
        kv::LanguageFile.clear();
        ChooserDriver driver([](kv::TLanguageForm& form) { ChooseAndPressOk(form, L"Deutsch"); });
        kv::PrepareStartupLanguage();

        EXPECT_EQ(driver.timesShown, 1);
        EXPECT_FALSE(driver.leftOpen);
        EXPECT_EQ(driver.caption, L"Select your language skin!");
        // English is listed because start-up writes the template before it shows the chooser.
        EXPECT_EQ(driver.items, (std::vector<std::wstring>{L"Deutsch", L"English"}));
        EXPECT_EQ(driver.preselected, L"English");
        EXPECT_EQ(kv::LanguageFile, german);
        EXPECT_EQ(kv::LanguageText(141), L"Willkommen");
        EXPECT_EQ(kv::UiText(141), L"Willkommen") << "the windows take their texts from the loaded table";
        // FindForm finds no chooser window once PrepareStartupLanguage returns.
        EXPECT_EQ(kvtest::FindForm(L"TLanguageForm"), nullptr) << "the chooser is freed after use";
    }
}

TEST_F(ChooserWindow, StartUpTakesTheTemplateWhenTheUserJustPressesOk)
{
    Write(L"de.ini", German);
    // Pressing OK on the preselected English entry makes the template the language file.
    ChooserDriver driver([](kv::TLanguageForm& form) { kvtest::Click(*form.OKButton); });
    kv::PrepareStartupLanguage();
    EXPECT_EQ(driver.timesShown, 1);
    EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
    EXPECT_EQ(kv::UiText(141), L"Welcome to Kestrelvane!");
}

// Escape or the close box on the first start's chooser goes on in English
// and takes it as the choice: the exit stores it, and the next start asks no more.
TEST_F(ChooserWindow, StartUpKeepsEnglishWhenTheChooserIsClosedWithoutOk)
{
    Write(L"de.ini", German);
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Escape");
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        // ChooseSettingsRoot picks the root the program itself would use, so the exit below stores
        // under CurrentSettingsKey and the next start reads it from there.
        kv::SettingsRoot = kv::ChooseSettingsRoot();
        kv::LanguageFile.clear();
        {
            // Picking Deutsch before leaving shows that leaving without OK ignores the combo box's
            // current entry.
            ChooserDriver driver([closeBox](kv::TLanguageForm& form) {
                kvtest::ChooseComboItem(*form.LangComboBox, L"Deutsch");
                if (closeBox)
                    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
                else
                    kvtest::PressKey(*form.LangComboBox, VK_ESCAPE);
            });
            kv::PrepareStartupLanguage();
            EXPECT_EQ(driver.timesShown, 1);
            EXPECT_FALSE(driver.leftOpen);
        }
        EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
        EXPECT_EQ(kv::UiText(141), L"Welcome to Kestrelvane!");

        // The program's exit stores the language like a chosen one.
        {
            kv::TMainForm form;
            form.Close();
        }
        EXPECT_EQ(kv::RegistryKey::Open(HKEY_CURRENT_USER, std::wstring(kv::CurrentSettingsKey) + L"\\Settings")
                      .ReadString(L"Language"),
                  std::optional<std::wstring>(L"Template.ini"));
        kv::SettingsRoot = kv::ChooseSettingsRoot();
        kv::LanguageFile.clear();
        // The second start finds Template.ini stored and must not show the chooser; an OK action
        // is given so a chooser that did show would close at once and the count would fail the
        // test.
        ChooserDriver next([](kv::TLanguageForm& form) { kvtest::Click(*form.OKButton); });
        kv::PrepareStartupLanguage();
        EXPECT_EQ(next.timesShown, 0) << "the chooser came back at the next start";
        EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
    }
}

TEST_F(ChooserWindow, StartUpWithTheStoredFileShowsNoChooser)
{
    const std::wstring german = Write(L"de.ini", German);
    StoreLanguage(L"de.ini");
    ChooserDriver driver(nullptr);
    kv::PrepareStartupLanguage();
    EXPECT_EQ(driver.timesShown, 0);
    EXPECT_EQ(kv::LanguageFile, german);
    EXPECT_EQ(kv::UiText(141), L"Willkommen");
}

TEST_F(ChooserWindow, AStoredNameWithAPathCountsAsNoFile)
{
    // A German file outside the language folder, and one inside it.
    kvtest::WriteBytes(kv::ProgramFolder + L"outside.ini", German);
    Write(L"de.ini", German);
    // A relative path with backslash, an absolute path and a relative path with forward slash all
    // name a real German file, yet each counts as no stored file, so the chooser is shown.
    for (const std::wstring& stored : {std::wstring(L"..\\outside.ini"), kv::ProgramFolder + L"outside.ini",
                                       std::wstring(L"../outside.ini")}) {
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        StoreLanguage(stored.c_str());
        kv::LanguageFile.clear();
        ChooserDriver driver([](kv::TLanguageForm& form) { kvtest::Click(*form.OKButton); });
        kv::PrepareStartupLanguage();
        EXPECT_EQ(driver.timesShown, 1) << testing::PrintToString(stored);
        EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
        EXPECT_EQ(kv::UiText(141), L"Welcome to Kestrelvane!");
    }
    // In a job the same value falls back to English without asking.
    kv::JobMode = true;
    ChooserDriver driver(nullptr);
    kv::PrepareStartupLanguage();
    EXPECT_EQ(driver.timesShown, 0);
    EXPECT_EQ(kv::UiText(141), L"Welcome to Kestrelvane!");
}

TEST_F(ChooserWindow, JobModeNeverShowsTheChooser)
{
    Write(L"de.ini", German);
    kv::JobMode = true;
    for (const wchar_t* stored : {L"gone.ini", L""}) {
        kv::DeleteRegistryTree(HKEY_CURRENT_USER, kv::LegacySettingsKey);
        if (*stored) StoreLanguage(stored);
        ChooserDriver driver([](kv::TLanguageForm& form) { ChooseAndPressOk(form, L"Deutsch"); });
        kv::PrepareStartupLanguage();
        // Pump gives the driver's timer time to run, so a chooser shown late would still be
        // counted.
        kvtest::Pump(100);
        EXPECT_EQ(driver.timesShown, 0);
        EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath());
        EXPECT_EQ(kv::UiText(141), L"Welcome to Kestrelvane!");
    }
}

TEST_F(ChooserWindow, ListsEnglishForTheTemplateAndNoneForAFileWithoutAName)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    Write(L"nameless.ini", "[Strings]\r\n0141=x\r\n");
    // Constructing the form creates its window without showing it, so the combo box and
    // LanguageList can be read directly.
    kv::TLanguageForm chooser;
    EXPECT_EQ(kvtest::FindForm(L"TLanguageForm"), chooser.Handle());
    std::vector<std::wstring> items;
    for (int i = 0; i < chooser.LangComboBox->Count(); ++i) items.push_back(chooser.LangComboBox->Item(i));
    // The combo box sorts English before None, while LanguageList keeps path order: nameless.ini
    // before Template.ini.
    EXPECT_EQ(items, (std::vector<std::wstring>{L"English", L"None"}));
    EXPECT_EQ(chooser.LanguageList.Lines(), (std::vector<std::wstring>{L"None", Path(L"nameless.ini"), L"English",
                                                                       kv::LanguageTemplatePath()}));
}

TEST_F(ChooserWindow, LooksAsDesigned)
{
    kv::TLanguageForm chooser;
    RECT client{};
    ::GetClientRect(chooser.Handle(), &client);
    // The client area is expected to be exactly 412 by 201.
    EXPECT_EQ(client.right, 412);
    EXPECT_EQ(client.bottom, 201);
    const LONG style = ::GetWindowLongW(chooser.Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME) << "a fixed dialog border";
    EXPECT_EQ(chooser.Text(), L"Select your language skin!");
    EXPECT_EQ(kvtest::TextOf(*chooser.Label1), L"Please select the language you want to use.");
    EXPECT_EQ(kvtest::TextOf(*chooser.labGetLanguagePack), L"Get more language skins from our website ...");
    EXPECT_EQ(kvtest::TextOf(*chooser.OKButton), L"OK");
    EXPECT_EQ(chooser.labGetLanguagePack->Cursor(), ::LoadCursorW(nullptr, IDC_HAND));
    EXPECT_EQ(chooser.labGetLanguagePack->Font().name, kv::forms::ScreenHintFontName());
    EXPECT_FALSE(chooser.LanguageImage->Picture().Empty());
    EXPECT_LT(chooser.LanguageImage->Left() + chooser.LanguageImage->Width(), chooser.LangComboBox->Left())
        << "the picture is on the left";
    // CBS_SORT on the combo box is what puts the display names in order, so LanguageChoices has to
    // sort the same way to predict it.
    EXPECT_TRUE(::GetWindowLongW(chooser.LangComboBox->Handle(), GWL_STYLE) & CBS_SORT);
    EXPECT_EQ(chooser.FindControl(L"LangComboBox"), chooser.LangComboBox);
}

TEST_F(ChooserWindow, CaptionFollowsTheLanguageTable)
{
    Write(L"de.ini", German);
    kv::LoadLanguage(Path(L"de.ini"));
    // With UiText fed from the loaded table, the chooser's caption is entry 0189 of the German
    // file instead of the English default.
    kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
    kv::TLanguageForm chooser;
    EXPECT_EQ(chooser.Text(), kv::AnsiToWide("Sprache w\xE4hlen"));
}

TEST_F(ChooserWindow, PreselectsTheCurrentFile)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    const std::wstring german = Write(L"de.ini", German);
    Write(L"aa.ini", "[Info]\r\nLanguage=Afrikaans\r\n");
    // The form preselects the current file's name when constructed; a missing file or an empty
    // path leaves the selection empty.
    const std::map<std::wstring, std::wstring> cases = {
        {german, L"Deutsch"},
        {kv::LanguageFolder() + L"DE.INI", L"Deutsch"},
        {kv::LanguageTemplatePath(), L"English"},
        {kv::LanguageFolder() + L"gone.ini", L""},
        {L"", L""},
    };
    for (const auto& [file, shown] : cases) {
        kv::LanguageFile = file;
        kv::TLanguageForm chooser;
        EXPECT_EQ(chooser.LangComboBox->Text(), shown) << testing::PrintToString(file);
        // SelectStartupChoice then moves the selection to the template's entry in every case,
        // since the template exists.
        chooser.SelectStartupChoice();
        EXPECT_EQ(chooser.LangComboBox->Text(), L"English") << "start-up prefers the template";
    }
}

TEST_F(ChooserWindow, OkTakesTheFileOfTheChosenName)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    // Two files of one name: the first by file name wins, whatever the file system's order.
    Write(L"zz-de.ini", German);
    const std::wstring first = Write(L"de.ini", German);
    kv::LanguageFile = kv::LanguageTemplatePath();
    const ChooserSeen driver = RunChooser([](kv::TLanguageForm& form) { ChooseAndPressOk(form, L"Deutsch"); });
    EXPECT_EQ(driver.timesShown, 1);
    EXPECT_EQ(driver.preselected, L"English");
    // Both German files show up as separate Deutsch items, and picking the first by name gives
    // de.ini.
    EXPECT_EQ(driver.items, (std::vector<std::wstring>{L"Deutsch", L"Deutsch", L"English"}));
    EXPECT_EQ(kv::LanguageFile, first);
    EXPECT_EQ(kv::LanguageText(141), L"Welcome to Kestrelvane!") << "loading is the caller's step";
}

TEST_F(ChooserWindow, OkWithNothingSelectedChangesNothing)
{
    // No language folder at all: the list is empty.
    kv::LanguageFile = L"C:\\kvtest\\none\\current.ini";
    ChooserSeen driver = RunChooser([](kv::TLanguageForm& form) { kvtest::Click(*form.OKButton); });
    EXPECT_TRUE(driver.items.empty());
    EXPECT_FALSE(driver.leftOpen) << "OK closes the chooser";
    EXPECT_EQ(kv::LanguageFile, L"C:\\kvtest\\none\\current.ini");

    // Files listed, but the current file is not among them: nothing is preselected.
    Write(L"de.ini", German);
    // Assigning a new ChooserSeen replaces every recorded field, so the earlier run's items and
    // flags cannot leak into these checks.
    driver = RunChooser([](kv::TLanguageForm& form) { kvtest::Click(*form.OKButton); });
    EXPECT_EQ(driver.preselected, L"");
    EXPECT_FALSE(driver.leftOpen);
    EXPECT_EQ(kv::LanguageFile, L"C:\\kvtest\\none\\current.ini");
}

TEST_F(ChooserWindow, KeysWorkAsInAnyDialog)
{
    ASSERT_TRUE(kv::WriteLanguageTemplate());
    const std::wstring german = Write(L"de.ini", German);
    kv::LanguageFile = kv::LanguageTemplatePath();
    // Escape must close the dialog like Cancel, leaving LanguageFile as it was even though Deutsch
    // is selected.
    ChooserSeen driver = RunChooser([](kv::TLanguageForm& form) {
        kvtest::ChooseComboItem(*form.LangComboBox, L"Deutsch");
        kvtest::PressKey(*form.LangComboBox, VK_ESCAPE);
    });
    EXPECT_FALSE(driver.leftOpen) << "Escape closes the chooser";
    EXPECT_EQ(kv::LanguageFile, kv::LanguageTemplatePath()) << "and changes nothing";

    driver = RunChooser([](kv::TLanguageForm& form) {
        kvtest::ChooseComboItem(*form.LangComboBox, L"Deutsch");
        // Enter in the combo box acts as the default OK button and takes the selected file.
        kvtest::PressKey(*form.LangComboBox, VK_RETURN);
    });
    EXPECT_FALSE(driver.leftOpen) << "Enter presses OK";
    EXPECT_EQ(kv::LanguageFile, german);
}

TEST_F(ChooserWindow, TheLinkOpensTheLanguagePage)
{
    kv::TLanguageForm chooser;
    int opened = 0;
    // The hook stands in for opening the page, so the click is only counted.
    chooser.OpenPackPage = [&] { ++opened; };
    chooser.Show();
    kvtest::Click(*chooser.labGetLanguagePack);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(kvtest::IsFormVisible(L"TLanguageForm")) << "the chooser stays open";
}

// What the main window does with its language table, recorded.
class MainWindowRecorder : public kv::MainWindowLanguageTarget {
public:
    void SetLanguageText(const kv::LanguageBinding& binding, const std::wstring& text) override
    {
        if (binding.slot == kv::LanguageSlot::Caption) captions[binding.control] = text;
    }
    void RefreshCurrentPage() override { ++refreshed; }
    std::map<std::wstring, std::wstring> captions;
    int refreshed = 0;
};

TEST_F(ChooserWindow, TheOptionsMenuLoadsAndAppliesTheChoice)
{
    const std::wstring german = Write(L"de.ini", German);
    kv::LanguageFile = kv::LanguageTemplatePath();
    MainWindowRecorder mainWindow;
    {
        ChooserDriver driver([](kv::TLanguageForm& form) { ChooseAndPressOk(form, L"Deutsch"); });
        // ChangeLanguage writes the template, runs the chooser, loads the chosen file and hands
        // its texts to the target, then refreshes the current page once.
        kv::ChangeLanguage(mainWindow);
        EXPECT_EQ(driver.timesShown, 1);
        EXPECT_EQ(driver.preselected, L"English") << "the template was written before the chooser opened";
    }
    EXPECT_EQ(kv::LanguageFile, german);
    EXPECT_EQ(mainWindow.captions[L"HintLabel"], L"Willkommen");
    EXPECT_EQ(mainWindow.refreshed, 1);

    // Closed without a choice: the current file is loaded again.
    ChooserDriver closer([](kv::TLanguageForm& form) { kvtest::PressKey(*form.OKButton, VK_ESCAPE); });
    kv::ChangeLanguage(mainWindow);
    EXPECT_EQ(closer.timesShown, 1);
    EXPECT_EQ(kv::LanguageFile, german);
    EXPECT_EQ(mainWindow.captions[L"HintLabel"], L"Willkommen");
    EXPECT_EQ(mainWindow.refreshed, 2);
}

// ---------------------------------------------------------------------------
// The windows' view of the table

TEST(UiTextSource, EnglishUntilTheProgramPointsItAtTheTable)
{
    // With no source set, UiText returns the built-in English; valid indices run from 0 to 254, so
    // both -1 and 255 give an empty text.
    kv::SetUiTextSource(nullptr);
    EXPECT_EQ(kv::UiText(59), L"Cleaning Progress");
    EXPECT_EQ(kv::UiText(189), L"Select your language skin!");
    EXPECT_EQ(kv::UiText(213), L"A task file has been created successfully!\n\nFile name: %s");
    EXPECT_EQ(kv::UiText(7), L"") << "reserved";
    EXPECT_EQ(kv::UiText(-1), L"");
    EXPECT_EQ(kv::UiText(255), L"");
}

} // namespace

// ---------------------------------------------------------------------------
// Every window in a language whose texts are 40 % longer than English, as
// many translations are: no button cuts its caption.

#include "MainWindowTestSupport.h"
#include "cleaner/windows/AddFolderUnit.h"
#include "cleaner/windows/CaptionButton.h"
#include "cleaner/windows/CleanPage.h"
#include "cleaner/windows/CookiesManagerUnit.h"
#include "cleaner/windows/CreateTaskUnit.h"
#include "cleaner/windows/EditItemUnit.h"
#include "cleaner/windows/GuideUnit.h"
#include "cleaner/windows/ProgressUnit.h"
#include "cleaner/windows/SpecifyFolderUnit.h"
#include "common/LongerLanguage.h"

namespace {

// Loads the longer table and routes every window's texts through it before each test; the assert
// checks it took effect, where entry 124 is 13 characters against the 9 of the English "Clean
// Now".
class LongerLanguage : public kvtest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        kv::LoadLanguage(kvtest::WriteLongerLanguageFile(kvtest::ScratchFolder(L"LongerLanguage")));
        kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
        ASSERT_EQ(kv::LanguageText(124), L"Clean Now Cle");
    }
    void TearDown() override
    {
        kv::SetUiTextSource(nullptr);
        MainWindowTest::TearDown();
        // The default table is loaded again after the main window is gone, so tests that follow
        // see English.
        kv::LoadDefaultLanguage();
    }

    // A caption written by the program over a picture button or a label that
    // acts as a button: "name: caption" when it does not fit.
    static void ExpectFits(std::vector<std::wstring>& cut, kv::forms::Control& control, int room)
    {
        // Records "name: caption" for each control whose text is wider than the room given, so one
        // failure message lists every cut caption.
        if (kvtest::TextWidth(control, control.Text(), false) > room) cut.push_back(control.Name() + L": " + control.Text());
    }
};

TEST_F(LongerLanguage, TheMainWindowCutsNoCaptionAtItsDesignedOrItsSmallestSize)
{
    Open();
    // The zero size stands for the designed size, which is left as it is; the second size is the
    // form's smallest allowed.
    const SIZE sizes[] = {{0, 0}, {kv::TMainForm::kMinWidth, kv::TMainForm::kMinHeight}};
    for (const SIZE size : sizes) {
        if (size.cx) ::SetWindowPos(form->Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        for (int page = 0; page < kv::MainPageCount; ++page) {
            // Each page is opened in turn, since a page can change what the shared buttons show.
            kvtest::Click(form->PageButton(page));
            std::vector<std::wstring> cut = kvtest::CutButtonCaptions(*form);
            for (int other = 0; other < kv::MainPageCount; ++other) {
                kv::TCaptionButton& button = form->PageButton(other);
                // The caption starts at CaptionLeft and keeps 4 pixels from the right edge; a
                // button 120 wide with CaptionLeft 30 leaves 86 for its text.
                ExpectFits(cut, button, button.Width() - 4 - button.CaptionLeft);
            }
            for (kv::TCaptionButton* button : {form->StartButton, form->StopButton, form->CleanNowButton})
                ExpectFits(cut, *button, button->Width() - 4 - button->CaptionLeft);
            EXPECT_EQ(cut, std::vector<std::wstring>{}) << "page " << page << " at " << size.cx << " x " << size.cy;
            // Lists may scroll sideways at the smallest size in a long language,
            // but no title, size, time or caption is cut, and no status line.
            EXPECT_EQ(kvtest::CutTexts(*form, false), std::vector<std::wstring>{}) << size.cx << " x " << size.cy;
            if (page == kv::pgClean) {
                const kv::forms::ListView& targets = *form->CleanPage().CleanListView;
                // On the Clean page every column must be at least as wide as its widest cell, so
                // no entry is cut even at the smallest size.
                for (int column = 0; column < targets.ColumnCount(); ++column)
                    EXPECT_GE(targets.ColumnWidth(column), kvtest::WidestCell(targets, column))
                        << "Clean page column " << column << " at " << size.cx << " x " << size.cy;
            }
        }
    }
}

// One dialog to measure: its name, used by PrintTo and for the test name, and a factory that
// builds it for the open main window.
struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<kv::forms::Form>(kv::TMainForm&)> open;
    friend void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }
};

class LongerLanguageDialogs : public LongerLanguage, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(LongerLanguageDialogs, CutNoButtonCaption)
{
    Open();
    std::unique_ptr<kv::forms::Form> dialog = GetParam().open(*form);
    dialog->Show();
    // Pump lets the shown dialog handle its pending layout and paint messages before anything is
    // measured.
    kvtest::Pump(50);
    std::vector<std::wstring> cut = kvtest::CutButtonCaptions(*dialog);
    if (auto* progress = dynamic_cast<kv::TProgressForm*>(dialog.get()))
        ExpectFits(cut, *progress->HideProgressPanelButton, progress->HideProgressPanelButton->Width());
    if (auto* guide = dynamic_cast<kv::TfrmGuide*>(dialog.get()))
        ExpectFits(cut, *guide->labShowNextTime, guide->labShowNextTime->Width());
    if (auto* progress = dynamic_cast<kv::TProgressForm*>(dialog.get())) {
        // The title bar shows the whole title beside its close button.
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
        // The title is measured in the small-caption font, and the width of the small close button
        // is added, against the width of the title bar that GetTitleBarInfo reports.
        const kv::GdiObject font(::CreateFontIndirectW(&metrics.lfSmCaptionFont));
        const kv::WindowDC screen(nullptr);
        // The screen DC's previous font is put back after measuring, so the DC is left as it was.
        HGDIOBJ previous = ::SelectObject(screen.Get(), font.Get());
        const std::wstring title = progress->Text();
        SIZE text{};
        ::GetTextExtentPoint32W(screen.Get(), title.c_str(), static_cast<int>(title.size()), &text);
        ::SelectObject(screen.Get(), previous);
        TITLEBARINFO bar{};
        bar.cbSize = sizeof(bar);
        ::GetTitleBarInfo(progress->Handle(), &bar);
        // Title width plus close button wider than the bar means the title is cut.
        if (text.cx + metrics.iSmCaptionWidth > bar.rcTitleBar.right - bar.rcTitleBar.left)
            cut.push_back(L"title: " + title);
    }
    EXPECT_EQ(cut, std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryWindow, LongerLanguageDialogs,
    ::testing::Values(
        DialogCase{"FilterEditor",
                   [](kv::TMainForm& main) {
                       // The filter editor is built over the Filters page's list view.
                       return std::make_unique<kv::TEditItemForm>(*main.FiltersPage().FiltersListView);
                   }},
        DialogCase{"ScanPathDialog",
                   [](kv::TMainForm& main) {
                       auto dialog = std::make_unique<kv::TAddFolderForm>(*main.PathPage().PathListView);
                       dialog->Tag = kv::TAddFolderForm::modeEdit; // no folder picker at once
                       return dialog;
                   }},
        DialogCase{"BackupFolderDialog",
                   [](kv::TMainForm& main) { return std::make_unique<kv::TSpecifyFolderForm>(main.Settings); }},
        DialogCase{"JobFileDialog",
                   [](kv::TMainForm& main) { return std::make_unique<kv::TCreateTaskForm>(main.Settings); }},
        DialogCase{"LanguageChooser", [](kv::TMainForm&) { return std::make_unique<kv::TLanguageForm>(); }},
        DialogCase{"CookiesManagerWithItsAddPanel",
                   [](kv::TMainForm&) {
                       auto manager = std::make_unique<kv::TCookiesManagerForm>();
                       // Calls the add handler before the dialog is shown, so its add panel's
                       // buttons are measured too.
                       manager->imgAddCookieClick();
                       return manager;
                   }},
        DialogCase{"ProgressWindow", [](kv::TMainForm&) { return std::make_unique<kv::TProgressForm>(); }},
        DialogCase{"BalloonTip",
                   [](kv::TMainForm&) {
                       auto guide = std::make_unique<kv::TfrmGuide>();
                       // Sets the label from entry 232 of the loaded table, so the longer text is
                       // what gets measured.
                       guide->labShowNextTime->SetText(kv::LanguageText(232));
                       return guide;
                   }}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

} // namespace
