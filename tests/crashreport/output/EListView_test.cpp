// The crash dialogs' grouped list over a real list-view control (test
// prefix: the null driver keeps the control's items and geometry; nothing
// is drawn on a screen, so the drawing is checked on a memory bitmap).
#include "crashreport/output/EListView.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/Handles.h"

namespace {

using namespace kv::crashreport;

// The fixture builds a hidden popup parent holding an owner-drawn, report-mode list-view with
// three 120-pixel columns, the third right-aligned. It wraps the list-view in a TListViewItems, so
// each test drives the wrapper and then reads the control back through list-view messages.
class ListViewItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list-view classes are registered before the control is created; if creation still
        // fails, the ASSERT below stops the test before any member is used.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&controls);
        parent_.Reset(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr,
                                        nullptr));
        // With LVS_OWNERDRAWFIXED the control leaves row painting to its owner, which DrawnRow
        // imitates by handing DrawList a DRAWITEMSTRUCT it fills itself.
        list_ = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                                  WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHAREIMAGELISTS, 0, 0,
                                  580, 380, parent_.Get(), nullptr, nullptr, nullptr);
        ASSERT_NE(list_, nullptr);
        for (int i = 0; i < 3; ++i) {
            LVCOLUMNA column{};
            column.mask = LVCF_WIDTH | LVCF_FMT | LVCF_TEXT;
            column.fmt = i == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
            column.cx = 120;
            // The caption is a local char array because LVCOLUMNA.pszText is a non-const char
            // pointer.
            char caption[] = "Column";
            column.pszText = caption;
            ::SendMessageA(list_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
        }
        items_ = std::make_unique<TListViewItems>(list_);
    }
    // The wrapper is released here, before the fixture's members, parent_ among them, are
    // destroyed.
    void TearDown() override { items_.reset(); }

    int ControlCount() const { return static_cast<int>(::SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0)); }
    // Each control item's lParam holds the address of the wrapper's row record, so tests can
    // compare what ControlRow returns with &Items(i).
    const TListViewItemRec* ControlRow(int index) const
    {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = index;
        ::SendMessageA(list_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        return reinterpret_cast<const TListViewItemRec*>(item.lParam);
    }
    // The rows in the control, named by their header or first text.
    std::string Shown() const
    {
        // A header is named by its Header text and any other row by its first cell with the indent
        // blanks stripped. A first cell with no non-blank character, as in a separator, shows as
        // "-", giving for example "H1,a1,-".
        std::string names;
        for (int i = 0; i < ControlCount(); ++i) {
            const TListViewItemRec* row = ControlRow(i);
            std::string name = row->IsParent ? row->Header : row->Cols[0];
            const std::size_t start = name.find_first_not_of(' ');
            names += (names.empty() ? "" : ",") + (start == std::string::npos ? std::string("-") : name.substr(start));
        }
        return names;
    }
    // Header adds a parent row with a one-cell text list and 1, -1 as its last two arguments. Row
    // adds a three-cell child with 0, 0. Separator adds a row whose only non-empty cell is a
    // single blank; the first test shows that row becomes Empty.
    void Header(const char* name) { items_->AddRow({""}, name, true, 1, -1); }
    void Row(const char* name) { items_->AddRow({name, "b", "c"}, "", false, 0, 0); }
    void Separator() { items_->AddRow({"", " ", ""}, "", false, 0, -1); }
    // LVM_GETITEMRECT reads which part of the item to measure from rect.left, so LVIR_BOUNDS goes
    // there. The returned top-left corner is then offset by (x, y) to give a client point inside
    // row index.
    POINT InRow(int index, int x, int y) const
    {
        RECT rect{};
        rect.left = LVIR_BOUNDS;
        ::SendMessageA(list_, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect));
        return {rect.left + x, rect.top + y};
    }

    kv::OwnedWindow parent_;
    HWND list_ = nullptr;
    std::unique_ptr<TListViewItems> items_;
};

// Two headers give six records. Row b1 after H2 gets WidthStep 1, while a1 after H1 gets 0, and
// b1's first cell is padded with leading blanks. The separator row is flagged Empty and resets
// both the nesting and the parent of the row after it.
TEST_F(ListViewItems, RowsAfterTwoHeadersAreIndentedByTheBlanksOfOneStep)
{
    Header("H1");
    Row("a1");
    Header("H2");
    Row("b1");
    Separator();
    Row("c1");
    ASSERT_EQ(items_->Count(), 6);
    EXPECT_GE(items_->Step(), 14);
    EXPECT_EQ(items_->Items(1).WidthStep, 0);
    EXPECT_EQ(items_->Items(3).WidthStep, 1);
    // The first non-blank sits two characters before the end, so all the padding is leading and
    // "b1" keeps both its letters.
    EXPECT_EQ(items_->Items(3).Cols[0].find_first_not_of(' '), items_->Items(3).Cols[0].size() - 2);
    EXPECT_TRUE(items_->Items(4).Empty);
    EXPECT_EQ(items_->Items(5).WidthStep, 0) << "a separator ends the nesting";
    EXPECT_EQ(items_->Items(5).Parent, nullptr) << "the row after a separator has no parent";
    EXPECT_EQ(items_->Items(1).Parent, &items_->Items(0));
}

