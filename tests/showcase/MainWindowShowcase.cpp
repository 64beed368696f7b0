// The real start-up windows with one page of the main window on show, for
// screenshots (tools/screenshot.sh):
//   kv_mainwindow_showcase.exe [about|path|filters|filters-sorted|filters-language|scan|scan-sorted|scan-keyboard|
//                               clean|cleannow|tip-menu|tip-dialog]
//                              [seconds] [longer|longer-small|small]
// "longer" shows the window in a language whose texts are 40 % longer than
// English; "longer-small" also at the window's smallest size, 640 x 480;
// "small" in English at that size.
// The Path page gets a few example folders of each kind, so every row picture
// is on show; they are not saved (the run ends without storing its settings).
// The Scan page shows a real scan of a small junk tree that it makes in the
// prefix (C:\kvshowcase\scan), with empty folders and broken shortcuts found too.
// "cleannow" scans a junk tree of its own (C:\kvshowcase\cleannow), then runs
// Clean Now on it: the results moved into a backup folder in that tree and a
// folder of that tree emptied, nothing else.
//
// A showcase runs on settings of its own (a key of its own, deleted before and
// after, so every setting is the default) with a program folder of its own
// (C:\kvshowcase\program\): it never reads or changes the settings stored in
// the prefix, and its end saves, exports and deletes nothing.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <functional>
#include <string>

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/engine/SettingsStore.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/CleanPage.h"
#include "cleaner/windows/FiltersPage.h"
#include "cleaner/windows/LangDataUnit.h"
#include "cleaner/windows/PathPage.h"
#include "cleaner/windows/ScanPage.h"
#include "cleaner/windows/StartupWindows.h"
#include "cleaner/windows/UiText.h"
#include "common/LongerLanguage.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Registry.h"
#include "platform/forms/Timer.h"

namespace {

const wchar_t kScanTree[] = L"C:\\kvshowcase\\scan";
const wchar_t kCleanTree[] = L"C:\\kvshowcase\\cleannow\\";
const wchar_t kProgramFolder[] = L"C:\\kvshowcase\\program\\";
const wchar_t kSettingsKey[] = L"Software\\Orbelune\\Kestrelvane Showcase";

// Removes a tree the showcase made earlier (it holds plain files and folders only).
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry{};
    kv::FindHandle find(::FindFirstFileW((folder + L"*").c_str(), &entry));
    if (find) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + name + L"\\");
            else
                ::DeleteFileW((folder + name).c_str());
        } while (::FindNextFileW(find.Get(), &entry));
    }
    find.Reset();
    ::RemoveDirectoryW(folder.c_str());
}

void WriteFileOf(const std::wstring& path, DWORD size, int daysAgo)
{
    kv::CreateFolderPath(path.substr(0, path.rfind(L'\\') + 1));
    kv::FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return;
    ::SetFilePointer(file.Get(), static_cast<LONG>(size), nullptr, FILE_BEGIN);
    ::SetEndOfFile(file.Get());
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when{{now.dwLowDateTime, now.dwHighDateTime}};
    // Days back, and a time of day that differs from file to file.
    const ULONGLONG seconds = static_cast<ULONGLONG>(daysAgo) * 24 * 3600 + size % 36000;
    when.QuadPart -= seconds * 10000000ULL;
    const FILETIME written{when.LowPart, when.HighPart};
    ::SetFileTime(file.Get(), nullptr, nullptr, &written);
}

// A shortcut to a program that is gone.
void WriteBrokenShortcut(const std::wstring& path, const std::wstring& target)
{
    kv::CreateFolderPath(path.substr(0, path.rfind(L'\\') + 1));
    WriteFileOf(target, 10, 0);
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(target.c_str())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        file->Save(path.c_str(), TRUE);
        file->Release();
    }
    link->Release();
    ::DeleteFileW(target.c_str());
    // The program's folder went with it.
    std::wstring folder = target.substr(0, target.rfind(L'\\'));
    for (int level = 0; level < 2; ++level) {
        ::RemoveDirectoryW(folder.c_str());
        folder.resize(folder.rfind(L'\\'));
    }
}

