#pragma once
// The Clean page of the main window: the 13 fixed clean targets with their
// sizes (measured by the size threads) and their row menus, the clean
// method's display, and Clean Now, which hands a snapshot of the page to the
// Clean Now engine and shows its steps in the progress window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cleaner/engine/GetFolderSizeUnit.h"
#include "cleaner/engine/JunkCleaner.h"
#include "cleaner/windows/MainUnit.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menus.h"

namespace kv {

// The Stop button while Clean Now runs: there it ends the step in hand after
// its current entry (the steps after it still run), and it is on only while
// a step that works entry by entry runs (the scan results, the folders to
// empty). No language text says these, nor what Clean Now tells of its
// steps; these are the program's own.
inline constexpr wchar_t CleanStopCaption[] = L"Stop Step";
inline constexpr wchar_t CleanStopHint[] = L"Stop this step after the current entry; the steps after it still run";
// A step's line: the mark of a stopped step (in place of the done text's
// "<OK>"), and the counts that follow the line of a step that works entry by
// entry.
inline constexpr wchar_t CleanOkMark[] = L"<OK>";
inline constexpr wchar_t CleanStoppedMark[] = L"<Stopped>";
inline constexpr wchar_t CleanCleanedCount[] = L"%s cleaned";
inline constexpr wchar_t CleanFreedSize[] = L"%s freed";
inline constexpr wchar_t CleanSkippedCount[] = L"%s skipped";
inline constexpr wchar_t CleanFailedCount[] = L"%s failed";
// The end of a Clean Now that did not do all it was asked to.
inline constexpr wchar_t CleanStoppedEndText[] = L"Cleaning stopped: the steps marked <Stopped> did not finish.";
inline constexpr wchar_t CleanFailedEndText[] = L"Cleaning finished, but some entries could not be removed.";

// The progress line of a finished step (after its number): the done text, or
// for a stopped step the step's name with the stopped mark, then what a step
// that works entry by entry did.
std::wstring StepLineText(const TStepResult& result);

class TCleanPage : public TMainFormPage, public TCleanPageView, public TCleanNowView {
public:
    enum ControlId : int { idCleanListView = PageControlIds(pgClean) };
    enum Column : int { colCleanOptions, colSize, colPopUpMenu };
    // The check-box area at the left of a row.
    static constexpr int kCheckBoxWidth = 16;
    // The size column of the rows that are never measured.
    static constexpr wchar_t kNotMeasured[] = L"N / A";

    TCleanPage(TMainForm& mainForm, forms::Panel& host);
    ~TCleanPage() override;

    forms::ListView* CleanListView;

    forms::PopupMenu CleanPanelCleanMethodPopupMenu;
    forms::MenuItem* RecycleBinMenuItem;
    forms::MenuItem* SpecificFolderMenuItem;
    forms::MenuItem* DeletePermanentlyMenuItem;
    forms::PopupMenu CleanSubFolderPopupMenu;
    forms::MenuItem* AlsoCleanSubFolderMenuItem;
    forms::MenuItem* OpenTempFoldersMenuItem;
    forms::PopupMenu CookiesPopupMenu;
    forms::MenuItem* CookiesManagerMenuItem;
    forms::PopupMenu CleanPanelRegistryProgramPopupMenu;
    forms::MenuItem* RegistryProgramCheckAllMenuItem;
    forms::MenuItem* RegistryProgramRemoveAllMenuItem;
    forms::PopupMenu CleanPanelRegistryTracksPopupMenu;
    forms::MenuItem* CleanRegistryTracksCheckAllMenuItem;
    forms::MenuItem* CleanRegistryTracksRemoveAllMenuItem;
    // The checkable entries of the two registry menus, in the order of the
    // settings' name tables (ProgramHistoryNames, TracksNames).
    std::array<forms::MenuItem*, ProgramHistoryCount> ProgramHistoryItems{};
    std::array<forms::MenuItem*, TracksCount> TracksItems{};

