// The cleaner's windows worked from the keyboard alone: every dialog opens
// with its first input focused, Tab walks the main window and the cookies
// manager as they are laid out and never onto a hidden control, the picture
// buttons answer Enter and Space, F1 opens the help and the menu key opens
// what a right click opens.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainWindowTestSupport.h"
#include "cleaner/windows/AddFolderUnit.h"
#include "cleaner/windows/CleanPage.h"
#include "cleaner/windows/CookiesManagerUnit.h"
#include "cleaner/windows/CreateTaskUnit.h"
#include "cleaner/windows/EditItemUnit.h"
#include "cleaner/windows/LanguageUnit.h"
#include "cleaner/windows/ScanPage.h"
#include "cleaner/windows/SpecifyFolderUnit.h"
#include "platform/forms/Timer.h"

using kvtest::MainWindowTest;

namespace {

std::wstring NameOfFocus()
{
    kv::forms::WinControl* focused = kvtest::FocusedControl();
    return focused ? focused->Name() : std::wstring(L"(none)");
}

// Presses Tab `presses` times at the focus and names where each press leads.
std::vector<std::wstring> TabWalk(int presses)
{
    std::vector<std::wstring> visited;
    for (int i = 0; i < presses; ++i) {
        kvtest::PressKeyAtFocus(VK_TAB);
        visited.push_back(NameOfFocus());
    }
    return visited;
}

kv::TScanResult Result(const wchar_t* name)
{
    return kv::TScanResult{name, kv::kFileResultImage, L"C:\\kv\\", 10, FILETIME{}, L"*.tmp"};
}

// ---------------------------------------------------------------- Dialogs

struct FirstFocusCase {
    const char* name;
    const wchar_t* className;
    std::function<std::unique_ptr<kv::forms::Form>(kv::TMainForm&)> open;
    const wchar_t* focused;   // the control that has the focus once it shows
    const wchar_t* typed;     // what typing "x" at once leaves in it (nullptr: not an edit)
    friend void PrintTo(const FirstFocusCase& c, std::ostream* out) { *out << c.name; }
};

class DialogFirstFocus : public MainWindowTest, public ::testing::WithParamInterface<FirstFocusCase> {};

TEST_P(DialogFirstFocus, WhatIsTypedAtOnceArrives)
{
    Open();
    kvtest::FolderPickerAnswer picker(std::nullopt); // a new scan path opens the picker at once
    std::unique_ptr<kv::forms::Form> dialog = GetParam().open(*form);
    std::wstring focused, text;
    kvtest::WhenShown shown(GetParam().className, [&](HWND) {
        kvtest::Pump(50);
        focused = NameOfFocus();
        if (GetParam().typed) {
            kvtest::PressKeyAtFocus(VK_END);
            ::PostMessageW(::GetFocus(), WM_CHAR, L'x', 1);
            kvtest::Pump();
            text = kvtest::FocusedControl() ? kvtest::FocusedControl()->Text() : std::wstring();
        }
        dialog->Close();
    });
    dialog->ShowModal();
    ASSERT_TRUE(shown.Ran());
    EXPECT_EQ(focused, GetParam().focused);
    if (GetParam().typed) EXPECT_EQ(text, GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDialog, DialogFirstFocus,
    ::testing::Values(
        FirstFocusCase{"FilterEditor", L"TEditItemForm",
                       [](kv::TMainForm& main) {
                           auto dialog = std::make_unique<kv::TEditItemForm>(*main.FiltersPage().FiltersListView);
                           dialog->Tag = kv::TEditItemForm::modeNew;
                           return dialog;
                       },
                       L"FileNameEdit", L"x"},
        FirstFocusCase{"NewScanPath", L"TAddFolderForm",
                       [](kv::TMainForm& main) { return std::make_unique<kv::TAddFolderForm>(*main.PathPage().PathListView); },
                       L"FolderEdit", L"x"},
        FirstFocusCase{"EditedScanPath", L"TAddFolderForm",
                       [](kv::TMainForm& main) {
                           auto dialog = std::make_unique<kv::TAddFolderForm>(*main.PathPage().PathListView);
                           dialog->Tag = kv::TAddFolderForm::modeEdit;
                           dialog->FolderEdit->SetText(L"C:\\windows");
                           return dialog;
                       },
                       L"FolderEdit", L"C:\\windowsx"},
        FirstFocusCase{"LanguageChooser", L"TLanguageForm", [](kv::TMainForm&) { return std::make_unique<kv::TLanguageForm>(); },
                       L"LangComboBox", nullptr},
        FirstFocusCase{"BackupFolder", L"TSpecifyFolderForm",
                       [](kv::TMainForm& main) { return std::make_unique<kv::TSpecifyFolderForm>(main.Settings); },
                       L"SelectFolderButton", nullptr},
        FirstFocusCase{"TaskFile", L"TCreateTaskForm",
                       [](kv::TMainForm& main) { return std::make_unique<kv::TCreateTaskForm>(main.Settings); },
                       L"AutoScanCheckBox", nullptr},
        FirstFocusCase{"CookiesManager", L"TCookiesManagerForm",
                       [](kv::TMainForm& main) { return std::make_unique<kv::TCookiesManagerForm>(main.Handle()); },
                       L"CookiesDeletedListBox", nullptr}),
    [](const ::testing::TestParamInfo<FirstFocusCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- The main window

class MainWindowKeyboard : public MainWindowTest {
protected:
    // The window on its Scan page with a result row, the list focused.
    void OpenWithResults()
    {
        Open();
        form->ScanPage().AddScanItem(Result(L"a.tmp"), L"");
        form->ScanButtonClick();
        kvtest::Pump();
        ASSERT_EQ(NameOfFocus(), L"ScanListView");
    }
};

TEST_F(MainWindowKeyboard, TabWalksThePageButtonsThePageItsCommandsAndTheFramesButtons)
{
    OpenWithResults();
    // The Scan page's own button marks the page (disabled); Add, Delete, Stop
    // and Clean Now have nothing to do on it; the window's own buttons answer
    // Alt+Space and Alt+F4, as a caption's do; the hidden pages and the
    // hidden Restore button are not there at all.
    EXPECT_EQ(TabWalk(10), (std::vector<std::wstring>{L"CheckAllButton", L"RemoveAllButton", L"StartButton",
                                                       L"OptionsButton", L"HelpButton", L"AboutButton", L"PathButton",
                                                       L"FiltersButton", L"CleanButton", L"ScanListView"}));
    EXPECT_TRUE(::GetWindowLongW(form->Handle(), GWL_STYLE) & WS_SYSMENU) << "Alt+Space opens the window's menu";
}

TEST_F(MainWindowKeyboard, EnterAndSpacePressThePageAndCommandButtons)
{
    OpenWithResults();
    int starts = 0;
    form->StartButton->OnClick = [&] { ++starts; };
    form->PathButton->SetFocus();
    kvtest::PressKeyAtFocus(VK_RETURN);
    EXPECT_EQ(kv::CurrentPage, kv::pgPath);
    EXPECT_EQ(NameOfFocus(), L"PathListView") << "the page entered takes the focus";
    form->ScanButton->SetFocus();
    kvtest::PressKeyAtFocus(VK_SPACE);
    EXPECT_EQ(kv::CurrentPage, kv::pgScan);
    form->StartButton->SetFocus();
    kvtest::PressKeyAtFocus(VK_SPACE);
    kvtest::PressKeyAtFocus(VK_RETURN);
    EXPECT_EQ(starts, 2);
}

TEST_F(MainWindowKeyboard, AltLettersPressThePageAndCommandButtons)
{
    OpenWithResults();
    int starts = 0;
    form->StartButton->OnClick = [&] { ++starts; };
    // Each button the first letter of a word of its caption that no button
    // before it has: About, Path, Filters, Scan, Clean, Scan Now's N.
    kvtest::PressAltLetter(L'p');
    EXPECT_EQ(kv::CurrentPage, kv::pgPath);
    kvtest::PressAltLetter(L'F');
    EXPECT_EQ(kv::CurrentPage, kv::pgFilters);
    kvtest::PressAltLetter(L's');
    EXPECT_EQ(kv::CurrentPage, kv::pgScan);
    kvtest::PressAltLetter(L'n');
    EXPECT_EQ(starts, 1);
    kvtest::PressAltLetter(L'c');
    EXPECT_EQ(kv::CurrentPage, kv::pgClean);
    kvtest::PressAltLetter(L'a');
    EXPECT_EQ(kv::CurrentPage, kv::pgAbout);
    // The captions stay the language's; the window's text carries the mark.
    EXPECT_EQ(form->StartButton->Text(), kv::LanguageText(122));
    wchar_t marked[64] = {};
    ::GetWindowTextW(form->StartButton->Handle(), marked, 64);
    EXPECT_STREQ(marked, L"Scan &Now");
    ::GetWindowTextW(form->CleanNowButton->Handle(), marked, 64);
    EXPECT_STREQ(marked, L"C&lean Now") << "no word's first letter is free: the next free one";
}

TEST_F(MainWindowKeyboard, F1OpensTheHelp)
{
    OpenWithResults();
    kvtest::MessageBoxAnswerer answerer(IDOK);
    kvtest::PressKeyAtFocus(VK_F1);
    ASSERT_EQ(answerer.Boxes().size(), 1u) << "there is no help file here: the program says so";
    EXPECT_NE(answerer.Boxes()[0].text.find(L"Kestrelvane.chm"), std::wstring::npos);
}

TEST_F(MainWindowKeyboard, TheOptionsAndHelpButtonsDropTheirMenusFromTheKeyboard)
{
    OpenWithResults();
    for (kv::TBmpButton* button : {form->OptionsButton, form->HelpButton}) {
        kvtest::MenuChooser chooser(L"(nothing)");
        button->SetFocus();
        kvtest::PressKeyAtFocus(VK_RETURN);
        EXPECT_TRUE(chooser.Opened()) << button->Name();
    }
}

TEST_F(MainWindowKeyboard, TheMenuKeyOpensWhatARightClickOpens)
{
    OpenWithResults();
    kv::forms::ListView& results = *form->ScanPage().ScanListView;
    results.SetSelected(0, true);
    {
        kvtest::MenuChooser chooser(L"Uncheck selected");
        kvtest::PressMenuKey();
        EXPECT_TRUE(chooser.Chosen()) << "the result list's menu, for the selected row";
        EXPECT_FALSE(results.Checked(0));
    }
    form->CleanButtonClick();
    kv::TCleanPage& clean = form->CleanPage();
    {
        kvtest::MenuChooser chooser(L"(nothing)");
        form->CleanNowButton->SetFocus();
        kvtest::PressMenuKey();
        ASSERT_TRUE(chooser.Opened()) << "Clean Now's clean-method menu";
        EXPECT_TRUE(chooser.EntryOf(L"Delete files PERMANENTLY").has_value());
    }
    {
        kvtest::MenuChooser chooser(L"(nothing)");
        clean.CleanListView->SetFocus();
        clean.CleanListView->SetSelected(kv::ctRegistryProgramHistory, true);
        kvtest::PressMenuKey();
        ASSERT_TRUE(chooser.Opened()) << "the selected row's menu";
        EXPECT_TRUE(chooser.EntryOf(L"WinZip File Menu").has_value());
    }
}

TEST_F(MainWindowKeyboard, TheAddButtonOfThePathPageDropsItsMenuFromTheKeyboard)
{
    Open();
    form->PathButtonClick();
    kvtest::MenuChooser chooser(L"(nothing)");
    form->AddButton->SetFocus();
    kvtest::PressKeyAtFocus(VK_RETURN);
    ASSERT_TRUE(chooser.Opened());
    EXPECT_TRUE(chooser.EntryOf(L"Add a folder that will be scanned").has_value());
}

// ---------------------------------------------------------------- The cookies manager

TEST_F(MainWindowTest, TheCookiesManagerIsWorkedFromTheKeyboardAndTabNeverLandsOnAHiddenControl)
{
    Open();
    kv::TCookiesManagerForm manager(form->Handle());
    manager.CookiesDeletedListBox->AddItem(L"alpha.example/");
    manager.CookiesDeletedListBox->AddItem(L"beta.example/");
    std::vector<std::wstring> walk, afterAdd;
    std::wstring focusAfterAdd;
    kvtest::WhenShown shown(L"TCookiesManagerForm", [&](HWND) {
        kvtest::Pump(50);
        manager.CookiesDeletedListBox->SetSelected(0, true);
        kvtest::Pump(50); // the buttons follow the selections
        walk = TabWalk(7);
        // The arrow to the keep list, pressed with Enter.
        manager.SaveCookieButton->SetFocus();
        kvtest::PressKeyAtFocus(VK_RETURN);
        // A name typed into the add panel and kept.
        manager.imgAddCookie->SetFocus();
        kvtest::PressKeyAtFocus(VK_RETURN);
        kvtest::TypeText(*manager.edtCookieName, L"typed.example/");
        manager.btnOK->SetFocus();
        kvtest::PressKeyAtFocus(VK_SPACE);
        focusAfterAdd = NameOfFocus();
        afterAdd = TabWalk(8);
        manager.Close();
    });
    manager.ShowModal();
    ASSERT_TRUE(shown.Ran());
    EXPECT_EQ(walk, (std::vector<std::wstring>{L"SaveCookieButton", L"CookiesSavedListBox", L"imgAddCookie", L"SaveButton",
                                               L"CancelButton", L"ExitImage", L"CookiesDeletedListBox"}))
        << "from the list of cookies to delete over its arrow to the keep list, then the window's buttons";
    EXPECT_EQ(manager.CookiesSavedListBox->IndexOf(L"alpha.example/"), 0);
    EXPECT_GE(manager.CookiesSavedListBox->IndexOf(L"typed.example/"), 0);
    EXPECT_FALSE(manager.palAddCookie->Visible());
    EXPECT_EQ(focusAfterAdd, L"CookiesSavedListBox") << "the focus leaves the hidden panel for the list it covered";
    for (const std::wstring& name : afterAdd)
        EXPECT_TRUE(name != L"edtCookieName" && name != L"btnOK" && name != L"btnCancel") << name << " is hidden";
}

} // namespace