// Junk of many kinds, beside files that no filter names.
void MakeScanTree()
{
    const std::wstring root = std::wstring(kScanTree) + L"\\";
    const struct {
        const wchar_t* path;
        DWORD size;
        int daysAgo;
    } files[] = {
        {L"Temp\\~WRL0003.tmp", 8192, 3},          {L"Temp\\install_4f2a.tmp", 122880, 41},
        {L"Temp\\preview.temp", 2048, 9},          {L"Documents\\Letter.wbk", 24576, 120},
        {L"Documents\\~$Budget.xls", 162, 2},      {L"Documents\\Budget.xls", 30720, 2},
        {L"Downloads\\setup\\setup.err", 3120, 15}, {L"Downloads\\setup\\crash.dmp", 358400, 15},
        {L"Downloads\\notes.txt", 900, 1},         {L"Help\\Program.gid", 40960, 300},
        {L"Help\\Program.fts", 12288, 300},        {L"Help\\Program.chm", 204800, 300},
        {L"Pictures\\Thumbs.db", 11264, 60},       {L"Pictures\\pspbrwse.jbf", 5632, 60},
        // A name longer than its column's share: its cell is cut, its tip shows it whole.
        {L"Documents\\Quarterly report for the board - draft copy saved automatically before closing.tmp", 51200, 4},
    };
    for (const auto& file : files) WriteFileOf(root + file.path, file.size, file.daysAgo);
    kv::CreateFolderPath(root + L"Old Projects\\");
    kv::CreateFolderPath(root + L"Downloads\\unpacked\\");
    WriteBrokenShortcut(root + L"Desktop\\Old Tool.lnk", root + L"Programs\\OldTool\\tool.exe");
}

// The Scan page after a real scan of the junk tree (its columns fit the results).
void ShowScan(kv::TMainForm& main)
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MakeScanTree();
    kv::forms::ListView& paths = *main.PathPage().PathListView;
    for (int row = 0; row < paths.Count(); ++row) paths.SetChecked(row, false);
    paths.AddItem(kScanTree, {}, kv::pkIncludeWithSubFolders, true);
    main.OptionsFindEmptyFolderMenuItem->Checked = true;
    main.OptionsFindBrokenLinkFilesMenuItem->Checked = true;
    // At the size the window has (its first size, or 640 x 480 for "-small"):
    // how its columns share that room is what the page shows.
    main.ScanButtonClick();
    main.StartButton->Click();

}

// Once the scan is done, `then` runs once (from a timer, inside the window's loop).
void AfterTheScan(kv::TMainForm& main, std::function<void()> then)
{
    static kv::forms::Timer wait(250);
    wait.OnTimer = [&main, then = std::move(then)] {
        if (!kv::ScanDone || main.ScanPage().Scanning()) return;
        wait.Stop();
        then();
    };
    wait.Start();
}

// Tab pressed as a keyboard user presses it, through the window's own loop,
// until the focus is on `target` (at most a round of the window's stops).
void TabTo(kv::forms::WinControl& target)
{
    static kv::forms::Timer press(200);
    static int presses = 0;
    press.OnTimer = [&target] {
        if (::GetFocus() == target.Handle() || ++presses > 30) {
            press.Stop();
            return;
        }
        const HWND focus = ::GetFocus();
        ::PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
        ::PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC0000001);
    };
    press.Start();
}

