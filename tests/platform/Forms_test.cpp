// The form layer driven through its windows: list views with check boxes and
// sortable columns, exceptions in window procedures, modal and modeless
// forms, graphic controls, menus, dialogs and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/FormDriver.h"
#include "platform/StringList.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Form.h"
#include "platform/forms/Graphics.h"
#include "platform/forms/Menus.h"
#include "platform/forms/Timer.h"

using namespace kv::forms;

namespace {

// idList is 10 and the rest count up to idPanelLabel at 16; tests that need more controls add 100
// or 200 to these so their ids never collide.
enum { idList = 10, idButton, idLabel, idEdit, idImage, idPanel, idPanelLabel };

class FormsTest : public ::testing::Test {
protected:
    // Every test here needs the application running before it creates a form.
    void SetUp() override { kvtest::StartApplication(); }

    // Each test passes its own class name, which is how FindForm and IsFormVisible pick out that
    // test's form.
    static FormStyle TestStyle(const wchar_t* className) { return kvtest::HostStyle(className); }
};

// The filters list's rule: column 0 compares the check marks (unchecked first),
// other columns their texts ignoring case; the direction flips at every click.
struct FiltersSorter {
    // Only a reference: the sorter must not outlive the list it sorts.
    ListView& list;
    int sortColumn = 0;
    bool descending = false;