// A row with no texts at all stays in the wrapper (Count 2) but gets no item in the control (count
// 1).
TEST_F(ListViewItems, ARowWithoutTextsIsKeptButNotShown)
{
    Row("a1");
    items_->AddRow({}, "", false, 0, -1);
    EXPECT_EQ(items_->Count(), 2);
    EXPECT_EQ(ControlCount(), 1);
}

// ClickOnItem with false toggles the header at the given control index. Collapsing H1 hides every
// row up to the separator, nested H2 included. Expanding H1 again brings H2 back in whatever state
// it was left, so a collapsed H2 still hides b1 and b2.
TEST_F(ListViewItems, CollapsingAHeaderHidesItsGroupWithNestedHeadersAndExpandingStopsAtACollapsedOne)
{
    Header("H1");
    Row("a1");
    Header("H2");
    Row("b1");
    Row("b2");
    Separator();
    Header("H3");
    Row("c1");
    ASSERT_EQ(Shown(), "H1,a1,H2,b1,b2,-,H3,c1");

    // Indexes count the items the control shows, not the wrapper's records; index 0 is H1
    // throughout, and index 2 is H2 only while H1 is open.
    items_->ClickOnItem(0, {}, false);
    EXPECT_EQ(Shown(), "H1,-,H3,c1");
    items_->ClickOnItem(0, {}, false);
    EXPECT_EQ(Shown(), "H1,a1,H2,b1,b2,-,H3,c1");

    items_->ClickOnItem(2, {}, false); // H2 closed
    EXPECT_EQ(Shown(), "H1,a1,H2,-,H3,c1");
    items_->ClickOnItem(0, {}, false);
    EXPECT_EQ(Shown(), "H1,-,H3,c1");
    items_->ClickOnItem(0, {}, false); // H2 comes back closed
    EXPECT_EQ(Shown(), "H1,a1,H2,-,H3,c1");
    items_->ClickOnItem(2, {}, false);
    EXPECT_EQ(Shown(), "H1,a1,H2,b1,b2,-,H3,c1");

    items_->ClickOnItem(1, {}, false); // not a header: nothing
    EXPECT_EQ(Shown(), "H1,a1,H2,b1,b2,-,H3,c1");
}

// With true as the last argument, only a point on the sign toggles. (1,5) and (5,13) miss, while
// (2,5) and (12,12) hit.
TEST_F(ListViewItems, OnlyAClickOnTheSignCountsWhenAskedFor)
{
    Header("H1");
    Row("a1");
    items_->ClickOnItem(0, InRow(0, 1, 5), true);
    EXPECT_EQ(ControlCount(), 2) << "x = 1 is left of the sign";
    items_->ClickOnItem(0, InRow(0, 5, 13), true);
    EXPECT_EQ(ControlCount(), 2) << "y = 13 is below it";
    items_->ClickOnItem(0, InRow(0, 2, 5), true);
    // The first hit collapses H1 and hides a1, leaving one item; the next hit opens it again.
    EXPECT_EQ(ControlCount(), 1);
    items_->ClickOnItem(0, InRow(0, 12, 12), true);
    EXPECT_EQ(ControlCount(), 2);
}

// After the middle row is deleted, the control's lParams must point at the two surviving records
// in order. The record that was a3, now Items(1), must have Items(0) as its parent. Clear must
// then empty both lists.
TEST_F(ListViewItems, DeleteAndClearTakeTheControlsItemsFirst)
{
    Row("a1");
    Row("a2");
    Row("a3");
    items_->Delete(1);
    EXPECT_EQ(items_->Count(), 2);
    ASSERT_EQ(ControlCount(), 2);
    EXPECT_EQ(ControlRow(0), &items_->Items(0));
    EXPECT_EQ(ControlRow(1), &items_->Items(1));
    EXPECT_EQ(items_->Items(1).Parent, &items_->Items(0)) << "no parent left pointing at a freed row";
    items_->Clear();
    EXPECT_EQ(items_->Count(), 0);
    EXPECT_EQ(ControlCount(), 0);
}