// Clean Now as a person runs it, on a tree of the showcase's own: a scan of
// its junk folder, then the results moved into its backup folder and its
// folder to empty emptied. Big enough that the progress window is seen at work.
void ShowCleanNow(kv::TMainForm& main)
{
    const std::wstring root = kCleanTree;
    RemoveTree(root);
    for (int i = 0; i < 3000; ++i)
        WriteFileOf(root + kv::Format(L"junk\\cache%d\\page%d.tmp", {i % 30, i}), 512 + i % 7 * 100, i % 40);
    for (int i = 0; i < 1500; ++i) WriteFileOf(root + kv::Format(L"empty\\log%d.dat", {i}), 256, 1);
    kv::CreateFolderPath(root + L"backup\\");

    kv::forms::ListView& paths = *main.PathPage().PathListView;
    for (int row = 0; row < paths.Count(); ++row) paths.SetChecked(row, false);
    paths.AddItem(root + L"junk", {}, kv::pkIncludeWithSubFolders, true);
    paths.AddItem(root + L"empty", {}, kv::pkEmptyFolder, true);
    main.Settings.CleanMethod = kv::cmBackupFolder;
    main.Settings.SpecificFolder = root + L"backup\\";
    main.UpdateCleanMethodDisplay();
    main.ProgressForm->OnDeactivate = nullptr; // stays up for the picture
    main.ScanButtonClick();
    main.StartButton->Click();
    // Once the scan is done, the Clean page with the two rows that stay in
    // the tree, and Clean Now pressed a moment later, as a person would.
    static kv::forms::Timer next(250);
    static int ticks = 0;
    next.OnTimer = [&main] {
        if (!kv::ScanDone || main.ScanPage().Scanning()) return;
        if (ticks++ == 0) {
            main.CleanButtonClick();
            kv::TCleanPage& page = main.CleanPage();
            page.CleanRegistryTracksRemoveAllMenuItemClick();
            page.RegistryProgramRemoveAllMenuItemClick();
            for (int row = 0; row < kv::ctTargetCount; ++row)
                page.CleanListView->SetChecked(row, row == kv::ctJunkFiles || row == kv::ctSpecificFolder);
            return;
        }
        if (ticks < 4) return;
        next.Stop();
        main.CleanNowButton->Click();
    };
    next.Start();
}

