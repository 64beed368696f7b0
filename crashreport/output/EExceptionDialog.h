#pragma once
// The detailed crash dialog (EL_DIALOG): the exception's text, the buttons,
// the send, screenshot and clipboard choices, a support link and, in its
// detailed mode, six pages of the report (general, call stack, modules,
// processes, assembler, CPU). Its size, state and column widths persist in
// "OspreyLog.ini"; a double click on a call-stack row tells a waiting
// development environment the row's source position.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EListView.h"
#include "crashreport/output/ETemplateDialog.h"
#include "platform/DateTime.h"
#include "platform/Handles.h"

namespace kv::crashreport {

// ---- The pages
enum TDialogPage : int { dpGeneral, dpCallStack, dpModules, dpProcesses, dpAssembler, dpCPU };

// The page a tab shows: tabs leave out the pages the options leave out. A
// negative argument is a page number already.
int PageOfTab(int tabIndex);
// The page the dialog opens with: ForegroundTab, General for a page the
// options leave out.
int FirstPage();

class TTabPage : public TDialogImpl<TTabPage> {
public:
    explicit TTabPage(int page, const TDialogFonts& fonts) : page_(page), fonts_(fonts) {}
    static std::span<const MessageEntry> MessageMap();
    int Page() const noexcept { return page_; }
    TListViewItems* Items() const noexcept { return items_.get(); }
    enum : int { HeadingItem = 102, ContentItem = 103 };

private:
    INT_PTR OnInitDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCtlColor(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDrawItem(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNotify(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);

    bool IsListPage() const noexcept { return page_ >= dpCallStack && page_ <= dpProcesses; }
    void FillRichText(HWND control);
    void FillList(HWND list);
    void AddCallStackRows();
    void AddModuleRows();
    void AddProcessRows();
    void ActivateCallStackRow(HWND list);

    int page_;
    const TDialogFonts& fonts_;
    std::unique_ptr<TListViewItems> items_;
    GdiObject white_;
};

class TExceptionDialog : public TDialogImpl<TExceptionDialog> {
public:
    TExceptionDialog() = default;
    ~TExceptionDialog() override;
    static std::span<const MessageEntry> MessageMap();

    enum : int {
        TextItem = 101,
        OkButton = 102,
        TerminateButton = 103,
        DetailsButton = 104,
        CustomButton = 105,
        TabControl = 1000,
        SeparatorItem = 2000,
        SendCheck = 3000,
        ScreenshotCheck = 4000,
        CopyCheck = 5000,
    };

    // The INI geometry: loaded into the dialog's rectangle and state,
    // recentred when it does not lie inside the work area.
    struct TGeometry {
        int Left = 0, Top = 0, Width = 0, Height = 0;
        int ShowState = 1; // 1 normal, 3 maximised (6, minimised, is never restored)
    };
    static TGeometry LoadDialogGeometry(const RECT& workArea, int checkStripHeight);

private:
    INT_PTR OnInitDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnSize(WPARAM wParam, LPARAM lParam);
    INT_PTR OnMove(WPARAM wParam, LPARAM lParam);
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnMouseMove(WPARAM wParam, LPARAM lParam);
    INT_PTR OnLeftButtonUp(WPARAM wParam, LPARAM lParam);
    INT_PTR OnSetCursor(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCtlColorDialog(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCtlColorStatic(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNcActivate(WPARAM wParam, LPARAM lParam);
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam);
    INT_PTR OnNotify(WPARAM wParam, LPARAM lParam);
    INT_PTR OnClose(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTimer(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTurnPage(WPARAM wParam, LPARAM lParam);

    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, as in Windows' tabbed
    // dialogs. The modal loop would take them for Tab: they are caught
    // before it, by a message filter of the dialog's thread, and sent to
    // the dialog as TurnPageMessage (wParam: nonzero for backward).
    static LRESULT CALLBACK PageKeyFilter(int code, WPARAM wParam, LPARAM lParam);
    void StartPageKeys();
    void StopPageKeys();
    // The next page (or the one before), wrapping round; false without pages.
    bool TurnPage(bool backward);

    void SetDetailedMode(bool detailed);
    void SaveDialogGeometry();
    void ShowTabPage(int index);
    void FitTabPage();
    void ClosePage();
    bool TerminateButtonShown() const;
    void Finish();
    INT_PTR PaintCaption(UINT message, WPARAM wParam);

    TDialogFonts fonts_;
    GdiObject bitmap_, background_, white_;
    bool detailedMode_ = false;
    bool screenshotOptionShown_ = false;
    bool copyOptionShown_ = false;
    int checkStripHeight_ = 0;
    // The window as it is saved: outer rectangle and show state.
    int savedLeft_ = 0, savedTop_ = 0, savedWidth_ = 0, savedHeight_ = 0;
    bool sizeRecorded_ = false;
    int savedShowState_ = 1;
    TDialogLink supportLink_;
    std::unique_ptr<TTabPage> page_;
    WindowsHook pageKeys_;
};

// ---- The source position a development environment waits for
constexpr std::size_t SourcePositionRecordSize = 376;
using TSourcePositionRecord = std::array<std::uint8_t, SourcePositionRecordSize>;
// The record: names cut to 89 characters, each NUL-terminated.
TSourcePositionRecord MakeSourcePositionRecord(std::int32_t line, const std::string& unitName,
                                               const std::string& className, std::int32_t lineOffset,
                                               const std::string& procedureName, TDateTime compilationDate);
// Writes it to the mailslot of the parent process when that runs the
// development environment (else to "OspreyLog0"); nothing when no one waits.
void SendSourcePositionToIDE(std::int32_t line, const std::string& unitName, const std::string& className,
                             std::int32_t lineOffset, const std::string& procedureName, TDateTime compilationDate);

// The column keys of the list pages in "OspreyLog.ini": the key of a column
// and its default width.
struct TColumnKey {
    std::string Key;
    int DefaultWidth;
};
TColumnKey ListColumnKey(int page, int column);
int ListColumnCount(int page);

} // namespace kv::crashreport