    void ColumnClick(int column)
    {
        // Stored before Sort because the comparison lambda reads sortColumn through this.
        sortColumn = column;
        list.Sort([this](const ListView::Row& a, const ListView::Row& b) {
            // For column 0, an unchecked row (0) against a checked one (1) gives -1, so unchecked
            // rows come first ascending. Column c > 0 reads subItems[c - 1], because the caption
            // is column 0 and subItems start at column 1.
            int result = sortColumn == 0 ? int(a.checked) - int(b.checked)
                                         : kv::CompareTextIgnoreCase(a.subItems[sortColumn - 1], b.subItems[sortColumn - 1]);
            // Negating the three-way result reverses the order without a second comparison.
            return descending ? -result : result;
        });
        // Column 0 never gets an arrow, and a click on it leaves the others' arrows as they were.
        if (sortColumn > 0) {
            for (int c = 1; c < list.ColumnCount(); ++c)
                if (c != sortColumn) list.SetColumnImage(c, -1);
            // Clears every other column's image and toggles this one's between 16 and 15; a column
            // that showed neither gets 16 first.
            list.SetColumnImage(sortColumn, list.ColumnImage(sortColumn) == 16 ? 15 : 16);
        }
        // The direction flips on every click, whichever column: in the test below, two clicks on
        // column 1 then one on column 0 make that third sort ascending again.
        descending = !descending;
    }
};

// The rows of a list live in the system's list or in the ListView itself (a
// virtual list); either way the list answers alike, and what it shows, asked
// through its window, is what its rows say.
std::unique_ptr<Control> MakeOwnedRowsList(WinControl& parent, int id)
{
    // Rows kept by the ListView itself (RowStore::Owner), which makes the system list virtual;
    // this factory and the next differ only in their second argument.
    return std::make_unique<ListView>(parent, id, true, false, true, RowStore::Owner);
}

std::unique_ptr<Control> MakeOwnedRowsMultiSelectList(WinControl& parent, int id)
{
    return std::make_unique<ListView>(parent, id, true, true, true, RowStore::Owner);
}

// No RowStore argument: the rows live in the system's list.
std::unique_ptr<Control> MakeMultiSelectList(WinControl& parent, int id)
{
    return std::make_unique<ListView>(parent, id, true, true, true);
}

// A row store with its two factories: `make` for a single-selection list and `makeMultiSelect` for
// one that takes several rows.
struct ListStoreCase {
    const char* name;
    ControlFactory make;
    ControlFactory makeMultiSelect;
};

void PrintTo(const ListStoreCase& store, std::ostream* out) { *out << store.name; }

// Each TEST_P of ListStoreTest runs once per entry, so once with system-kept rows and once with
// owner-kept ones.
const ListStoreCase kListStores[] = {
    {"SystemKeptRows", Make<ListView>, MakeMultiSelectList},
    {"OwnerKeptRows", MakeOwnedRowsList, MakeOwnedRowsMultiSelectList},
};

// A cell and a mark as the list shows them: asked of its window, never of the object.
std::wstring ShownText(const ListView& list, int row, int column)
{
    // The 1024-character buffer holds the 704-character folder used below; a longer text would
    // come back cut.
    wchar_t text[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    // LVM_GETITEMTEXTW goes through the control, so a virtual list must fetch the text from its
    // owner to answer; the returned string ends at the first NUL.
    item.cchTextMax = 1024;
    ::SendMessageW(list.Handle(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

std::vector<std::wstring> ShownColumn(const ListView& list, int column)
{
    std::vector<std::wstring> cells;
    // The row count also comes from the window, so rows the object holds but never gave the
    // control would show up as a difference.
    const int rows = static_cast<int>(::SendMessageW(list.Handle(), LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) cells.push_back(ShownText(list, row, column));
    return cells;
}

bool ShownChecked(const ListView& list, int row)
{
    // The state image index sits in bits 12 to 15; in a check-box list 1 is unchecked and 2
    // checked, so a row with no state image reads as unchecked.
    const auto state = static_cast<UINT>(::SendMessageW(list.Handle(), LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

class ListStoreTest : public FormsTest, public ::testing::WithParamInterface<ListStoreCase> {
protected:
    // A layout row is factory, name, id, parent id (0 for the form) and then x, y, width and
    // height.
    ListView& BuildList(Form& form, bool multiSelect = false)
    {
        // Picks the factory for the store under test, with or without multiple selection.
        form.Build({{multiSelect ? GetParam().makeMultiSelect : GetParam().make, L"List", idList, 0, 0, 0, 420, 300}});
        auto& list = form.Get<ListView>(idList);
        list.AddColumn(L"Name", 200);
        return list;
    }
};

INSTANTIATE_TEST_SUITE_P(BothStores, ListStoreTest, ::testing::ValuesIn(kListStores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ListStoreTest, ListViewWithCheckBoxesIsCheckedSortedAndReadBack)
{
    Form form(TestStyle(L"TListTestForm"));
    // This test builds its own columns, so it uses Build directly rather than BuildList.
    form.Build({{GetParam().make, L"FiltersListView", idList, 0, 0, 0, 420, 300}});
    ImageList icons;
    icons.LoadStrip(Bitmap::FromPngResource(L"ICONS"), 16);
    // Fetched again through the form found by class name: both routes must lead to the same
    // ListView object.
    auto& list = kvtest::ControlOf<ListView>(kvtest::FindForm(L"TListTestForm"), idList);
    list.SetImageList(icons);
    list.AddColumn(L"", 40);
    list.AddColumn(L"Filter Name", 120);
    list.AddColumn(L"Type", 60);
    list.AddColumn(L"Description", 160);
    // AddItem takes caption, sub-items, image index and mark: *.tmp checked, *.BAK unchecked,
    // *.chk checked.
    list.AddItem(L"", {L"*.tmp", L".tmp", L"Temporary files"}, 3, true);
    list.AddItem(L"", {L"*.BAK", L".BAK", L"Backups"}, 3, false);
    list.AddItem(L"", {L"*.chk", L".chk", L"Disk check pieces"}, 13, true);
    std::vector<int> checkedEvents;
    // The handler gets the row index whose mark changed.
    list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
    FiltersSorter sorter{list};
    list.OnColumnClick = [&](int column) { sorter.ColumnClick(column); };
    form.Show();
    kvtest::Pump();

    // Row 1 (*.BAK) goes from unchecked to checked, firing exactly one event for it; row 2 (*.chk)
    // then goes from checked to unchecked.
    kvtest::ClickCheckBox(list, 1);
    EXPECT_TRUE(list.Checked(1));
    EXPECT_TRUE(ShownChecked(list, 1));
    EXPECT_EQ(checkedEvents, std::vector<int>{1});
    kvtest::ClickCheckBox(list, 2);
    EXPECT_FALSE(list.Checked(2));
    EXPECT_FALSE(ShownChecked(list, 2));

    // First click: ascending by Filter Name, case ignored, so *.BAK, *.chk, *.tmp; the column gets
    // image 16.
    kvtest::ClickColumnHeader(list, 1);
    EXPECT_EQ(kvtest::ReadColumn(list, 1), (std::vector<std::wstring>{L"*.BAK", L"*.chk", L"*.tmp"}));
    EXPECT_EQ(list.ColumnImage(1), 16);
    // Second click on the same column: descending, and the image turns to 15.
    kvtest::ClickColumnHeader(list, 1);
    EXPECT_EQ(kvtest::ReadColumn(list, 1), (std::vector<std::wstring>{L"*.tmp", L"*.chk", L"*.BAK"}));
    // The object's order and the window's order must agree after the sort.
    EXPECT_EQ(ShownColumn(list, 1), kvtest::ReadColumn(list, 1));
    EXPECT_EQ(list.ColumnImage(1), 15);

    // Rows keep their marks and images through the sorts.
    const auto rows = kvtest::ReadRows(list);
    // After the descending sort the rows are *.tmp, *.chk, *.BAK, and the marks set by the clicks
    // above went with them.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].checked);  // *.tmp
    EXPECT_FALSE(rows[1].checked); // *.chk, unchecked above
    EXPECT_TRUE(rows[2].checked);  // *.BAK, checked above
    EXPECT_EQ(rows[1].image, 13);
    // subItems[2] is the Description column, counted from 0 after the caption.
    EXPECT_EQ(rows[2].subItems[2], L"Backups");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(ShownChecked(list, row), rows[static_cast<std::size_t>(row)].checked);

    // Column 0 sorts by the marks: unchecked first, then checked first.
    kvtest::ClickColumnHeader(list, 0);
    EXPECT_FALSE(list.Checked(0));
    EXPECT_TRUE(list.Checked(2));
    // The fourth click sorts descending: checked rows first, *.chk last.
    kvtest::ClickColumnHeader(list, 0);
    EXPECT_TRUE(list.Checked(0));
    EXPECT_FALSE(list.Checked(2));
    EXPECT_EQ(list.ColumnImage(1), 15); // a click on column 0 leaves the arrows alone
}

TEST_P(ListStoreTest, ClickingARowSelectsIt)
{
    Form form(TestStyle(L"TRowTestForm"));
    // Rows are added after the columns BuildList made, with no marks.
    auto& list = BuildList(form);
    list.AddItem(L"first");
    list.AddItem(L"second");
    int clicks = 0;
    list.OnClick = [&] { ++clicks; };
    std::vector<int> checkedEvents;
    list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
    form.Show();
    // The click lands on the row away from its check box.
    kvtest::ClickRow(list, 1);
    EXPECT_EQ(list.SelectedIndex(), 1);
    // One OnClick for one click.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(list.Checked(1)) << "a click beside the check box leaves the mark";
    EXPECT_TRUE(checkedEvents.empty());
}

// The space key marks the focused row (and unmarks it again), as a click on
// its check box does; a mark set by the program to what it was tells nothing.
TEST_P(ListStoreTest, TheSpaceKeyTogglesTheFocusedRowsMark)
{
    Form form(TestStyle(L"TSpaceTestForm"));
    auto& list = BuildList(form);
    // Three unchecked rows.
    for (const wchar_t* name : {L"first", L"second", L"third"}) list.AddItem(name);
    std::vector<int> checkedEvents;
    list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
    form.Show();
    // Clicking row 2 makes it the focused row; the list then gets the keyboard focus so the key
    // reaches it.
    kvtest::ClickRow(list, 2);
    list.SetFocus();
    kvtest::PressKey(list, VK_SPACE);
    EXPECT_TRUE(list.Checked(2));
    EXPECT_TRUE(ShownChecked(list, 2));
    EXPECT_FALSE(list.Checked(1));
    kvtest::PressKey(list, VK_SPACE);
    EXPECT_FALSE(list.Checked(2));
    // One event per key press, each a real change.
    EXPECT_EQ(checkedEvents, (std::vector<int>{2, 2}));

    list.SetChecked(0, false);
    EXPECT_EQ(checkedEvents.size(), 2u) << "no change, no event";
    // A real change made by the program fires the event like a user's does.
    list.SetChecked(0, true);
    EXPECT_TRUE(ShownChecked(list, 0));
    EXPECT_EQ(checkedEvents, (std::vector<int>{2, 2, 0}));
}

// Sorting moves the selection and the focus with their rows.
TEST_P(ListStoreTest, SortingKeepsTheSelectionWithItsRows)
{
    Form form(TestStyle(L"TSortSelectionTestForm"));
    // Multi-select, so two rows can be selected at once.
    auto& list = BuildList(form, true);
    for (const wchar_t* name : {L"delta", L"alpha", L"charlie", L"bravo"}) list.AddItem(name);
    form.Show();
    list.SetSelected(0, true); // delta
    list.SetSelected(2, true); // charlie, focused last
    // The comparator returns a three-way int (negative, zero, positive), not a bool; after it the
    // order is alpha, bravo, charlie, delta, so delta moves from 0 to 3 and charlie stays at 2.
    list.Sort([](const ListView::Row& a, const ListView::Row& b) { return a.caption.compare(b.caption); });
    EXPECT_EQ(ShownColumn(list, 0), (std::vector<std::wstring>{L"alpha", L"bravo", L"charlie", L"delta"}));
    EXPECT_EQ(list.SelCount(), 2);
    EXPECT_TRUE(list.Selected(2));
    EXPECT_TRUE(list.Selected(3));
    // LVM_GETNEXTITEM from -1 with LVNI_FOCUSED returns the focused row's index, read from the
    // window.
    EXPECT_EQ(::SendMessageW(list.Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
    // GetRow's selection flag matches what the window says.
    EXPECT_TRUE(list.GetRow(3).selected);
    EXPECT_FALSE(list.GetRow(0).selected);

    // Every row selected: still every row after a sort, and every row left after a deletion.
    for (int row = 0; row < list.Count(); ++row) list.SetSelected(row, true);
    // Reversed comparison: b before a.
    list.Sort([](const ListView::Row& a, const ListView::Row& b) { return b.caption.compare(a.caption); });
    EXPECT_EQ(ShownColumn(list, 0), (std::vector<std::wstring>{L"delta", L"charlie", L"bravo", L"alpha"}));
    EXPECT_EQ(list.SelCount(), 4);
    // The predicate receives row indices; removing the selected bravo leaves three selected.
    list.DeleteItemsWhere([&](int row) { return list.Caption(row) == L"bravo"; });
    EXPECT_EQ(list.SelCount(), 3);
}

// ---------------------------------------------------------------------------
// A mark changes only at the check box: a press anywhere else on a row of a
// full-row list (another cell, the first column's margin, the row's picture
// or label), with Ctrl or Shift held, or twice, leaves every mark.

enum class PressKind { Click, CtrlClick, ShiftClick, DoubleClick };

// A press to try: its name for the test's name, how to press, and where, computed from the list
// when the test runs so it follows the current layout.
struct OffTheBoxPress {
    const char* name;
    PressKind kind;
    std::function<POINT(const ListView& list, int row)> where;
};

void PrintTo(const OffTheBoxPress& press, std::ostream* out) { *out << press.name; }

RECT SubItemRect(const ListView& list, int row, int column, int part)
{
    // LVM_GETSUBITEMRECT reads the sub-item index from top and the part wanted from left on input,
    // and writes the rectangle back in client coordinates.
    RECT rect{};
    rect.top = column;
    rect.left = part;
    ::SendMessageW(list.Handle(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

std::function<POINT(const ListView&, int)> CellCentre(int column)
{
    return [column](const ListView& list, int row) {
        // For column 0, LVIR_BOUNDS would give the whole row, so the label part is asked for to
        // land on the caption's text.
        const RECT cell = column == 0 ? list.ItemRect(row, LVIR_LABEL) : SubItemRect(list, row, column, LVIR_BOUNDS);
        return POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    };
}

POINT FirstColumnLeftEdge(const ListView& list, int row)
{
    // One pixel inside the row's left edge: the first column's margin before its check box.
    const RECT bounds = list.ItemRect(row, LVIR_BOUNDS);
    return POINT{bounds.left + 1, (bounds.top + bounds.bottom) / 2};
}

POINT BetweenBoxAndPicture(const ListView& list, int row)
{
    // RECT right is exclusive, so box.right is the first pixel past the check box, before the
    // row's picture.
    const RECT box = kvtest::CheckBoxRect(list, row);
    return POINT{box.right, (box.top + box.bottom) / 2};
}

POINT RowPicture(const ListView& list, int row)
{
    const RECT icon = list.ItemRect(row, LVIR_ICON);
    return POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
}

POINT RightOfTheLastColumn(const ListView& list, int row)
{
    // The columns add up to 500 pixels (110 + 150 + 70 + 110 + 60) of a 560-wide list, so 10
    // pixels past the last one is still inside the list.
    const RECT last = SubItemRect(list, row, list.ColumnCount() - 1, LVIR_BOUNDS);
    return POINT{last.right + 10, (last.top + last.bottom) / 2};
}

// Columns 1 to 4 are Location, Size, Modified and Filter. Thirteen presses times two stores make
// 26 instantiations.
const OffTheBoxPress kOffTheBoxPresses[] = {
    {"NameLabel", PressKind::Click, CellCentre(0)},
    {"LocationCell", PressKind::Click, CellCentre(1)},
    {"SizeCell", PressKind::Click, CellCentre(2)},
    {"ModifiedCell", PressKind::Click, CellCentre(3)},
    {"FilterCell", PressKind::Click, CellCentre(4)},
    {"FirstColumnLeftEdge", PressKind::Click, FirstColumnLeftEdge},
    {"BetweenBoxAndPicture", PressKind::Click, BetweenBoxAndPicture},
    {"RowPicture", PressKind::Click, RowPicture},
    {"RightOfTheLastColumn", PressKind::Click, RightOfTheLastColumn},
    {"CtrlClickOnLocationCell", PressKind::CtrlClick, CellCentre(1)},
    {"ShiftClickOnSizeCell", PressKind::ShiftClick, CellCentre(2)},
    {"DoubleClickOnLocationCell", PressKind::DoubleClick, CellCentre(1)},
    {"DoubleClickOnNameLabel", PressKind::DoubleClick, CellCentre(0)},
};

// A scan-results-like list: five columns, row pictures, several rows
// selectable, one row unchecked and two checked.
ListView& BuildResultsList(Form& form, ControlFactory makeMultiSelect, ImageList& icons)
{
    // Built with the multi-select factory passed in.
    form.Build({{makeMultiSelect, L"List", idList, 0, 0, 0, 560, 300}});
    auto& list = form.Get<ListView>(idList);
    // The caller owns the image list, so it stays alive while the list is shown.
    icons.LoadStrip(Bitmap::FromPngResource(L"ICONS"), 16);
    list.SetImageList(icons);
    list.AddColumn(L"File Name", 110);
    list.AddColumn(L"Location", 150);
    list.AddColumn(L"Size", 70, LVCFMT_RIGHT);
    list.AddColumn(L"Modified", 110);
    list.AddColumn(L"Filter", 60);
    // Marks false, true, true; images 3 and 13 come from the icon strip.
    list.AddItem(L"keep.tmp", {L"C:\\work\\", L"3,000", L"2026-12-13 01:00", L"*.tmp"}, 3, false);
    list.AddItem(L"junk.tmp", {L"C:\\work\\", L"7,000", L"2026-12-13 01:00", L"*.tmp"}, 3, true);
    list.AddItem(L"old.bak", {L"C:\\work\\old\\", L"100", L"2026-12-12 23:00", L"*.bak"}, 13, true);
    return list;
}

// The marks as the object keeps them; ShownMarks reads the same from the window.
std::vector<bool> Marks(const ListView& list)
{
    std::vector<bool> marks;
    for (int row = 0; row < list.Count(); ++row) marks.push_back(list.Checked(row));
    return marks;
}

std::vector<bool> ShownMarks(const ListView& list)
{
    std::vector<bool> marks;
    for (int row = 0; row < list.Count(); ++row) marks.push_back(ShownChecked(list, row));
    return marks;
}

class RowPressTest : public FormsTest,
                     public ::testing::WithParamInterface<std::tuple<ListStoreCase, OffTheBoxPress>> {
protected:
    // Translates the kind into the driver's gesture; CtrlClick and ShiftClick hold MK_CONTROL and
    // MK_SHIFT during the click.
    static void Press(const ListView& list, PressKind kind, POINT at)
    {
        switch (kind) {
        case PressKind::Click: kvtest::Click(list, at); break;
        case PressKind::CtrlClick: kvtest::ClickHolding(list, MK_CONTROL, at); break;
        case PressKind::ShiftClick: kvtest::ClickHolding(list, MK_SHIFT, at); break;
        case PressKind::DoubleClick: kvtest::DoubleClick(list, at); break;
        }
    }

    // A member so the image list outlives the form each test builds in its body.
    ImageList icons_;
};

// Combine makes every pairing of store and press; each name is the two names joined by an
// underscore.
INSTANTIATE_TEST_SUITE_P(BothStoresEveryPress, RowPressTest,
                         ::testing::Combine(::testing::ValuesIn(kListStores), ::testing::ValuesIn(kOffTheBoxPresses)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The unchecked row and a checked one, each pressed alone and within a
// selection of both: no mark moves either way, and no checked event fires.
TEST_P(RowPressTest, APressOffTheCheckBoxLeavesEveryMark)
{
    Form form(TestStyle(L"TRowPressTestForm"));
    ListView& list = BuildResultsList(form, std::get<0>(GetParam()).makeMultiSelect, icons_);
    std::vector<int> checkedEvents;
    list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
    form.Show();
    kvtest::Pump();
    // The marks BuildResultsList set; every press must leave exactly these.
    const std::vector<bool> marks{false, true, true};
    ASSERT_EQ(Marks(list), marks);
    const OffTheBoxPress& press = std::get<1>(GetParam());
    // The press points are computed around the check box, so a list that drew no box would make
    // the test meaningless.
    const RECT box = kvtest::CheckBoxRect(list, 0);
    ASSERT_FALSE(::IsRectEmpty(&box)) << "the rows show their check boxes";

    for (int row : {0, 1}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const POINT at = press.where(list, row);
        // CheckBoxRowAt is negative when the point hits no box; this guards against a layout in
        // which a point meant for beside the box falls on it.
        ASSERT_LT(list.CheckBoxRowAt(at), 0) << "the press is meant beside the box, at " << at.x << "," << at.y;
        // Pressed twice, so a press that toggled the mark and a second that put it back would
        // still be caught between the two.
        for (int twice = 0; twice < 2; ++twice) {
            Press(list, press.kind, at);
            EXPECT_EQ(Marks(list), marks);
            EXPECT_EQ(ShownMarks(list), marks);
        }
    }
    // Both rows selected, so the press on row 1 falls on a row within a multiple selection.
    list.SetSelected(0, true);
    list.SetSelected(1, true);
    Press(list, press.kind, press.where(list, 1));
    EXPECT_EQ(Marks(list), marks);
    EXPECT_TRUE(checkedEvents.empty()) << checkedEvents.size() << " checked events, the first for row "
                                       << checkedEvents.front();
}

// The box itself and the space key still change the mark, both ways, once a
// press, on a list of many columns.
TEST_P(ListStoreTest, TheCheckBoxAndTheSpaceKeyChangeTheMarkOfAManyColumnRow)
{
    Form form(TestStyle(L"TRowBoxTestForm"));
    ImageList icons;
    ListView& list = BuildResultsList(form, GetParam().makeMultiSelect, icons);
    std::vector<int> checkedEvents;
    list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
    form.Show();
    kvtest::Pump();
    const RECT box = kvtest::CheckBoxRect(list, 0);
    ASSERT_FALSE(::IsRectEmpty(&box));
    // The box's centre maps to row 0: the counterpart of the check in the test above.
    EXPECT_EQ(list.CheckBoxRowAt(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}), 0);

    // Row 0 goes from unchecked to checked and row 1 from checked to unchecked, one event each.
    kvtest::ClickCheckBox(list, 0);
    EXPECT_TRUE(list.Checked(0));
    EXPECT_TRUE(ShownChecked(list, 0));
    kvtest::ClickCheckBox(list, 1);
    EXPECT_FALSE(list.Checked(1));
    EXPECT_EQ(checkedEvents, (std::vector<int>{0, 1}));

    // Row 2 starts checked: the first space unchecks it and the second checks it again.
    kvtest::ClickRow(list, 2);
    list.SetFocus();
    kvtest::PressKey(list, VK_SPACE);
    EXPECT_FALSE(list.Checked(2));
    kvtest::PressKey(list, VK_SPACE);
    EXPECT_TRUE(list.Checked(2));
    EXPECT_EQ(checkedEvents, (std::vector<int>{0, 1, 2, 2}));
}

// A shift-click selects a range of rows: each row whose selection changed is
// told, however the list keeps its rows (a virtual list tells of a range at once).
TEST_P(ListStoreTest, AShiftClickTellsOfEachRowItSelects)
{
    Form form(TestStyle(L"TRangeTestForm"));
    // Multi-select, five rows.
    auto& list = BuildList(form, true);
    for (const wchar_t* name : {L"alpha", L"bravo", L"charlie", L"delta", L"echo"}) list.AddItem(name);
    form.Show();
    // Row 1 becomes the anchor of the range.
    kvtest::ClickRow(list, 1);
    std::vector<int> changed;
    // Set after the first click so only the shift-click's changes are recorded.
    list.OnChange = [&](int index) { changed.push_back(index); };
    const RECT label = list.ItemRect(3, LVIR_LABEL);
    // Client coordinates of row 3's label. The press is posted rather than sent, so it runs
    // through the message loop as real input does, and Pump delivers it.
    const LPARAM at = MAKELPARAM((label.left + label.right) / 2, (label.top + label.bottom) / 2);
    ::PostMessageW(list.Handle(), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at);
    ::PostMessageW(list.Handle(), WM_LBUTTONUP, MK_SHIFT, at);
    kvtest::Pump();
    // Rows 1 to 3 selected: three. Row 1 was selected already, so whether it is told again is not
    // checked.
    EXPECT_EQ(list.SelCount(), 3);
    for (int row : {2, 3})
        EXPECT_NE(std::find(changed.begin(), changed.end(), row), changed.end()) << "row " << row << " was not told of";
    EXPECT_EQ(std::find(changed.begin(), changed.end(), 4), changed.end()) << "a row left alone is not told of";
}

TEST_P(ListStoreTest, ALoneRowKeepsItsSelectionThroughASort)
{
    Form form(TestStyle(L"TLoneRowTestForm"));
    auto& list = BuildList(form);
    list.AddItem(L"only");
    form.Show();
    list.SetSelected(0, true);
    list.Sort([](const ListView::Row& a, const ListView::Row& b) { return a.caption.compare(b.caption); });
    // A sort of one row must not drop or move the selection.
    EXPECT_EQ(list.SelectedIndex(), 0);
}

// Typing a row's first letters moves the selection to it.
TEST_P(ListStoreTest, TypingARowsFirstLetterSelectsIt)
{
    Form form(TestStyle(L"TTypeAheadTestForm"));
    auto& list = BuildList(form);
    for (const wchar_t* name : {L"apple", L"banana", L"cherry"}) list.AddItem(name);
    form.Show();
    kvtest::ClickRow(list, 0);
    // WM_CHAR is sent straight to the list; an lParam of 1 is a repeat count of one. The search
    // ignores case, so 'C' finds cherry.
    list.SetFocus();
    ::SendMessageW(list.Handle(), WM_CHAR, L'C', 1);
    kvtest::Pump();
    EXPECT_EQ(list.SelectedIndex(), 2);
}

TEST_P(ListStoreTest, DeletingRowsWherePickedKeepsTheOthersInOrder)
{
    Form form(TestStyle(L"TDeleteRowsTestForm"));
    auto& list = BuildList(form);
    for (const wchar_t* name : {L"keep 0", L"drop 1", L"drop 2", L"keep 3", L"drop 4"})
        list.AddItem(name, {}, -1, name[0] == L'd');
    std::vector<int> deleted;
    list.OnDeletion = [&](int index) { deleted.push_back(index); };
    form.Show();
    // keep 3, at index 3 before the deletion.
    list.SetSelected(3, true);

    // The predicate reads marks by index while the deletion runs.
    list.DeleteItemsWhere([&](int row) { return list.Checked(row); });
    EXPECT_EQ(kvtest::ReadColumn(list, 0), (std::vector<std::wstring>{L"keep 0", L"keep 3"}));
    EXPECT_EQ(ShownColumn(list, 0), (std::vector<std::wstring>{L"keep 0", L"keep 3"}));
    // Deleting from the last row backwards leaves the indices of rows still to be deleted as they
    // were.
    EXPECT_EQ(deleted, (std::vector<int>{4, 2, 1})) << "last to first, one event per row";
    // keep 3 moved from index 3 to 1 and kept its selection.
    EXPECT_EQ(list.SelectedIndex(), 1) << "the selected row stays selected where it went";
    EXPECT_FALSE(ShownChecked(list, 1));
    // Deleting keep 0 moves keep 3 to index 0.
    list.DeleteItem(0);
    EXPECT_EQ(ShownColumn(list, 0), std::vector<std::wstring>{L"keep 3"});
    EXPECT_EQ(list.SelectedIndex(), 0);
    // Everything deleted: no row is selected, so -1.
    list.DeleteItemsWhere([](int) { return true; });
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(::SendMessageW(list.Handle(), LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(list.SelectedIndex(), -1);
    // Out-of-range reads give an empty text and no mark instead of throwing.
    EXPECT_EQ(list.Caption(0), L"") << "a row out of range reads as nothing";
    EXPECT_FALSE(list.Checked(0));
}

// Counts the LVN_DELETEITEM notifications the list sends its parent form, and passes every message
// on to the procedures below.
LRESULT CALLBACK CountingDeletionNotices(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data)
{
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_DELETEITEM)
        ++*reinterpret_cast<int*>(data);
    return ::DefSubclassProc(window, message, wParam, lParam);
}

// Emptying a list sends its owner a notice a row only when a deletion handler
// listens for them; the handler, when there is one, still hears of every row.
TEST_F(FormsTest, EmptyingAListTellsOfEachRowOnlyWhenADeletionHandlerListens)
{
    Form form(TestStyle(L"TEmptyListTestForm"));
    form.Build({{Make<ListView>, L"List", idList, 0, 0, 0, 420, 300}});
    auto& list = form.Get<ListView>(idList);
    list.AddColumn(L"Name", 200);
    int notices = 0;
    // Installed on the form, which receives the list's notifications; id 9 and the counter are
    // removed again at the end, before `notices` goes out of scope.
    ASSERT_TRUE(::SetWindowSubclass(form.Handle(), CountingDeletionNotices, 9, reinterpret_cast<DWORD_PTR>(&notices)));
    // Each fill adds three checked rows.
    const auto fill = [&] {
        for (const wchar_t* name : {L"row 0", L"row 1", L"row 2"}) list.AddItem(name, {}, -1, true);
    };

    fill();
    list.Clear();
    // The list is empty either way; the count of notices is what differs.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(notices, 0) << "nobody listens";

    std::vector<int> deleted;
    list.OnDeletion = [&](int index) { deleted.push_back(index); };
    fill();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Sorted because the system list does not fix the order in which it reports the rows.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2}));
    // One notice per row once a handler is set.
    EXPECT_EQ(notices, 3);
    ::RemoveWindowSubclass(form.Handle(), CountingDeletionNotices, 9);
}

// A column whose texts the owner keeps: the list asks for them by row key
// whenever it needs them (reads, sorts), and rows keep theirs through the
// sort and the deletion of other rows; a long text comes whole.
TEST_P(ListStoreTest, OwnerKeptTextsFollowTheirRowsThroughSortsAndDeletions)
{
    Form form(TestStyle(L"TOwnerKeptTestForm"));
    auto& list = BuildList(form);
    // Columns: Name (0), Folder (1) and Size (2).
    list.AddColumn(L"Folder", 200);
    list.AddColumn(L"Size", 60);
    std::map<LPARAM, std::wstring> folders;
    // The returned view points into `folders`, so the map must outlive the list's use of it. Only
    // column 1 is owner-kept, hence the check on the column.
    list.OnOwnerKeptText = [&](LPARAM key, int column) -> std::wstring_view {
        EXPECT_EQ(column, 1);
        return folders.at(key);
    };
    // 704 characters, longer than a default text buffer the list might offer.
    const std::wstring longFolder = L"C:\\" + std::wstring(700, L'x') + L"\\";
    for (const auto& [name, folder] : std::initializer_list<std::pair<const wchar_t*, std::wstring>>{
             {L"c.tmp", L"C:\\three\\"}, {L"a.tmp", longFolder}, {L"b.tmp", L"C:\\two\\"}}) {
        // The last argument makes column 1 owner-kept, so "ignored" never shows; AddItem returns
        // the new row's index, and NewestKey gives the key of the row just added.
        const int index = list.AddItem(name, {L"ignored", L"1 KB"}, -1, false, {1});
        EXPECT_EQ(list.NewestKey(), list.Key(index));
        // The entry is filled before the form is shown and before anything reads the column.
        folders[list.NewestKey()] = folder;
    }
    form.Show();
    // SubItem(row, column) counts columns as the list does: 1 is Folder.
    EXPECT_EQ(list.SubItem(0, 1), L"C:\\three\\");
    EXPECT_EQ(list.SubItem(1, 1), longFolder);
    EXPECT_EQ(ShownText(list, 1, 1), longFolder);
    // Column 2 was not declared owner-kept, so its text is the one given to AddItem.
    EXPECT_EQ(list.SubItem(2, 2), L"1 KB") << "the other columns are the list's own";
    EXPECT_EQ(ShownText(list, 2, 2), L"1 KB");
    // Sorted by caption: a.tmp, b.tmp, c.tmp, whose folders are the long one, two and three.
    list.Sort([](const ListView::Row& a, const ListView::Row& b) { return a.caption.compare(b.caption); });
    EXPECT_EQ(kvtest::ReadColumn(list, 1), (std::vector<std::wstring>{longFolder, L"C:\\two\\", L"C:\\three\\"}));
    EXPECT_EQ(ShownColumn(list, 1), kvtest::ReadColumn(list, 1));
    // Deleting a.tmp leaves b.tmp at 0 and c.tmp at 1.
    list.DeleteItem(0);
    // GetRow's subItems count from 0 after the caption, so at(0) is the Folder column.
    EXPECT_EQ(list.GetRow(1).subItems.at(0), L"C:\\three\\");
    // SetSubItem's index also counts from 0 after the caption, so 0 is Folder; from then on the
    // list keeps that text and no longer asks the owner.
    list.SetSubItem(1, 0, L"C:\\mine\\");
    EXPECT_EQ(ShownText(list, 1, 1), L"C:\\mine\\") << "a text set later is the list's own again";
}

TEST_F(FormsTest, EmptyingAnOwnerKeptListTellsTheDeletionHandlerOfEachRow)
{
    Form form(TestStyle(L"TEmptyOwnedTestForm"));
    form.Build({{MakeOwnedRowsList, L"List", idList, 0, 0, 0, 420, 300}});
    auto& list = form.Get<ListView>(idList);
    list.AddColumn(L"Name", 200);
    for (const wchar_t* name : {L"row 0", L"row 1", L"row 2"}) list.AddItem(name, {}, -1, true);
    std::vector<int> deleted;
    list.OnDeletion = [&](int index) { deleted.push_back(index); };
    list.Clear();
    // The owner-kept store reports from the last row to the first.
    EXPECT_EQ(deleted, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(::SendMessageW(list.Handle(), LVM_GETITEMCOUNT, 0, 0), 0);
    // The emptied list takes new rows and shows them.
    list.AddItem(L"again");
    EXPECT_EQ(ShownColumn(list, 0), std::vector<std::wstring>{L"again"});
}

// A comparison that fails mid-sort is raised to the caller, and a list whose
// rows are its own keeps them in their order.
TEST_F(FormsTest, AFailedSortLeavesOwnerKeptRowsInTheirOrder)
{
    Form form(TestStyle(L"TFailedSortTestForm"));
    form.Build({{MakeOwnedRowsList, L"List", idList, 0, 0, 0, 420, 300}});
    auto& list = form.Get<ListView>(idList);
    list.AddColumn(L"Name", 200);
    for (const wchar_t* name : {L"b", L"c", L"a"}) list.AddItem(name);
    int comparisons = 0;
    // The comparison throws on its second call; Sort lets the exception reach the caller.
    EXPECT_THROW(list.Sort([&](const ListView::Row& a, const ListView::Row& b) {
        if (++comparisons == 2) throw std::runtime_error("no order");
        return a.caption.compare(b.caption);
    }),
                 std::runtime_error);
    // The owner-kept rows keep their order b, c, a.
    EXPECT_EQ(ShownColumn(list, 0), (std::vector<std::wstring>{L"b", L"c", L"a"}));
}

// A procedure that counts the messages it passes on, as another component
// subclassing one of our controls would.
LRESULT CALLBACK CountingSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    // Counts every message; WM_NCDESTROY is the last a window gets, so the marker shows this
    // procedure was still in the chain when the window ended.
    ++*reinterpret_cast<int*>(data);
    if (message == WM_NCDESTROY) *reinterpret_cast<int*>(data) = -1000;
    return ::DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(FormsTest, ControlsAreFoundByTheirWindowsAndAnotherSubclassOnTopKeepsItsChain)
{
    // Declared outside the block so it can be read after the form is destroyed at the block's end.
    int passed = 0;
    HWND listWindow = nullptr;
    {
        Form form(TestStyle(L"TFindControlTestForm"));
        form.Build({{Make<ListView>, L"List", idList, 0, 0, 0, 420, 300}});
        auto& list = form.Get<ListView>(idList);
        listWindow = list.Handle();
        list.AddColumn(L"Name", 200);
        // FromHandle maps a window back to its control object.
        EXPECT_EQ(WinControl::FromHandle(listWindow), &list);
        EXPECT_EQ(WinControl::FromHandle(form.Handle()), &form);
        // The header is a child the list view makes itself, so no control object stands for it.
        EXPECT_EQ(WinControl::FromHandle(ListView_GetHeader(listWindow)), nullptr) << "the list's own header is not ours";
        EXPECT_EQ(WinControl::FromHandle(::GetDesktopWindow()), nullptr);

        // Added after the library's own subclass, so this procedure runs first and must pass
        // messages down for the control to work.
        ASSERT_TRUE(::SetWindowSubclass(listWindow, CountingSubclass, 7, reinterpret_cast<DWORD_PTR>(&passed)));
        std::vector<int> checkedEvents;
        list.OnItemChecked = [&](int index) { checkedEvents.push_back(index); };
        list.AddItem(L"row", {}, -1, false);
        list.SetChecked(0, true);
        EXPECT_EQ(list.Count(), 1) << "the list itself still answers";
        EXPECT_TRUE(list.Checked(0));
        // Events still fire with the extra procedure in the chain.
        EXPECT_EQ(checkedEvents, std::vector<int>{0}) << "notifications still reach the control";
        EXPECT_GT(passed, 0);
    }
    // The form and its list were destroyed at the closing brace.
    EXPECT_EQ(passed, -1000) << "the procedure on top saw the window's end";
    // Once the window is gone, its handle no longer maps to a control.
    EXPECT_EQ(WinControl::FromHandle(listWindow), nullptr);
}

LRESULT CALLBACK CountingMoves(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    // WM_WINDOWPOSCHANGING arrives for every attempted move or resize, so each SetWindowPos that
    // is not skipped counts.
    if (message == WM_WINDOWPOSCHANGING) ++*reinterpret_cast<int*>(data);
    return ::DefSubclassProc(window, message, wParam, lParam);
}

// The windows a thread creates, as asked for: identifier, place and style.
struct CreatedWindow {
    // For a child window the hMenu field carries the control id.
    int id;
    RECT place;
    LONG style;
};
// Global because a CBT hook receives no pointer of its own; null outside the test so the hook
// records nothing.
std::vector<CreatedWindow>* createdWindows = nullptr;

LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam)
{
    // HCBT_CREATEWND comes before the window exists, so the place and style are the ones asked for
    // at creation, not after any later move.
    if (code == HCBT_CREATEWND && createdWindows) {
        const CREATESTRUCTW& asked = *reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        // Only child windows: the form itself is left out.
        if (asked.style & WS_CHILD)
            createdWindows->push_back({static_cast<int>(reinterpret_cast<INT_PTR>(asked.hMenu)),
                                       RECT{asked.x, asked.y, asked.x + asked.cx, asked.y + asked.cy}, asked.style});
    }
    // Passes the event on to other hooks.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

RECT PlaceInParent(HWND window)
{
    // The window rect is in screen coordinates; MapWindowPoints with two points converts both
    // corners to the parent's client coordinates.
    RECT place{};
    ::GetWindowRect(window, &place);
    ::MapWindowPoints(nullptr, ::GetParent(window), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

TEST_F(FormsTest, ALaidOutChildIsMadeInItsPlaceWithItsIdAndIsNotMovedAgainToWhereItIs)
{
    Form form(TestStyle(L"TPlacedChildrenTestForm"));
    std::vector<CreatedWindow> created;
    createdWindows = &created;
    // A hook on this thread only, catching the windows Build creates.
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, RecordCreation, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // The hidden panel's row adds text, picture and flags; the edit's parent is the shown panel,
    // so its place is relative to that panel.
    form.Build({
        {Make<Panel>, L"Shown", idPanel, 0, 10, 20, 100, 50},
        {Make<Panel>, L"Hidden", idPanel + 100, 0, 30, 40, 60, 70, nullptr, nullptr, lfHidden},
        {Make<Edit>, L"Edit", idEdit, idPanel, 5, 6, 80, 21},
        {Make<Button>, L"Button", idButton, 0, 120, 20, 75, 25},
        {Make<Label>, L"Label", idLabel, 0, 1, 2, 30, 16},
    });
    ::UnhookWindowsHookEx(hook);
    createdWindows = nullptr;
    // Each window is created where the layout puts it, hidden when it is to
    // be, never made at the origin and moved there.
    std::map<int, CreatedWindow> byId;
    // The label makes no window: it is a graphic control, drawn by its parent.
    for (const CreatedWindow& window : created) byId.emplace(window.id, window);
    const auto equal = [](const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; };
    // Each of the four ids was seen at creation.
    ASSERT_EQ(byId.count(idPanel) + byId.count(idPanel + 100) + byId.count(idEdit) + byId.count(idButton), 4u);
    // x, y, width, height of 10, 20, 100, 50 give right 110 and bottom 70.
    EXPECT_PRED2(equal, byId[idPanel].place, (RECT{10, 20, 110, 70}));
    EXPECT_PRED2(equal, byId[idPanel + 100].place, (RECT{30, 40, 90, 110}));
    EXPECT_PRED2(equal, byId[idEdit].place, (RECT{5, 6, 85, 27}));
    EXPECT_PRED2(equal, byId[idButton].place, (RECT{120, 20, 195, 45}));
    EXPECT_TRUE(byId[idPanel].style & WS_VISIBLE);
    // Created without WS_VISIBLE, not shown first and then hidden.
    EXPECT_FALSE(byId[idPanel + 100].style & WS_VISIBLE);

    auto& shown = form.Get<Panel>(idPanel);
    auto& hidden = form.Get<Panel>(idPanel + 100);
    auto& edit = form.Get<Edit>(idEdit);
    auto& button = form.Get<Button>(idButton);
    EXPECT_PRED2(equal, PlaceInParent(shown.Handle()), (RECT{10, 20, 110, 70}));
    EXPECT_PRED2(equal, PlaceInParent(hidden.Handle()), (RECT{30, 40, 90, 110}));
    EXPECT_PRED2(equal, PlaceInParent(edit.Handle()), (RECT{5, 6, 85, 27}));
    EXPECT_PRED2(equal, PlaceInParent(button.Handle()), (RECT{120, 20, 195, 45}));
    EXPECT_TRUE(::GetWindowLongW(shown.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(::GetWindowLongW(hidden.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(hidden.Visible());
    EXPECT_EQ(::GetDlgCtrlID(shown.Handle()), idPanel);
    EXPECT_EQ(::GetDlgCtrlID(hidden.Handle()), idPanel + 100);
    EXPECT_EQ(::GetDlgCtrlID(edit.Handle()), idEdit);
    EXPECT_EQ(WinControl::FromHandle(shown.Handle()), &shown);
    // The place of the last layout row, a graphic control's, is not left to
    // the next window made by hand.
    form.Add<Panel>(form, idPanel + 200);
    // A panel added by hand gets an empty rectangle at the origin, not the label's (1, 2, 30, 16).
    EXPECT_PRED2(equal, PlaceInParent(form.Get<Panel>(idPanel + 200).Handle()), (RECT{0, 0, 0, 0}));

    int moves = 0;
    ASSERT_TRUE(::SetWindowSubclass(shown.Handle(), CountingMoves, 8, reinterpret_cast<DWORD_PTR>(&moves)));
    // The same bounds as now: SetBounds makes no move.
    shown.SetBounds(10, 20, 100, 50);
    EXPECT_EQ(moves, 0) << "already there";
    // One pixel to the right is a real move.
    shown.SetBounds(11, 20, 100, 50);
    EXPECT_GT(moves, 0);
    EXPECT_PRED2(equal, PlaceInParent(shown.Handle()), (RECT{11, 20, 111, 70}));
    moves = 0;
    // Height 0 is one move (from 50); -3 is taken as 0, the current height, so it makes none: one
    // move in all.
    shown.SetBounds(11, 20, 100, 0);
    shown.SetBounds(11, 20, 100, -3);
    EXPECT_EQ(moves, 1) << "a negative height is a height of 0";
    ::RemoveWindowSubclass(shown.Handle(), CountingMoves, 8);
}

TEST_F(FormsTest, AnExceptionInAWindowProcedureReachesTheHandlerAndTheLoopGoesOn)
{
    // Collects the messages of exceptions that reach the application's handler while it exists.
    kvtest::ExceptionRecorder recorder;
    Form form(TestStyle(L"TThrowTestForm"));
    form.Build({{Make<Button>, L"Button", idButton, 0, 10, 10, 100, 24, L"Throw"}});
    auto& button = form.Get<Button>(idButton);
    // Thrown inside the button's window procedure; the handler gets what() as a wide string.
    button.OnClick = [] { throw std::runtime_error("clicked into a fault"); };
    form.Show();
    kvtest::Click(button);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0], L"clicked into a fault");

    // The application's own loop keeps running after a throwing timer tick.
    Timer timer(10);
    int ticks = 0;
    timer.OnTimer = [&] {
        // The first tick throws; the second ends the loop with code 7, so two ticks prove the loop
        // went on after the throw.
        if (++ticks == 1) throw kv::Exception(L"timer fault");
        Application::Instance().Terminate(7);
    };
    timer.Start();
    EXPECT_EQ(Application::Instance().Run(), 7);
    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(recorder.Messages().size(), 2u);
    EXPECT_EQ(recorder.Messages()[1], L"timer fault");
}

TEST_F(FormsTest, TimersTickApartAndNeverOnceStoppedOrGone)
{
    int fast = 0, slow = 0, gone = 0;
    // The fast timer ticks every 5 ms and the slow one every 60.
    Timer fastTimer(5), slowTimer(60);
    fastTimer.OnTimer = [&] {
        // Stops itself from inside its third tick.
        if (++fast == 3) fastTimer.Stop();
    };
    slowTimer.OnTimer = [&] { ++slow; };
    auto goneTimer = std::make_unique<Timer>(5);
    goneTimer->OnTimer = [&] { ++gone; };
    fastTimer.Start();
    slowTimer.Start();
    goneTimer->Start();
    // Freed right after Start: its tick must never reach the freed object.
    goneTimer.reset();
    // Pumps up to 3000 ms until two slow ticks, long enough for fast to reach its three.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return slow >= 2; }, 3000));
    EXPECT_EQ(fast, 3) << "stopped from its own tick";
    EXPECT_EQ(gone, 0) << "freed before its first tick";
    slowTimer.Stop();
    // A stopped timer takes a new interval and starts again.
    fastTimer.SetInterval(10);
    fastTimer.Start();
    EXPECT_TRUE(kvtest::PumpUntil([&] { return fast >= 4; }, 3000)) << "started again";
    fastTimer.Stop();
    const int slowTicks = slow;
    // 150 ms is more than two of the slow timer's intervals, so a timer still running would have
    // ticked.
    kvtest::Pump(150);
    EXPECT_EQ(slow, slowTicks);
}

TEST_F(FormsTest, AModelessFormFreedOnCloseIsDestroyedNotEnded)
{
    Form form(TestStyle(L"TModelessTestForm"));
    // Free makes closing destroy the window.
    form.OnClose = [](CloseAction& action) { action = CloseAction::Free; };
    form.Show();
    HWND window = form.Handle();
    ASSERT_TRUE(::IsWindow(window));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    kvtest::Pump();
    EXPECT_FALSE(::IsWindow(window));
    // FindForm no longer sees a form of that class.
    EXPECT_EQ(kvtest::FindForm(L"TModelessTestForm"), nullptr);
}

TEST_F(FormsTest, AModelessFormHidesOnCloseByDefaultAndCanRefuse)
{
    Form form(TestStyle(L"THideTestForm"));
    bool allow = false;
    // Refuses while allow is false; the default action on close is hiding.
    form.OnCloseQuery = [&](bool& canClose) { canClose = allow; };
    form.Show();
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    kvtest::Pump();
    EXPECT_TRUE(kvtest::IsFormVisible(L"THideTestForm"));
    allow = true;
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    kvtest::Pump();
    EXPECT_FALSE(kvtest::IsFormVisible(L"THideTestForm"));
    // Hidden, not destroyed.
    EXPECT_TRUE(::IsWindow(form.Handle()));
}

TEST_F(FormsTest, AModalFormDisablesTheOthersUntilItsResultIsSet)
{
    Form owner(TestStyle(L"TOwnerTestForm"));
    owner.Show();
    Form dialog(TestStyle(L"TModalTestForm"));
    dialog.Build({{Make<Button>, L"OKButton", idButton, 0, 10, 10, 80, 24, L"OK"}});
    auto& ok = dialog.Get<Button>(idButton);
    // Starts true so only the click, run while the dialog is modal, can make it false.
    bool ownerEnabledDuringModal = true;
    ok.OnClick = [&] {
        ownerEnabledDuringModal = ::IsWindowEnabled(owner.Handle()) != FALSE;
        dialog.SetModalResult(mrOk);
    };
    Timer clickLater(30);
    // Fires inside ShowModal's loop, stopping itself first so the dialog is clicked once.
    clickLater.OnTimer = [&] {
        clickLater.Stop();
        kvtest::Click(ok);
    };
    clickLater.Start();
    EXPECT_EQ(dialog.ShowModal(), mrOk);
    EXPECT_FALSE(ownerEnabledDuringModal);
    // The owner is enabled again once ShowModal returns.
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
    EXPECT_FALSE(kvtest::IsFormVisible(L"TModalTestForm"));
}

TEST_F(FormsTest, EnterPressesTheFocusedButtonOrElseOKAndEscapePressesCancel)
{
    Form form(TestStyle(L"TKeysTestForm"));
    // lfDefault makes OK the default button; IDOK and IDCANCEL are the ids the Enter and Escape
    // keys look for.
    form.Build({
        {Make<Edit>, L"Edit", idEdit, 0, 10, 10, 120, 22},
        {Make<Button>, L"OKButton", IDOK, 0, 10, 40, 80, 24, L"OK", nullptr, lfDefault},
        {Make<Button>, L"CancelButton", IDCANCEL, 0, 100, 40, 80, 24, L"Cancel"},
    });
    std::vector<std::wstring> pressed;
    auto& ok = form.Get<Button>(IDOK);
    auto& cancel = form.Get<Button>(IDCANCEL);
    ok.OnClick = [&] { pressed.push_back(L"OK"); };
    cancel.OnClick = [&] { pressed.push_back(L"Cancel"); };
    form.Show();
    auto& edit = form.Get<Edit>(idEdit);
    edit.SetFocus();
    // Enter in the edit presses the default OK; Escape presses Cancel; Enter on the focused Cancel
    // presses Cancel, not OK; with OK disabled, Enter presses nothing.
    kvtest::PressKey(edit, VK_RETURN);
    kvtest::PressKey(edit, VK_ESCAPE);
    cancel.SetFocus();
    kvtest::PressKey(cancel, VK_RETURN);
    ok.SetEnabled(false);
    edit.SetFocus();
    kvtest::PressKey(edit, VK_RETURN); // a disabled OK is not pressed
    EXPECT_EQ(pressed, (std::vector<std::wstring>{L"OK", L"Cancel", L"Cancel"}));
}

TEST_F(FormsTest, GraphicControlsGetTheMouseFromTheirWindow)
{
    Form form(TestStyle(L"TGraphicTestForm"));
    // The label has a hand cursor; the second label sits inside the panel at (20, 20) of its
    // client.
    form.Build({
        {Make<Panel>, L"Panel", idPanel, 0, 100, 100, 200, 100},
        {Make<Label>, L"Label", idLabel, 0, 10, 10, 80, 20, L"Hello", nullptr, lfHandCursor},
        {Make<Label>, L"PanelLabel", idPanelLabel, idPanel, 20, 20, 80, 20, L"Inside"},
    });
    auto& label = form.Get<Label>(idLabel);
    auto& inner = form.Get<Label>(idPanelLabel);
    std::vector<std::wstring> events;
    label.OnMouseEnter = [&] { events.push_back(L"enter"); };
    label.OnMouseLeave = [&] { events.push_back(L"leave"); };
    label.OnClick = [&] { events.push_back(L"click"); };
    // Coordinates are the label's own: the click at (5, 6) reports 5,6 though the label sits at
    // (10, 10) on the form.
    label.OnMouseDown = [&](MouseButton b, UINT, int x, int y) {
        events.push_back(b == MouseButton::Right ? L"right down" : L"down " + std::to_wstring(x) + L"," + std::to_wstring(y));
    };
    inner.OnClick = [&] { events.push_back(L"inner click"); };
    form.Show();

    kvtest::MoveMouseTo(label);
    kvtest::Click(label, POINT{5, 6});
    kvtest::RightClick(label);
    kvtest::MoveMouseAway(label);
    // The inner label gets its click through the panel's window.
    kvtest::Click(inner);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"enter", L"down 5,6", L"click", L"right down", L"leave", L"inner click"}));
    EXPECT_EQ(kvtest::TextOf(inner), L"Inside");

    // A disabled graphic control gets no presses.
    events.clear();
    // No click event may come from the disabled label.
    label.SetEnabled(false);
    kvtest::Click(label);
    EXPECT_TRUE(std::find(events.begin(), events.end(), L"click") == events.end());
}

TEST_F(FormsTest, AMessageBoxTheFormOpensNeitherDeactivatesNorReactivatesIt)
{
    Form form(TestStyle(L"TActivateTestForm"));
    // The form's handlers are counted, so an extra activation while the box closes would show.
    int activations = 0, deactivations = 0;
    form.OnActivate = [&] { ++activations; };
    form.OnDeactivate = [&] { ++deactivations; };
    form.Show();
    kvtest::Pump();
    ASSERT_EQ(activations, 1);
    {
        // Answers IDOK to the message box for as long as the answerer exists, recording each box
        // it answers.
        kvtest::MessageBoxAnswerer answerer(IDOK);
        ::MessageBoxW(form.Handle(), L"Settings exported successfully", L"Kestrelvane", MB_OK);
        ASSERT_EQ(answerer.Boxes().size(), 1u);
    }
    kvtest::Pump();
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(deactivations, 0);

    Form other(TestStyle(L"TOtherTestForm"));
    // Another form's activation deactivates this one.
    other.Show();
    kvtest::Pump();
    EXPECT_EQ(deactivations, 1);
    kvtest::ActivateWindow(form.Handle());
    EXPECT_EQ(activations, 2);
}

TEST_F(FormsTest, TypingIntoAnEditFiresItsChanges)
{
    Form form(TestStyle(L"TEditTestForm"));
    form.Build({{Make<Edit>, L"FileNameEdit", idEdit, 0, 10, 10, 200, 22}});
    auto& edit = form.Get<Edit>(idEdit);
    int changes = 0;
    edit.OnChange = [&] { ++changes; };
    form.Show();
    kvtest::TypeText(edit, L"*.tmp");
    EXPECT_EQ(edit.Text(), L"*.tmp");
    // One change per character of "*.tmp".
    EXPECT_EQ(changes, 5);
}

TEST_F(FormsTest, APopupMenuShowsCurrentStatesAndRunsTheChosenItem)
{
    PopupMenu menu;
    // Add returns the item, which the test keeps to set handlers and read its state later.
    auto& save = menu.Add(L"SaveItem", L"&Save List");
    auto& tips = menu.Add(L"TipsItem", L"Show Balloon Tips");
    // AutoCheck flips Checked when the item is chosen.
    tips.AutoCheck = true;
    auto& sub = menu.Add(L"FilterOptions", L"Filter Options");
    auto& empty = sub.Add(L"FindEmpty", L"Find Empty Folder");
    int saves = 0, empties = 0;
    save.OnClick = [&] { ++saves; };
    empty.OnClick = [&] { ++empties; };
    // Runs each time before the menu shows, so Save is disabled before the chooser sees it.
    menu.OnPopup = [&] { save.Enabled = false; };
    {
        // The chooser finds the item by its shown text, without the ampersand.
        kvtest::MenuChooser chooser(L"Save List");
        menu.Popup(10, 10);
        EXPECT_TRUE(chooser.Opened());
        EXPECT_FALSE(chooser.Chosen()); // disabled by OnPopup before the menu showed
    }
    EXPECT_EQ(saves, 0);
    {
        kvtest::MenuChooser chooser(L"Show Balloon Tips");
        menu.Popup(10, 10);
        ASSERT_TRUE(chooser.EntryOf(L"Show Balloon Tips"));
        // The menu as shown before the choice: not yet checked.
        EXPECT_FALSE(chooser.EntryOf(L"Show Balloon Tips")->checked);
    }
    EXPECT_TRUE(tips.Checked);
    {
        // An item of the submenu can be chosen too.
        kvtest::MenuChooser chooser(L"Find Empty Folder");
        menu.Popup(10, 10);
        EXPECT_TRUE(chooser.EntryOf(L"Show Balloon Tips")->checked);
    }
    EXPECT_EQ(empties, 1);
}

TEST_F(FormsTest, FileDialogsAreAnsweredInTestsAndFiltersConvert)
{
    // '|' becomes NUL and the list ends with two NULs: 10 + 1 + 5 + 1 + 1 = 18 characters. The
    // length is given because a literal would stop at its first NUL.
    EXPECT_EQ(SystemFilterText(L"Text Files|*.txt"), std::wstring(L"Text Files\0*.txt\0\0", 18));
    FileDialog save(FileDialog::Kind::Save);
    save.FileName = L"KVScan.txt";
    save.DefaultExt = L"*.txt";
    save.Filter = L"Text Files|*.txt";
    {
        // Answers the dialog with this path and records the file name and filter the dialog was
        // given.
        kvtest::FileDialogAnswer answer(std::wstring(L"C:\\kvtest\\out.txt"));
        EXPECT_TRUE(save.Execute());
        EXPECT_EQ(save.FileName, L"C:\\kvtest\\out.txt");
        EXPECT_EQ(answer.LastFileName, L"KVScan.txt");
        EXPECT_EQ(answer.LastFilter, L"Text Files|*.txt");
    }
    // No answer: the dialog is cancelled and Execute returns false.
    kvtest::FileDialogAnswer cancel(std::nullopt);
    EXPECT_FALSE(save.Execute());
}

TEST_F(FormsTest, MessageBoxesAreReadAndAnswered)
{
    // Answers IDNO until told otherwise, recording each box's caption and text.
    kvtest::MessageBoxAnswerer answerer(IDNO);
    EXPECT_EQ(::MessageBoxW(nullptr, L"Continue?", L"Warning", MB_YESNO | MB_ICONWARNING), IDNO);
    answerer.SetAnswer(IDYES);
    EXPECT_EQ(::MessageBoxW(nullptr, L"Really?", L"Kestrelvane", MB_YESNO), IDYES);
    ASSERT_EQ(answerer.Boxes().size(), 2u);
    EXPECT_EQ(answerer.Boxes()[0].caption, L"Warning");
    EXPECT_EQ(answerer.Boxes()[0].text, L"Continue?");
    EXPECT_EQ(answerer.Boxes()[1].text, L"Really?");
}

TEST_F(FormsTest, PicturesComeFromResourcesWithTheirTransparency)
{
    const Bitmap icons = Bitmap::FromPngResource(L"ICONS");
    // One strip 16 pixels high holding 40 icons of 16 x 16.
    EXPECT_EQ(icons.Height(), 16);
    EXPECT_EQ(icons.Width(), 16 * 40);
    // Pixel returns alpha in the top byte, so a shift by 24 reads the alpha.
    EXPECT_EQ(icons.Pixel(0, 0) >> 24, 0u);       // the drive icon's corner is transparent
    EXPECT_EQ(icons.Pixel(8, 8) >> 24, 255u);     // and its body is opaque
    ImageList list;
    list.LoadStrip(icons, 16);
    EXPECT_EQ(list.Count(), 40);
    EXPECT_THROW(Bitmap::FromPngResource(L"NOSUCHPICTURE"), kv::Exception);
    // sizeof counts the closing NUL: 11 bytes that are no image.
    const char notAPicture[] = "plain text";
    EXPECT_THROW(Bitmap::FromImageBytes(notAPicture, sizeof(notAPicture)), kv::Exception);
}

TEST_F(FormsTest, ImagesAreDrawnByTheirWindow)
{
    Form form(TestStyle(L"TImageTestForm"));
    form.Build({{Make<Image>, L"Picture", idImage, 0, 20, 20, 96, 32, nullptr, L"BUTTONSTART"}});
    const auto& image = form.Get<Image>(idImage);
    form.Show();
    // A point in the image's own coordinates.
    const COLORREF drawn = kvtest::ShownPixel(image, POINT{30, 16});
    const std::uint32_t source = image.Picture().Pixel(30, 16);
    // Pixel is laid out as 0xAARRGGBB and COLORREF as 0x00BBGGRR, so red is bits 16 to 23 of the
    // source and blue bits 0 to 7.
    EXPECT_EQ(GetRValue(drawn), (source >> 16) & 0xFF);
    EXPECT_EQ(GetBValue(drawn), source & 0xFF);
}

// The client of `form` as its window paints it.
Bitmap PaintedClient(Form& form)
{
    // WM_PRINTCLIENT with PRF_CLIENT has the form paint its client into the bitmap; GdiFlush
    // finishes batched drawing, and the DC is released before the bitmap is returned and read.
    RECT client{};
    ::GetClientRect(form.Handle(), &client);
    Bitmap canvas(client.right, client.bottom);
    HDC screen = ::GetDC(nullptr);
    {
        MemoryDC dc(screen, canvas.Handle());
        ::SendMessageW(form.Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
        ::GdiFlush();
    }
    ::ReleaseDC(nullptr, screen);
    return canvas;
}

// What the sliced picture looks like drawn straight onto the form's colour.
Bitmap SlicedOnColour(const Bitmap& picture, int width, int height, const RECT& border, COLORREF colour)
{
    // The expected picture: the form's colour filled first, then the picture drawn sliced into the
    // full size with the same border.
    Bitmap canvas(width, height);
    HDC screen = ::GetDC(nullptr);
    {
        MemoryDC dc(screen, canvas.Handle());
        const RECT all{0, 0, width, height};
        const kv::GdiObject brush(::CreateSolidBrush(colour));
        ::FillRect(dc.Get(), &all, static_cast<HBRUSH>(brush.Get()));
        picture.DrawSliced(dc.Get(), all, border);
        ::GdiFlush();
    }
    ::ReleaseDC(nullptr, screen);
    return canvas;
}

// The colour part of the first pixel where the two differ, or "".
std::string FirstColourDifference(const Bitmap& shown, const Bitmap& expected)
{
    // Only the low 24 bits are compared, so alpha is ignored; the first difference scanning row by
    // row is reported as "(x, y)".
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            if ((shown.Pixel(x, y) & 0xFFFFFF) != (expected.Pixel(x, y) & 0xFFFFFF))
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

TEST_F(FormsTest, ASlicedImageIsDrawnAsItsPiecesAtEverySizeItTakes)
{
    const COLORREF colour = RGB(10, 200, 30);
    // RECT border gives the four edges of the slicing.
    struct SlicedCase {
        const char* name;
        const wchar_t* picture;
        RECT border;
    };
    // An opaque background, and a strip of icons whose corners let the form through.
    for (const SlicedCase& c : {SlicedCase{"opaque", L"PROGRESSBACK", RECT{320, 72, 70, 38}},
                                SlicedCase{"with transparency", L"ICONS", RECT{100, 4, 100, 4}}}) {
        // A client of 520 x 300, the size of the image laid out at the origin.
        FormStyle style = TestStyle(L"TSlicedImageTestForm");
        style.clientWidth = 520;
        style.clientHeight = 300;
        Form form(style);
        form.SetColor(colour);
        form.Build({{Make<Image>, L"Back", idImage, 0, 0, 0, 520, 300}});
        auto& image = form.Get<Image>(idImage);
        image.SetPicture(Bitmap::FromPngResource(c.picture));
        image.SliceBorder = c.border;
        form.Show();
        kvtest::Pump();
        // Shrunk and then grown back, so a picture painted once at one size and not again at the
        // next would show.
        for (const SIZE size : {SIZE{520, 300}, SIZE{440, 280}, SIZE{520, 300}}) {
            image.SetBounds(0, 0, size.cx, size.cy);
            kvtest::Pump();
            // Cropped to the image's size, which sits at the client's origin.
            const Bitmap shown = PaintedClient(form).Crop(0, 0, size.cx, size.cy);
            EXPECT_EQ(FirstColourDifference(shown, SlicedOnColour(image.Picture(), size.cx, size.cy, c.border, colour)),
                      "")
                << c.name << ", " << size.cx << " x " << size.cy;
        }
    }
}

// ---------------------------------------------------------------- The keyboard

TEST_F(FormsTest, AFormOpensWithItsFirstInputFocusedAndGetsItsFocusBackWhenActivatedAgain)
{
    Form other(TestStyle(L"TOtherTestForm"));
    other.Build({{Make<Edit>, L"OtherEdit", idEdit, 0, 10, 10, 120, 22}});
    // Its first three controls take no input: a label, a disabled edit and a hidden button.
    Form dialog(TestStyle(L"TFirstFocusTestForm"));
    dialog.Build({
        {Make<Label>, L"Label", idLabel, 0, 10, 10, 80, 20, L"Name:"},
        {Make<Edit>, L"DisabledEdit", idEdit + 100, 0, 10, 34, 120, 22, nullptr, nullptr, lfDisabled},
        {Make<Button>, L"HiddenButton", idButton + 100, 0, 10, 60, 80, 24, L"Hidden", nullptr, lfHidden},
        {Make<Edit>, L"NameEdit", idEdit, 0, 10, 90, 120, 22, L"draft"},
        {Make<Button>, L"OKButton", IDOK, 0, 10, 120, 80, 24, L"OK", nullptr, lfDefault},
    });
    auto& name = dialog.Get<Edit>(idEdit);
    auto& ok = dialog.Get<Button>(IDOK);
    HWND focusAtOpening = nullptr;
    DWORD selection = 0;
    HWND focusBack = nullptr;
    ok.OnClick = [&] { dialog.SetModalResult(mrOk); };
    // Runs once the dialog is shown, inside ShowModal's loop, before it returns.
    kvtest::WhenShown opened(L"TFirstFocusTestForm", [&](HWND) {
        focusAtOpening = ::GetFocus();
        // EM_GETSEL packs start in the low word and end in the high word: 0 and 5 are all of
        // "draft".
        selection = static_cast<DWORD>(::SendMessageW(name.Handle(), EM_GETSEL, 0, 0));
        // What is typed at once arrives.
        kvtest::PressKeyAtFocus(VK_END);
        ::PostMessageW(::GetFocus(), WM_CHAR, L'x', 1);
        // End first moves the caret past the selection, so the x is appended rather than replacing
        // "draft".
        kvtest::Pump();
        ok.SetFocus();
        // Showing the other form takes the activation from the dialog.
        other.Show(); // another form takes the activation, then gives it back
        kvtest::ActivateWindow(dialog.Handle());
        focusBack = ::GetFocus();
        // Ends the modal loop.
        ok.Click();
    });
    dialog.ShowModal();
    EXPECT_EQ(focusAtOpening, name.Handle()) << "the first control that takes input, past a label, a disabled and a hidden one";
    EXPECT_EQ(LOWORD(selection), 0) << "its text selected, as a dialog opens";
    EXPECT_EQ(HIWORD(selection), 5);
    EXPECT_EQ(name.Text(), L"draftx");
    EXPECT_EQ(focusBack, ok.Handle()) << "activated again, the control that had the focus has it";
}

TEST_F(FormsTest, TabFollowsTheLayoutPastHiddenAndDisabledControlsAndARadioGroupIsOneStop)
{
    Form form(kvtest::HostStyle(L"TTabTestForm", 420, 300));
    // The radios are children of the group box; lfGroup on the first starts the group. The hidden
    // panel hides the edit inside it.
    form.Build({
        {Make<Edit>, L"FirstEdit", 1, 0, 10, 10, 120, 22},
        {Make<GroupBox>, L"Kinds", 2, 0, 10, 40, 300, 50},
        {Make<RadioButton>, L"IncludeRadio", 3, 2, 10, 20, 80, 20, L"Include", nullptr, lfGroup},
        {Make<RadioButton>, L"ExcludeRadio", 4, 2, 100, 20, 80, 20, L"Exclude"},
        {Make<RadioButton>, L"EmptyRadio", 5, 2, 190, 20, 80, 20, L"Empty"},
        {Make<CheckBox>, L"SubFolders", 6, 0, 10, 100, 120, 20, L"Sub-folders"},
        {Make<Panel>, L"HiddenPanel", 7, 0, 10, 130, 200, 40, nullptr, nullptr, lfHidden},
        {Make<Edit>, L"HiddenEdit", 8, 7, 4, 4, 100, 22},
        {Make<Button>, L"DisabledButton", 9, 0, 10, 180, 80, 24, L"Off", nullptr, lfDisabled},
        {Make<Button>, L"OKButton", 10, 0, 100, 180, 80, 24, L"OK"},
    });
    form.Show();
    kvtest::Pump();
    // FocusedControl can be null when the focus is in no control of ours.
    const auto nameOfFocus = [] {
        WinControl* focused = kvtest::FocusedControl();
        return focused ? focused->Name() : std::wstring(L"(none)");
    };
    const auto tabWalk = [&](int presses) {
        std::vector<std::wstring> visited;
        for (int i = 0; i < presses; ++i) {
            kvtest::PressKeyAtFocus(VK_TAB);
            visited.push_back(nameOfFocus());
        }
        return visited;
    };
    form.Get<Edit>(1).SetFocus();
    // After OK the walk wraps to the first edit; the group box, hidden edit and disabled button
    // are passed by.
    EXPECT_EQ(tabWalk(4), (std::vector<std::wstring>{L"IncludeRadio", L"SubFolders", L"OKButton", L"FirstEdit"}))
        << "no radio checked: the group's first is its stop";

    form.Get<RadioButton>(4).SetChecked(true);
    form.Get<Edit>(1).SetFocus();
    EXPECT_EQ(tabWalk(2), (std::vector<std::wstring>{L"ExcludeRadio", L"SubFolders"})) << "the checked radio is the stop";

    // The arrows move within the group, and the stop goes with the mark.
    form.Get<RadioButton>(4).SetFocus();
    // The arrow moves the focus and the check mark together.
    kvtest::PressKeyAtFocus(VK_DOWN);
    EXPECT_EQ(nameOfFocus(), L"EmptyRadio");
    EXPECT_TRUE(form.Get<RadioButton>(5).Checked());
    form.Get<Edit>(1).SetFocus();
    EXPECT_EQ(tabWalk(1), (std::vector<std::wstring>{L"EmptyRadio"}));
}

// Whoever moves the focus (the program, the keyboard), the form hears of each
// control that takes it, once it has it.
TEST_F(FormsTest, EachControlTakingTheFocusTellsItsForm)
{
    Form form(kvtest::HostStyle(L"TToldFocusTestForm", 300, 200));
    form.Build({
        {Make<Edit>, L"FirstEdit", 1, 0, 10, 10, 120, 22},
        {Make<Button>, L"OKButton", 2, 0, 10, 40, 80, 24, L"OK"},
    });
    std::vector<std::wstring> told;
    // Runs after the focus moved, so FocusedControl here is the control that took it.
    form.OnControlFocused = [&] {
        WinControl* focused = kvtest::FocusedControl();
        told.push_back(focused ? focused->Name() : std::wstring(L"(none)"));
    };
    form.Show();
    kvtest::Pump();
    form.Get<Edit>(1).SetFocus();
    // Drops the events of the first SetFocus.
    told.clear();
    form.Get<Button>(2).SetFocus();
    form.Get<Button>(2).SetFocus(); // has it already: no move
    // Tab from OK, the last stop, wraps to the first edit.
    kvtest::PressKeyAtFocus(VK_TAB);
    EXPECT_EQ(told, (std::vector<std::wstring>{L"OKButton", L"FirstEdit"}));
}

TEST_F(FormsTest, HidingOrDisablingTheControlWithTheFocusPassesTheFocusOn)
{
    Form form(kvtest::HostStyle(L"TPassFocusTestForm", 420, 300));
    form.Build({
        {Make<Edit>, L"FirstEdit", 1, 0, 10, 10, 120, 22},
        {Make<Panel>, L"AddPanel", 2, 0, 10, 40, 250, 40},
        {Make<Edit>, L"NameEdit", 3, 2, 4, 4, 100, 22},
        {Make<Button>, L"AddOK", 4, 2, 110, 4, 60, 24, L"OK"},
        {Make<Button>, L"AddCancel", 5, 2, 180, 4, 60, 24, L"Cancel"},
        {Make<Button>, L"Save", 6, 0, 10, 100, 80, 24, L"Save"},
        {Make<Button>, L"Close", 7, 0, 100, 100, 80, 24, L"Close"},
    });
    form.Show();
    kvtest::Pump();
    // The focus goes into the panel that is hidden next.
    form.Get<Button>(4).SetFocus();
    form.Get<Panel>(2).Hide();
    ASSERT_NE(kvtest::FocusedControl(), nullptr);
    EXPECT_EQ(kvtest::FocusedControl()->Name(), L"Save") << "the next control after the hidden panel";
    for (int i = 0; i < 4; ++i) {
        // Four Tabs are enough to wrap the whole form; none may land in the hidden panel.
        kvtest::PressKeyAtFocus(VK_TAB);
        ASSERT_NE(kvtest::FocusedControl(), nullptr);
        EXPECT_TRUE(::IsWindowVisible(kvtest::FocusedControl()->Handle())) << kvtest::FocusedControl()->Name();
    }
    form.Get<Button>(6).SetFocus();
    // Disabling the focused Save passes the focus to Close.
    form.Get<Button>(6).SetEnabled(false);
    ASSERT_NE(kvtest::FocusedControl(), nullptr);
    EXPECT_EQ(kvtest::FocusedControl()->Name(), L"Close") << "the next of its group";
}

TEST_F(FormsTest, APictureButtonIsPressedWithEnterSpaceAndItsAltLetterButNotWhenDisabled)
{
    Form form(TestStyle(L"TImageButtonTestForm"));
    form.Build({
        {Make<Edit>, L"Edit", idEdit, 0, 10, 10, 120, 22},
        {Make<ImageButton>, L"GoButton", idButton, 0, 10, 40, 96, 32},
        {Make<ImageButton>, L"MenuButton", idImage, 0, 120, 40, 96, 32},
    });
    auto& go = form.Get<ImageButton>(idButton);
    auto& menu = form.Get<ImageButton>(idImage);
    // The first 96 x 32 of the picture; the ampersand in "&Go" makes Alt+G its key.
    go.SetPicture(Bitmap::FromPngResource(L"BUTTONSTART").Crop(0, 0, 96, 32));
    go.SetText(L"&Go");
    int clicks = 0, keyboardPresses = 0;
    go.OnClick = [&] { ++clicks; };
    menu.OnClick = [&] { ADD_FAILURE() << "a keyboard press with a handler of its own is no click"; };
    // With a keyboard handler of its own, Enter on this button goes there and not to OnClick.
    menu.OnKeyboardPress = [&] { ++keyboardPresses; };
    form.Show();
    kvtest::Pump();

    auto& edit = form.Get<Edit>(idEdit);
    edit.SetFocus();
    kvtest::PressKeyAtFocus(VK_TAB);
    EXPECT_EQ(::GetFocus(), go.Handle()) << "Tab reaches a picture button";
    // Enter and space each press the focused button: two clicks.
    kvtest::PressKeyAtFocus(VK_RETURN);
    kvtest::PressKeyAtFocus(VK_SPACE);
    EXPECT_EQ(clicks, 2);
    edit.SetFocus();
    // Lower case g matches the G of "&Go"; the press leaves the focus on the edit.
    kvtest::PressAltLetter(L'g');
    EXPECT_EQ(clicks, 3) << "its Alt+letter";
    EXPECT_EQ(::GetFocus(), edit.Handle());
    menu.SetFocus();
    kvtest::PressKeyAtFocus(VK_RETURN);
    EXPECT_EQ(keyboardPresses, 1);

    // A mouse click on Go while Menu has the focus.
    kvtest::Click(go);
    EXPECT_EQ(clicks, 4);
    EXPECT_EQ(::GetFocus(), menu.Handle()) << "a click leaves the focus where it was";
    go.SetEnabled(false);
    edit.SetFocus();
    kvtest::PressAltLetter(L'g');
    // Disabled: neither Alt+G nor Tab reaches it.
    kvtest::PressKeyAtFocus(VK_TAB);
    EXPECT_NE(::GetFocus(), go.Handle()) << "a disabled button is no tab stop";
    EXPECT_EQ(clicks, 4);
}

// The focus as the controls' own painting shows it. A mouse user (the
// system's focus marks hidden) sees no focus rectangle on a picture button
// or a list; once Tab brings the focus to them, as a keyboard user works,
// each shows its dotted frame (the list around a row, selecting none), and
// hiding the marks again takes the button's away.
TEST_P(ListStoreTest, APictureButtonAndAListDrawTheFocusOnlyOnceTheKeyboardIsUsed)
{
    Form form(TestStyle(L"TFocusDrawTestForm"));
    // One plain colour behind a transparent picture, so the only marks in the button's client are
    // the ones it draws for the focus.
    form.SetColor(RGB(10, 200, 30));
    form.Build({
        {Make<Edit>, L"Edit", idEdit, 0, 10, 10, 120, 22},
        {Make<ImageButton>, L"GoButton", idButton, 0, 10, 40, 96, 32},
        {GetParam().make, L"List", idList, 0, 10, 80, 300, 150},
    });
    auto& button = form.Get<ImageButton>(idButton);
    button.SetPicture(Bitmap(96, 32)); // clear: the form's one colour shows through
    auto& list = form.Get<ListView>(idList);
    list.AddColumn(L"Name", 120);
    list.AddColumn(L"Size", 80);
    for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) list.AddItem(name, {L"10"});
    form.Show();
    kvtest::Pump();
    // WM_QUERYUISTATE has UISF_HIDEFOCUS set while focus marks are hidden.
    const auto hidden = [](const WinControl& control) {
        return (::SendMessageW(control.Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    };

    // What the system sets for a window the user reached with the mouse.
    ::SendMessageW(form.Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // Sent to the form, the state spreads to its controls, as after a mouse click.
    kvtest::Pump();
    for (WinControl* control : std::initializer_list<WinControl*>{&button, &list}) {
        control->SetFocus();
        kvtest::Pump();
        ASSERT_EQ(::GetFocus(), control->Handle());
        ASSERT_TRUE(hidden(*control)) << control->Name();
        EXPECT_FALSE(kvtest::HoldsDottedFrame(kvtest::ShownClient(*control))) << control->Name() << ": marks hidden";
    }

    form.Get<Edit>(idEdit).SetFocus();
    // Tab is keyboard navigation, which shows the focus marks again.
    kvtest::PressKeyAtFocus(VK_TAB);
    ASSERT_EQ(::GetFocus(), button.Handle()) << "Tab reaches the picture button";
    EXPECT_FALSE(hidden(button)) << "the keyboard in use";
    EXPECT_TRUE(kvtest::HoldsDottedFrame(kvtest::ShownClient(button))) << "the picture button shows the focus";
    kvtest::PressKeyAtFocus(VK_TAB);
    ASSERT_EQ(::GetFocus(), list.Handle()) << "Tab reaches the list";
    EXPECT_TRUE(kvtest::HoldsDottedFrame(kvtest::ShownClient(list))) << "the list shows the focus on a row";
    EXPECT_EQ(list.SelCount(), 0) << "showing the focus selects nothing";

    ::SendMessageW(form.Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // Hidden again, the button must stop drawing its frame.
    kvtest::Pump();
    button.SetFocus();
    kvtest::Pump();
    EXPECT_FALSE(kvtest::HoldsDottedFrame(kvtest::ShownClient(button))) << "the button: marks hidden again";
}

TEST_F(FormsTest, APictureButtonShowsItsParentAroundItsPicture)
{
    Form form(TestStyle(L"TImageButtonBackTestForm"));
    form.SetColor(RGB(10, 200, 30));
    form.Build({{Make<ImageButton>, L"Button", idButton, 0, 10, 10, 60, 40}});
    auto& button = form.Get<ImageButton>(idButton);
    Bitmap picture(20, 20);
    // Wherever the button draws the transparent picture, the form's colour shows through it and
    // around it.
    button.SetPicture(picture); // transparent
    form.Show();
    kvtest::Pump();
    EXPECT_EQ(kvtest::ShownPixel(button, POINT{40, 30}), RGB(10, 200, 30));
}

TEST_F(FormsTest, AListOpensItsMenuFromTheKeyboardUnderItsRowAndEnterOpensTheRow)
{
    Form form(TestStyle(L"TListKeysTestForm"));
    form.Build({{Make<ListView>, L"List", idList, 0, 0, 0, 420, 300}});
    auto& list = form.Get<ListView>(idList);
    list.AddColumn(L"Name", 200);
    for (const wchar_t* name : {L"one", L"two", L"three"}) list.AddItem(name);
    std::vector<POINT> menus;
    int opened = 0;
    // The handler gets a point in screen coordinates.
    list.OnContextMenuKey = [&](POINT screen) { menus.push_back(screen); };
    list.OnDblClick = [&] { ++opened; };
    form.Show();
    list.SetSelected(1, true);
    list.SetFocus();
    kvtest::Pump();
    kvtest::PressMenuKey();
    ASSERT_EQ(menus.size(), 1u) << "the menu key";
    // Converted to the list's client, to be compared with the row's rectangle.
    POINT inList = menus[0];
    ::ScreenToClient(list.Handle(), &inList);
    const RECT row = list.ItemRect(1);
    EXPECT_GE(inList.y, row.top);
    // One pixel of slack below the row's bottom.
    EXPECT_LE(inList.y, row.bottom + 1) << "under the selected row";
    kvtest::PressKeyAtFocus(VK_RETURN);
    // Enter fires the same handler as a double click.
    EXPECT_EQ(opened, 1) << "Enter opens the row, as a double click does";
}

TEST_P(ListStoreTest, ACellTooNarrowForItsTextShowsItInATipAndNoCellIsIndentedForAPicture)
{
    Form form(TestStyle(L"TCellTipTestForm"));
    form.Build({{GetParam().make, L"List", idList, 0, 0, 0, 420, 300}});
    ImageList icons;
    icons.LoadStrip(Bitmap::FromPngResource(L"ICONS"), 16);
    auto& list = form.Get<ListView>(idList);
    list.SetImageList(icons);
    // Shows a tip for a cell whose text is cut.
    list.CellTips = true;
    list.AddColumn(L"Name", 140);
    // 90 pixels is too narrow for longLocation.
    list.AddColumn(L"Location", 90);
    const std::wstring longLocation = L"C:\\a folder with a long name\\and another one below it\\";
    list.AddItem(L"short.tmp", {longLocation}, 3, true);
    list.AddItem(L"other.tmp", {L"C:\\"}, 3, true);
    form.Show();
    kvtest::Pump();

    // The sub-item's text starts at its column's edge: no picture's room.
    RECT label{}, bounds{};
    // Sub-item 1 (Location) of row 0, asked for its label part and its whole bounds.
    label.top = bounds.top = 1;
    label.left = LVIR_LABEL;
    bounds.left = LVIR_BOUNDS;
    ::SendMessageW(list.Handle(), LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&label));
    ::SendMessageW(list.Handle(), LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
    // Less than 8 pixels between them: no 16-pixel room for a picture in the sub-item.
    EXPECT_LT(label.left - bounds.left, 8);

    const RECT cut = list.ItemRect(0, LVIR_BOUNDS);
    // The middle of the Location cell of row 0, whose text is cut.
    kvtest::MoveMouseTo(list, POINT{(bounds.left + bounds.right) / 2, (cut.top + cut.bottom) / 2});
    EXPECT_EQ(kvtest::ShownTip(), longLocation) << "the cut cell";
    const RECT whole = list.ItemRect(1, LVIR_BOUNDS);
    // The same column on row 1, whose "C:\" fits.
    kvtest::MoveMouseTo(list, POINT{(bounds.left + bounds.right) / 2, (whole.top + whole.bottom) / 2});
    EXPECT_EQ(kvtest::ShownTip(), L"") << "a cell that shows its text whole";
}

TEST_F(FormsTest, HintsReachTheApplication)
{
    Form form(TestStyle(L"THintTestForm"));
    form.Build({{Make<Label>, L"Label", idLabel, 0, 10, 10, 80, 20, L"Hint me"}});
    auto& label = form.Get<Label>(idLabel);
    // The part after '|' is what reaches OnHint.
    label.SetHint(L"Scan|Click to start scanning");
    std::vector<std::wstring> hints;
    Application::Instance().OnHint = [&](const std::wstring& hint) { hints.push_back(hint); };
    form.Show();
    kvtest::MoveMouseTo(label);
    kvtest::MoveMouseAway(label);
    // Cleared before the checks, so the handler, which holds a reference to `hints`, is not called
    // after the test.
    Application::Instance().OnHint = nullptr;
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(hints[0], L"Click to start scanning");
    // Leaving the label sends an empty hint.
    EXPECT_EQ(hints.back(), L"");
}

} // namespace