// The Clean page with a few targets checked, among them a folder to empty
// that holds some files of its own (nothing is cleaned).
void ShowCleanPage(kv::TMainForm& main)
{
    const std::wstring folder = L"C:\\users\\Public\\Kestrelvane Showcase";
    for (const wchar_t* name : {L"\\draft 1.tmp", L"\\draft 2.tmp", L"\\old\\notes.bak"}) {
        kv::CreateFolderPath(folder + name);
        kv::FileHandle file(::CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        ::WriteFile(file.Get(), "showcase", 8, &written, nullptr);
    }
    kv::ShowBalloonTips = false; // the page itself, not the tip over it
    main.PathPage().PathListView->AddItem(folder, {}, kv::pkEmptyWithSubFolders, true);
    main.CleanButtonClick();
    kv::TCleanPage& page = main.CleanPage();
    for (int row = 0; row < kv::ctTargetCount; ++row) page.CleanListView->SetChecked(row, false);
    for (kv::TCleanTarget row : {kv::ctJunkFiles, kv::ctSpecificFolder, kv::ctRecentDocuments})
        page.CleanListView->SetChecked(row, true);
    page.CleanPanelRegistryProgramPopupMenu[3].Checked = true;
    page.CleanRegistryTracksCheckAllMenuItemClick();
    page.UpdateTracksRows();
    main.CleanButtonClick();
}

// The mouse over a control and its tip shown, as moving the mouse there shows it.
void ShowTipOf(kv::forms::Control& control)
{
    const RECT screen = control.ScreenBounds();
    ::SetCursorPos((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    kv::forms::Application::Instance().ShowHintOf(&control);
}

// A language longer than English, chosen a moment after the page shows.
void SwitchLanguageSoon(kv::TMainForm& main)
{
    static kv::forms::Timer later(1500);
    later.OnTimer = [&main] {
        later.Stop();
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        kv::LoadLanguage(kvtest::WriteLongerLanguageFile(temp));
        kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
        kv::ApplyLanguage(main);
    };
    later.Start();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring page = argc > 1 ? argv[1] : L"path";
    const int seconds = argc > 2 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10)) : 30;
    kv::TWindowStartup steps;
    steps.InitializeApplication();
    kv::DeleteRegistryTree(HKEY_CURRENT_USER, kSettingsKey);
    kv::SettingsRoot = kSettingsKey;
    kv::ProgramFolder = kProgramFolder;
    kv::CreateFolderPath(kv::ProgramFolder);
    kv::LoadDefaultLanguage();
    const std::wstring language = argc > 3 ? argv[3] : L"";
    if (language.rfind(L"longer", 0) == 0) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        kv::LoadLanguage(kvtest::WriteLongerLanguageFile(temp));
        kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
    }
    steps.CreateStartupWindows();
    if (language == L"longer-small" || language == L"small")
        ::SetWindowPos(steps.MainForm->Handle(), nullptr, 0, 0, kv::TMainForm::kMinWidth, kv::TMainForm::kMinHeight,
                       SWP_NOMOVE | SWP_NOZORDER);
    kv::TMainForm& main = *steps.MainForm;
    // The balloon tip would stand over the page on show.
    kv::ShowBalloonTips = false;
    kv::forms::Application& application = kv::forms::Application::Instance();

    kv::forms::Timer show(1000);
    show.OnTimer = [&] {
        show.Stop();
        if (page == L"about") main.AboutButtonClick();
        if (page == L"filters") {
            main.FiltersButtonClick();
            main.FiltersPage().FiltersListView->SetSelected(2, true);
        }
        if (page == L"scan") ShowScan(main);
        if (page == L"scan-sorted") {
            // Sorted by size, smallest first, by a click on its title.
            ShowScan(main);
            AfterTheScan(main, [&main] { main.ScanPage().ScanListView->OnColumnClick(kv::TScanPage::colSize); });
        }
        if (page == L"scan-keyboard") {
            // A keyboard user tabs from the results to Scan Now.
            ShowScan(main);
            AfterTheScan(main, [&main] { TabTo(*main.StartButton); });
        }
        if (page == L"filters-sorted") {
            main.FiltersButtonClick();
            kv::forms::ListView& filters = *main.FiltersPage().FiltersListView;
            filters.OnColumnClick(kv::TFiltersPage::colFilterName); // A to Z
        }
        if (page == L"filters-language") {
            // Another language chosen with the page on show.
            main.FiltersButtonClick();
            main.FiltersPage().FiltersListView->SetSelected(2, true);
            SwitchLanguageSoon(main);
        }
        if (page == L"tip-menu") {
            // The gear's tip on show, then its menu opened by a click.
            ShowTipOf(*main.OptionsButton);
            main.OptionsButtonMouseUp(kv::forms::MouseButton::Left);
        }
        if (page == L"tip-dialog") {
            // Add's tip on show, then the filter editor opened by a click.
            main.FiltersButtonClick();
            ShowTipOf(*main.AddButton);
            main.AddButtonClick();
        }
        if (page == L"clean") ShowCleanPage(main);
        if (page == L"cleannow") ShowCleanNow(main);
        if (page == L"path") {
            kv::forms::ListView& paths = *main.PathPage().PathListView;
            paths.AddItem(L"C:\\users\\Public\\Downloads", {}, kv::pkIncludeWithSubFolders, true);
            paths.AddItem(L"C:\\users\\Public\\Documents\\Drafts", {}, kv::pkIncludeFolder, true);
            paths.AddItem(L"C:\\users\\Public\\Pictures", {}, kv::pkExcludeWithSubFolders, true);
            paths.AddItem(L"C:\\users\\Public\\Music\\Playlists", {}, kv::pkExcludeFolder, false);
            paths.AddItem(L"C:\\windows\\Prefetch", {}, kv::pkEmptyWithSubFolders, true);
            paths.AddItem(L"C:\\windows\\Logs", {}, kv::pkEmptyFolder, false);
            main.PathButtonClick();
        }
    };
    show.Start();
    kv::forms::Timer end(static_cast<UINT>(seconds) * 1000);
    end.OnTimer = [&] {
        // A look, not a run: the window's exit (saving, the job keys, the
        // settings export) does not run; its workers are waited for.
        kv::JobMode = true;
        main.OnDestroy = [] { kv::TMainForm::WaitForWorkers(); };
        application.Terminate();
    };
    end.Start();
    const int exitCode = steps.RunMessageLoop();
    kv::DeleteRegistryTree(HKEY_CURRENT_USER, kSettingsKey);
    return exitCode;
}