    // ---- TMainFormPage
    forms::WinControl* PageList() override { return CleanListView; }
    void Arrange(int width, int height) override;
    void Enter() override;
    void CheckAllButtonClick() override;
    void RemoveAllButtonClick() override;
    void LoadSettings(const TSettings& settings) override;
    void StoreSettings(TSettings& settings) const override;
    void CleanMethodChanged(const TSettings& settings) override { UpdateCleanMethodDisplay(); }

    // ---- TCleanPageView (the size threads and the total)
    void SetTargetSizeText(TCleanTarget row, const std::wstring& text) override;
    bool IsTargetChecked(TCleanTarget row) const override;
    TCleanMethod CleanMethod() const override;
    bool CleanPageShown() const override { return CurrentPage == pgClean; }
    void ShowCleanTotal(std::int64_t total) override;

    // ---- TCleanNowView (Clean Now's window side)
    std::wstring LanguageText(int index) override;
    void CleanNowStarted() override;
    void ShowProgressText(const std::wstring& text) override;
    void AddProgressLine(int step, int stepTotal, const std::wstring& text) override;
    void AddStepLine(int step, int stepTotal, const TStepResult& result) override;
    void ShowStepProgress(int step, int stepTotal, std::int64_t done, std::int64_t total) override;
    void SetStopEnabled(bool enabled) override;
    bool ConfirmPermanentDelete() override;
    std::optional<TBackupLocation> CorrectBackupFolder(const std::wstring& folder) override;
    void RemoveCleanedItems(const std::vector<std::size_t>& rows) override;
    void AddSkippedLine(const std::wstring& text) override;
    void CleanNowFinished(const std::wstring& doneText) override;
    std::wstring EndText(const TCleanNowEnd& end) override;

    // ---- The page's own operations
    void RefreshCleanSizes();
    void UpdateTracksRows();
    void UpdateCleanMethodDisplay();
    // Clean Now as the page stands now.
    TCleanNowRequest CleanNowRequest() const;
    // A Clean Now started here is running (from its start until the window
    // has heard of its end).
    bool Cleaning() const noexcept { return cleaning_; }
    // The Stop button's caption and hint for what it stops now.
    void LabelStopButton();

    // ---- Event handlers
    void CleanNowButtonClick();
    void CleanListViewMouseDown(forms::MouseButton button, int x, int y);
    void CleanButtonMouseUp(forms::MouseButton button);
    void CleanListViewDblClick();
    void CleanListViewItemChecked(int row);
    void RecycleBinMenuItemClick();
    void SpecificFolderMenuItemClick();
    void DeletePermanentlyMenuItemClick();
    void RegistryProgramCheckAllMenuItemClick() { CheckMenuEntries(CleanPanelRegistryProgramPopupMenu, true); }
    void RegistryProgramRemoveAllMenuItemClick() { CheckMenuEntries(CleanPanelRegistryProgramPopupMenu, false); }
    void CleanRegistryTracksCheckAllMenuItemClick() { CheckMenuEntries(CleanPanelRegistryTracksPopupMenu, true); }
    void CleanRegistryTracksRemoveAllMenuItemClick() { CheckMenuEntries(CleanPanelRegistryTracksPopupMenu, false); }
    void RecentItemsfromRunMenuItemClick();
    void OpenTempFoldersMenuItemClick();
    void CookiesManagerMenuItemClick();

private:
    void BuildRows();
    void BuildMenus();
    void ConnectEvents();
    // Checks or clears a registry menu's checkable entries (separators stay
    // clear) and its row.
    void CheckMenuEntries(forms::PopupMenu& menu, bool checked);
    static bool AnyEntryChecked(const forms::PopupMenu& menu);
    void SetRowChecked(int row, bool checked);
    // The menu a row opens with the right button; nullptr for none.
    forms::PopupMenu* RowMenu(int row);
    int RowAt(int x, int y) const;
    // The scan results, kept by the Scan page; nullptr before it exists.
    forms::ListView* ScanResults() const;
    std::vector<TFolderToEmpty> FoldersToEmpty() const;
    std::vector<std::wstring> CheckedTrackEntries() const;
    void ShowTempFolderWarning();

    // Set while the page itself changes check marks, so that the row-checked
    // handler reacts only to the user.
    bool syncing_ = false;
    bool cleaning_ = false;
};

} // namespace kv