// A row drawn into a bitmap, as the control's owner-draw message asks.
class DrawnRow : public ListViewItems {
protected:
    // Draw paints row index into a 400x20 memory bitmap compatible with the screen and returns the
    // colour at (x, y). It passes the state flags as itemState and the control's lParam as
    // itemData. The wrappers are destroyed in reverse order of declaration: selected first, then
    // bitmap, dc and screen.
    COLORREF Draw(int index, UINT state, int x, int y)
    {
        const kv::WindowDC screen(nullptr);
        const kv::CreatedDC dc(::CreateCompatibleDC(screen.Get()));
        const kv::GdiObject bitmap(::CreateCompatibleBitmap(screen.Get(), 400, 20));
        const kv::SelectedObject selected(dc.Get(), bitmap.Get());
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_LISTVIEW;
        draw.itemID = static_cast<UINT>(index);
        draw.itemState = state;
        draw.hwndItem = list_;
        draw.hDC = dc.Get();
        // The row rectangle is 360 pixels wide, so x = 200 lies inside it and y = 19 is its last
        // line.
        draw.rcItem = {0, 0, 360, 20};
        draw.itemData = reinterpret_cast<ULONG_PTR>(ControlRow(index));
        EXPECT_TRUE(items_->DrawList(reinterpret_cast<LPARAM>(&draw)));
        return ::GetPixel(dc.Get(), x, y);
    }
};

// The expected colours: (200,5) is the row background, selected or not; y = 19 is the line under a
// row or the band under a header; y = 0 is the focus frame.
TEST_F(DrawnRow, SelectionBackgroundHeaderBandAndSeparatorLine)
{
    Header("H1");
    Row("a1");
    EXPECT_EQ(Draw(1, ODS_SELECTED, 200, 5), RGB(204, 218, 241));
    EXPECT_EQ(Draw(1, 0, 200, 5), RGB(255, 255, 255));
    EXPECT_EQ(Draw(1, 0, 200, 19), RGB(206, 203, 194)) << "the line under a row";
    EXPECT_EQ(Draw(0, 0, 200, 19), RGB(123, 164, 224)) << "the band under a header";
    EXPECT_EQ(Draw(1, ODS_FOCUS, 200, 0), RGB(152, 181, 226)) << "the focus frame without the keyboard focus";
}

// The 4x4 picture is magenta wherever (x+y)%3 is 0, its top-left pixel included, and red
// elsewhere. Drawn at (3,3), target (3,3) comes from picture (0,0) and (5,4) from (2,1), so both
// keep the green fill. (4,3) comes from (1,0) and takes the red.
TEST(DrawMaskedBitmap, LeavesTheTopLeftColourTransparentAndThePictureUnchanged)
{
    const kv::WindowDC screen(nullptr);
    const kv::CreatedDC pictureDC(::CreateCompatibleDC(screen.Get()));
    const kv::GdiObject picture(::CreateCompatibleBitmap(screen.Get(), 4, 4));
    {
        const kv::SelectedObject selected(pictureDC.Get(), picture.Get());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ::SetPixel(pictureDC.Get(), x, y, (x + y) % 3 == 0 ? RGB(255, 0, 255) : RGB(200, 0, 0));
    }
    const kv::CreatedDC dc(::CreateCompatibleDC(screen.Get()));
    const kv::GdiObject target(::CreateCompatibleBitmap(screen.Get(), 10, 10));
    const kv::SelectedObject selected(dc.Get(), target.Get());
    const RECT all{0, 0, 10, 10};
    const kv::GdiObject green(::CreateSolidBrush(RGB(0, 160, 0)));
    ::FillRect(dc.Get(), &all, static_cast<HBRUSH>(green.Get()));
    DrawMaskedBitmap(dc.Get(), static_cast<HBITMAP>(picture.Get()), 3, 3, 4, 4);
    EXPECT_EQ(::GetPixel(dc.Get(), 3, 3), RGB(0, 160, 0));
    EXPECT_EQ(::GetPixel(dc.Get(), 4, 3), RGB(200, 0, 0));
    EXPECT_EQ(::GetPixel(dc.Get(), 5, 4), RGB(0, 160, 0));
    EXPECT_EQ(::GetPixel(dc.Get(), 2, 2), RGB(0, 160, 0)) << "nothing outside";
    // Selecting the picture again after the draw checks that the masking left its own pixels,
    // magenta ones included, unchanged.
    const kv::SelectedObject again(pictureDC.Get(), picture.Get());
    EXPECT_EQ(::GetPixel(pictureDC.Get(), 0, 0), RGB(255, 0, 255));
    EXPECT_EQ(::GetPixel(pictureDC.Get(), 1, 0), RGB(200, 0, 0));
}

// Each name must give a bitmap whose GdiObject wrapper tests true; the failing name is printed.
TEST(ReporterPictures, EveryPictureOfTheDialogsIsCarried)
{
    for (const char* name : {"EL_ERROR", "EL_SEND", "EL_DLL", "EL_BPL", "EL_VCL", "EL_PAS", "EL_PLUS", "EL_MINUS"}) {
        const kv::GdiObject bitmap(LoadReporterBitmap(name));
        EXPECT_TRUE(bitmap) << name;
    }
}

} // namespace
