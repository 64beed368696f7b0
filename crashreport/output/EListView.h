#pragma once
// The crash dialogs' list view: a plain report-style list-view control turned
// into a grouped, owner-drawn list of header rows that open and close with a
// plus or minus sign, indented child rows with a small module-kind icon, thin
// separator lines and a highlighted selection. Also the transparent drawing of
// the dialogs' pictures and the character set of their fonts.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Handles.h"

namespace kv::crashreport {

// One added row.
struct TListViewItemRec {
    HWND hList = nullptr;
    std::vector<std::string> Cols; // the first is the first column
    int Bmp = -1;                   // row icon 0-3, -1 for none
    int WidthStep = 0;              // indentation level, 0 or 1
    int Param = 0;                  // a header row's colour
    bool IsParent = false;          // a header row
    bool Expanded = true;
    bool Empty = false;   // a separator: no header, every text blank
    bool Visible = true;  // present in the control
    std::string Header;   // drawn on a header row
    TListViewItemRec* Parent = nullptr; // the row added before, nullptr after a separator
};

// The row icons, in the order of their pictures.
enum TListViewIcon : int { lviLibrary = 0, lviPackage = 1, lviProgram = 2, lviSource = 3 };

class TListViewItems {
public:
    explicit TListViewItems(HWND list);
    ~TListViewItems();
    TListViewItems(const TListViewItems&) = delete;
    TListViewItems& operator=(const TListViewItems&) = delete;

    // Adds one row at the end of the list and, when it has any text, of the
    // control.
    void AddRow(const std::vector<std::string>& cols, const std::string& header, bool isParent, int param, int bmp);
    // Opens or closes the header row at the control's row `index`; `point` is
    // in the control's coordinates. With onSign only a click on the sign counts.
    void ClickOnItem(int index, POINT point, bool onSign);
    // Remove rows from the list (and their items from the control first: the
    // control holds the rows as its items' data).
    void Delete(int index);
    void Clear();
    // Draws one row for the control's owner-draw message.
    bool DrawList(LPARAM lParam);

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    const TListViewItemRec& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    int Step() const noexcept { return FStep; }

private:
    void PrepareFirstRow();
    void InsertIntoControl(TListViewItemRec& row, int at);
    int ControlIndexOf(const TListViewItemRec& row) const;
    void DrawHeaderRow(HDC dc, const TListViewItemRec& row, RECT rect);
    void DrawPlainRow(HDC dc, const TListViewItemRec& row, RECT rect);

    std::vector<std::unique_ptr<TListViewItemRec>> items_;
    TListViewItemRec* FLastParent = nullptr;
    HWND FhList;
    WindowDC FListDC;
    GdiObject BackgroundBrushSelected, BackgroundBrushUnselected, FrameBrushSelected, FrameBrushUnselected,
        BottomBrush, LineBrush;
    GdiObject FFont;
    std::string FSpaces;
    int FStep = 0;
    int FLevel = 0;
    bool FInitDC = false;
    GdiObject fBmp[4];
    GdiObject fPlus, fMinus;
    ImageListHandle fImageList;
    std::vector<UINT> FColAlign;
    int FColCount = 0;
};

// Draws a bitmap whose top-left pixel's colour is transparent.
void DrawMaskedBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height);

// A bitmap of the reporter's own resources (nullptr when it is missing).
HBITMAP LoadReporterBitmap(const char* name);

// The GDI character set of the user's default ANSI code page.
int GetDefaultAnsiCharset();

} // namespace kv::crashreport
