// The Filters page and the filter editor: counts, sorting, the reset, the
// pop-up menu and the duplicate rules.
#include <gtest/gtest.h>

#include "MainWindowTestSupport.h"
#include "cleaner/windows/EditItemUnit.h"
#include "cleaner/windows/IconIndexes.h"
#include "common/LongerLanguage.h"
#include "platform/Handles.h"

using kvtest::MainWindowTest;

namespace {

// Gets the editor form object from a window handle that a WhenShown callback receives. The
// dynamic_cast to a reference throws std::bad_cast if the handle belongs to some other kind of
// form, so a wrong window fails the test instead of being misused.
kv::TEditItemForm& EditorOf(HWND window)
{
    return dynamic_cast<kv::TEditItemForm&>(*kv::forms::Form::FromHandle(window));
}

// Each test stores its own include and exclude lists, opens the main window on them and moves to
// the Filters page. It then reads the status label, which a timer fills in rather than the click
// itself.
class FiltersPageTest : public MainWindowTest {
protected:
    // The lists are saved before Open() so that the window starts from them. The Filters button is
    // clicked last because the status shows filter counts only while this page is on show.
    void OpenWith(std::initializer_list<kv::TFilterEntry> include, std::initializer_list<kv::TFilterEntry> exclude)
    {
        kv::SaveInclusiveFiles(std::vector<kv::TFilterEntry>(include));
        kv::SaveExclusiveFiles(std::vector<kv::TFilterEntry>(exclude));
        Open();
        kvtest::Click(*form->FiltersButton);
    }
    std::wstring Status() const { return kvtest::TextOf(*form->IndexLabel); }
    bool StatusBecomes(const std::wstring& text)
    {
        // Waits up to 2000 ms while pumping messages. The count text is written when
        // tiUpdateCountOfFilters fires, not at once, so a plain read right after an action would
        // see the old text. Returns false if the text never appears in time.
        return kvtest::PumpUntil([&] { return Status() == text; }, 2000);
    }
};

TEST_F(FiltersPageTest, CountsFollowRowsAndCheckMarks)
{
    // Entries are {checked, mask, description}. "selected" in the status counts check marks, not
    // selected rows: five inclusive rows with two checked give "5 Inclusive Filters (2 selected)".
    OpenWith({{true, L"*.tmp", L"a"}, {true, L"*.bak", L"b"}, {false, L"*.old", L"c"}, {false, L"*.chk", L"d"},
              {false, L"~*.*", L"e"}},
             {{true, L"*.doc", L"f"}});
    EXPECT_TRUE(StatusBecomes(L"<Filters Panel> - 5 Inclusive Filters (2 selected), 1 Exclusive Filters (1 selected)"))
        << kvtest::TextOf(*form->IndexLabel);
    // Row 2 is the unchecked "*.old" entry, so ticking it raises the inclusive count from 2 to 3
    // checked.
    kvtest::ClickCheckBox(Filters(), 2);
    EXPECT_TRUE(StatusBecomes(L"<Filters Panel> - 5 Inclusive Filters (3 selected), 1 Exclusive Filters (1 selected)"));
    // The single exclusive entry is listed after the five inclusive ones, at index 5. Deleting it
    // takes the exclusive counts to 0 and 0, and the inclusive counts stay the same.
    Filters().SetSelected(5, true);
    kvtest::Click(*form->DeleteButton);
    EXPECT_TRUE(StatusBecomes(L"<Filters Panel> - 5 Inclusive Filters (3 selected), 0 Exclusive Filters (0 selected)"));
    // After it has written the new counts, the timer is expected to be disabled again.
    EXPECT_FALSE(form->tiUpdateCountOfFilters.Enabled()) << "the timer stops itself";
}

TEST_F(FiltersPageTest, CountsFollowTheFilterEditorWhenItCloses)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    ASSERT_TRUE(StatusBecomes(L"<Filters Panel> - 1 Inclusive Filters (1 selected), 0 Exclusive Filters (0 selected)"));
    // The callback drives the editor while it is on show. It types a mask, chooses Exclude and
    // saves, so the new row should add one checked exclusive filter.
    kvtest::WhenShown added(L"TEditItemForm", [](HWND window) {
        kv::TEditItemForm& e = EditorOf(window);
        kvtest::TypeText(*e.FileNameEdit, L"*.new");
        kvtest::Click(*e.ExcludeRadioButton);
        kvtest::Click(*e.SaveButton);
    });
    kvtest::Click(*form->AddButton);
    ASSERT_TRUE(added.Ran());
    EXPECT_TRUE(StatusBecomes(L"<Filters Panel> - 1 Inclusive Filters (1 selected), 1 Exclusive Filters (1 selected)"))
        << Status();

    Filters().SetSelected(0, true);
    kvtest::WhenShown edited(L"TEditItemForm", [](HWND window) {
        kv::TEditItemForm& e = EditorOf(window);
        kvtest::Click(*e.ExcludeRadioButton);
        kvtest::Click(*e.SaveButton);
    });
    // With row 0 selected, a double click opens the editor on "*.tmp". Turning it into an exclude
    // filter moves it between the counts, giving 0 inclusive and 2 exclusive, both exclusive
    // checked.
    form->FiltersPage().FiltersListViewDblClick();
    ASSERT_TRUE(edited.Ran());
    EXPECT_TRUE(StatusBecomes(L"<Filters Panel> - 0 Inclusive Filters (0 selected), 2 Exclusive Filters (2 selected)"))
        << Status();
}

TEST_F(FiltersPageTest, CountsAreNotShownOnOtherPages)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    kvtest::Click(*form->PathButton);
    Filters().SetChecked(0, false);
    // Pumping for 250 ms lets the count timer fire if it were still running, so the unchanged
    // label shows that counts are not written on the Path page.
    kvtest::Pump(250);
    EXPECT_EQ(Status(), L"<Path Panel>");
}

TEST_F(FiltersPageTest, SortingByTheCheckColumnAlternatesAndArrowsFollowTheColumn)
{
    OpenWith({{true, L"*.b", L"2"}, {false, L"*.A", L"1"}, {true, L"*.c", L"3"}}, {{false, L"*.d", L"4"}});
    // The rows hold two unchecked and two checked entries. The first click on the check column is
    // expected to put both unchecked rows ahead of the checked ones.
    kvtest::ClickColumnHeader(Filters(), 0);
    auto rows = kvtest::ReadRows(Filters());
    EXPECT_FALSE(rows[0].checked);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_TRUE(rows.back().checked) << "checked rows last";
    kvtest::ClickColumnHeader(Filters(), 0);
    rows = kvtest::ReadRows(Filters());
    EXPECT_TRUE(rows[0].checked) << "then first";
    EXPECT_EQ(Filters().ColumnImage(0), kv::iiCheckHeader) << "column 0 keeps its picture";

    // The starting direction is not fixed here, so both orders are accepted. Either way "*.A" must
    // sit next to "*.b", which shows that letter case is ignored.
    kvtest::ClickColumnHeader(Filters(), 1);
    const auto masks = kvtest::ReadColumn(Filters(), 1);
    const bool ascending = masks == std::vector<std::wstring>{L"*.A", L"*.b", L"*.c", L"*.d"};
    const bool descending = masks == std::vector<std::wstring>{L"*.d", L"*.c", L"*.b", L"*.A"};
    EXPECT_TRUE(ascending || descending) << "case is ignored";
    EXPECT_EQ(Filters().ColumnImage(1), ascending ? kv::iiSortUp : kv::iiSortDown) << "the arrow tells the direction";
    kvtest::ClickColumnHeader(Filters(), 1);
    EXPECT_EQ(Filters().ColumnImage(1), ascending ? kv::iiSortDown : kv::iiSortUp);
    EXPECT_EQ(kvtest::ReadColumn(Filters(), 1).front(), ascending ? L"*.d" : L"*.A") << "the direction alternates";
    // The direction flips on every click, whatever column is clicked. If column 1 went ascending
    // and then descending, clicking column 3 goes ascending again. Column 1 also loses its arrow,
    // shown as image -1.
    kvtest::ClickColumnHeader(Filters(), 3);
    EXPECT_EQ(Filters().ColumnImage(1), -1);
    EXPECT_EQ(Filters().ColumnImage(3), ascending ? kv::iiSortUp : kv::iiSortDown);
}

// The arrow over a filters column, read from the header (its flags and the
// picture's pixels), against the order of the rows read back: up over an
// ascending column, down over a descending one, whichever column was sorted
// before (the direction is shared); the title keeps room for it; sorted by
// the check column, no caption column shows an arrow.
TEST_F(FiltersPageTest, TheSortArrowShowsTheDirectionOfTheRows)
{
    using Arrow = kvtest::TitleArrow;
    OpenWith({{true, L"*.b", L"2"}, {false, L"*.A", L"1"}, {true, L"*.c", L"3"}}, {{false, L"*.d", L"4"}});
    const std::vector<std::wstring> up{L"*.A", L"*.b", L"*.c", L"*.d"}, down{L"*.d", L"*.c", L"*.b", L"*.A"};
    // Reads the mask column to learn the order the rows really have, then checks the arrow against
    // it. This way the checks hold whichever direction the shared state gives. It also checks that
    // the header item is wide enough for the title plus the picture.
    const auto expectArrow = [&](int column, const char* when) {
        const std::vector<std::wstring> masks = kvtest::ReadColumn(Filters(), 1);
        ASSERT_TRUE(masks == up || masks == down) << when;
        EXPECT_EQ(kvtest::ShownTitleArrow(Filters(), column), masks == up ? Arrow::Up : Arrow::Down) << when;
        // Starts at column 1 because column 0 keeps its check picture and never shows an arrow.
        for (int other = 1; other < Filters().ColumnCount(); ++other)
            if (other != column) EXPECT_EQ(kvtest::ShownTitleArrow(Filters(), other), Arrow::None) << when;
        EXPECT_GE(kvtest::HeaderItemWidth(Filters(), column),
                  kvtest::TitleWidth(Filters(), column) + kvtest::HeaderPictureWidth(Filters()))
            << when << ": the title and its arrow side by side";
    };
    kvtest::ClickColumnHeader(Filters(), 1);
    expectArrow(1, "first sort by name");
    kvtest::ClickColumnHeader(Filters(), 1);
    expectArrow(1, "second sort by name");
    // Another column sorted by the other's masks' order: the type column
    // (the masks' extensions) orders the rows as the masks do.
    kvtest::ClickColumnHeader(Filters(), 2);
    expectArrow(2, "sort by type");
    kvtest::ClickColumnHeader(Filters(), 1);
    expectArrow(1, "by name after the type");
    // Sorting by the check marks is expected to clear the arrows from every caption column.
    kvtest::ClickColumnHeader(Filters(), 0);
    for (int column = 1; column < Filters().ColumnCount(); ++column)
        EXPECT_EQ(kvtest::ShownTitleArrow(Filters(), column), Arrow::None) << "sorted by the marks: column " << column;
    EXPECT_EQ(Filters().ColumnImage(0), kv::iiCheckHeader) << "column 0 keeps its picture";
}

TEST_F(FiltersPageTest, ResetRestoresTheFactoryListsOnlyWhenConfirmed)
{
    OpenWith({{true, L"*.mine", L"mine"}}, {});
    {
        // Answers any message box with No and records the boxes it saw. A refused reset must leave
        // the single "*.mine" row in place and show exactly one box, with language texts 105 and
        // 145.
        kvtest::MessageBoxAnswerer no(IDNO);
        form->FiltersPage().ResetListMenuItemClick();
        ASSERT_EQ(no.Boxes().size(), 1u);
        EXPECT_EQ(no.Boxes()[0].text, kv::LanguageText(105));
        EXPECT_EQ(no.Boxes()[0].caption, kv::LanguageText(145));
    }
    EXPECT_EQ(Filters().Count(), 1);
    {
        kvtest::MessageBoxAnswerer yes(IDYES);
        // The chooser picks "Reset List" from the pop-up menu that the right click opens. It
        // shares a scope with the Yes answerer, so the confirmation that follows is accepted.
        kvtest::MenuChooser chooser(L"Reset List");
        kvtest::RightClick(Filters(), POINT{100, 60});
        ASSERT_TRUE(chooser.Opened());
        ASSERT_TRUE(chooser.Chosen());
    }
    // The reset rows are compared against LoadInclusiveFiles(true) and LoadExclusiveFiles(true).
    // Inclusive rows come first and exclusive rows last, so the first row carries the first
    // inclusive mask and the last row has the exclusive image.
    const auto factoryInclude = kv::LoadInclusiveFiles(true);
    const auto factoryExclude = kv::LoadExclusiveFiles(true);
    ASSERT_EQ(Filters().Count(), static_cast<int>(factoryInclude.size() + factoryExclude.size()));
    EXPECT_EQ(Filters().SubItem(0, 1), factoryInclude.front().mask);
    EXPECT_EQ(Filters().ImageIndex(Filters().Count() - 1), kv::fkExclusive);
}

TEST_F(FiltersPageTest, EditAndDeleteEntriesNeedASelectedRow)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    {
        // No menu entry has this name, so the chooser only opens the menu and records its entries.
        // The click at y 200 lands below the single row, so no row is selected.
        kvtest::MenuChooser chooser(L"no such entry");
        kvtest::RightClick(Filters(), POINT{200, 200});
        ASSERT_TRUE(chooser.Opened());
        EXPECT_FALSE(chooser.EntryOf(L"Edit this Filter")->enabled);
        EXPECT_FALSE(chooser.EntryOf(L"Delete this Filter")->enabled);
        EXPECT_TRUE(chooser.EntryOf(L"Add a Filter")->enabled);
    }
    Filters().SetSelected(0, true);
    {
        kvtest::MenuChooser chooser(L"Delete this Filter");
        // Clicks 4 pixels inside the top of row 0, which is selected, so the Delete entry is
        // enabled and chosen.
        kvtest::RightClick(Filters(), POINT{100, Filters().ItemRect(0).top + 4});
        ASSERT_TRUE(chooser.Chosen());
    }
    EXPECT_EQ(Filters().Count(), 0);
}

TEST_F(FiltersPageTest, AddedFilterIsCheckedSelectedAndStored)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    kvtest::WhenShown editor(L"TEditItemForm", [](HWND window) {
        kv::TEditItemForm& e = EditorOf(window);
        // Language text 134 is the caption in add mode. Save stays disabled until a mask has been
        // typed.
        EXPECT_EQ(e.Text(), kv::LanguageText(134));
        EXPECT_FALSE(e.SaveButton->Enabled()) << "no mask yet";
        kvtest::TypeText(*e.FileNameEdit, L"*.junk");
        EXPECT_TRUE(e.SaveButton->Enabled());
        kvtest::TypeText(*e.DescriptionEdit, L"Junk files");
        kvtest::Click(*e.ExcludeRadioButton);
        kvtest::Click(*e.SaveButton);
    });
    kvtest::Click(*form->AddButton);
    ASSERT_TRUE(editor.Ran());
    ASSERT_EQ(Filters().Count(), 2);
    const auto row = Filters().GetRow(1);
    // The sub-items are the mask, the extension taken from it ("*.junk" gives ".junk") and the
    // description.
    EXPECT_EQ(row.subItems, (std::vector<std::wstring>{L"*.junk", L".junk", L"Junk files"}));
    EXPECT_EQ(row.image, kv::fkExclusive);
    EXPECT_TRUE(row.checked);
    EXPECT_TRUE(row.selected);
    // CollectSettings must hold the new row among the exclusive files, checked, with its mask and
    // description.
    const kv::TSettings settings = form->CollectSettings();
    ASSERT_EQ(settings.ExclusiveFiles.size(), 1u);
    EXPECT_EQ(settings.ExclusiveFiles[0], (kv::TFilterEntry{true, L"*.junk", L"Junk files"}));
}

TEST_F(FiltersPageTest, EnterSavesTheFilterFromEitherEditAndEscapeCancels)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    // Presses Enter with no mask typed first, and the editor must stay open. It then types a mask
    // and a description and ends with the given key, pressed in either edit box.
    auto add = [&](const std::wstring& mask, bool fromDescription, WPARAM key) {
        kvtest::WhenShown editor(L"TEditItemForm", [&](HWND window) {
            kv::TEditItemForm& e = EditorOf(window);
            kvtest::PressKey(*e.FileNameEdit, VK_RETURN); // no mask yet: Save is disabled
            EXPECT_TRUE(::IsWindowVisible(window));
            kvtest::TypeText(*e.FileNameEdit, mask);
            kvtest::TypeText(*e.DescriptionEdit, L"typed");
            kvtest::PressKey(fromDescription ? *e.DescriptionEdit : *e.FileNameEdit, key);
        });
        kvtest::Click(*form->AddButton);
        EXPECT_TRUE(editor.Ran());
        EXPECT_FALSE(kvtest::IsFormVisible(L"TEditItemForm"));
    };
    // Escape closes the editor without adding anything, so the count stays 1. The two Enter cases
    // then append their rows in order after "*.tmp".
    add(L"*.esc", false, VK_ESCAPE);
    EXPECT_EQ(Filters().Count(), 1);
    add(L"*.one", false, VK_RETURN);
    add(L"*.two", true, VK_RETURN);
    EXPECT_EQ(kvtest::ReadColumn(Filters(), 1), (std::vector<std::wstring>{L"*.tmp", L"*.one", L"*.two"}));
}

TEST_F(FiltersPageTest, ADuplicateMaskIsRefusedIgnoringCaseAndTheEditorStaysOpen)
{
    OpenWith({{true, L"*.tmp", L"a"}}, {});
    bool stayedOpen = false;
    std::vector<kvtest::MessageBoxAnswerer::Seen> boxes;
    kvtest::WhenShown editor(L"TEditItemForm", [&](HWND window) {
        kv::TEditItemForm& e = EditorOf(window);
        // "*.TMP" differs from the existing "*.tmp" only in case. Save is expected to refuse it
        // with message 104 and leave the modal result at mrNone, so the editor stays open.
        kvtest::TypeText(*e.FileNameEdit, L"*.TMP");
        {
            kvtest::MessageBoxAnswerer ok(IDOK);
            kvtest::Click(*e.SaveButton);
            // The seen boxes are copied out before the answerer goes out of scope.
            boxes = ok.Boxes();
        }
        stayedOpen = ::IsWindowVisible(window) && e.ModalResultValue() == kv::forms::mrNone;
        kvtest::PressKey(*e.FileNameEdit, VK_ESCAPE);
    });
    kvtest::Click(*form->AddButton);
    ASSERT_TRUE(editor.Ran());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kv::LanguageText(104));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(Filters().Count(), 1) << "Escape closed the editor without adding";
}

TEST_F(FiltersPageTest, EditingAcceptsTheRowsOwnMaskButNotAnotherRows)
{
    OpenWith({{true, L"*.tmp", L"a"}, {true, L"*.bak", L"b"}}, {});
    Filters().SetSelected(0, true);
    // The editor is built directly and never shown. Setting Tag to modeEdit makes SaveButtonClick
    // treat the selected row 0 as the row being edited.
    kv::TEditItemForm editor(Filters());
    editor.Tag = kv::TEditItemForm::modeEdit;
    editor.FileNameEdit->SetText(L"*.TMP");
    editor.DescriptionEdit->SetText(L"changed");
    {
        kvtest::MessageBoxAnswerer ok(IDOK);
        // Row 0's own mask in another case passes because its own index is left out of the
        // duplicate check. The derived extension keeps the typed case, ".TMP".
        editor.SaveButtonClick();
        EXPECT_TRUE(ok.Boxes().empty()) << "its own index is allowed";
    }
    EXPECT_EQ(editor.ModalResultValue(), kv::forms::mrOk);
    EXPECT_EQ(Filters().GetRow(0).subItems, (std::vector<std::wstring>{L"*.TMP", L".TMP", L"changed"}));

    kv::TEditItemForm other(Filters());
    other.Tag = kv::TEditItemForm::modeEdit;
    // Row 0 is still the selected row, and "*.Bak" matches row 1 ignoring case. The save is
    // refused and row 0 keeps "*.TMP".
    other.FileNameEdit->SetText(L"*.Bak");
    {
        kvtest::MessageBoxAnswerer ok(IDOK);
        other.SaveButtonClick();
        ASSERT_EQ(ok.Boxes().size(), 1u);
    }
    EXPECT_EQ(other.ModalResultValue(), kv::forms::mrNone);
    EXPECT_EQ(Filters().SubItem(0, 1), L"*.TMP");
}

TEST_F(FiltersPageTest, DoubleClickOpensTheEditorWithTheRowAndSaveWaitsForAChange)
{
    // The only row is an exclude filter, so the editor must open with Include unchecked and with
    // language text 149 as its caption.
    OpenWith({}, {{true, L"*.doc", L"Documents"}});
    Filters().SetSelected(0, true);
    bool saveAtFirst = true, saveAfterKind = false, includeChecked = true;
    std::wstring mask, description, caption;
    kvtest::WhenShown editor(L"TEditItemForm", [&](HWND window) {
        kv::TEditItemForm& e = EditorOf(window);
        caption = e.Text();
        mask = e.FileNameEdit->Text();
        description = e.DescriptionEdit->Text();
        includeChecked = e.IncludeRadioButton->Checked();
        saveAtFirst = e.SaveButton->Enabled();
        // Save is disabled while nothing differs from the row. Switching the kind counts as a
        // change and enables it, and saving changes the row's image to the inclusive one.
        kvtest::Click(*e.IncludeRadioButton);
        saveAfterKind = e.SaveButton->Enabled();
        kvtest::Click(*e.SaveButton);
    });
    form->FiltersPage().FiltersListViewDblClick();
    ASSERT_TRUE(editor.Ran());
    EXPECT_EQ(caption, kv::LanguageText(149));
    EXPECT_EQ(mask, L"*.doc");
    EXPECT_EQ(description, L"Documents");
    EXPECT_FALSE(includeChecked);
    EXPECT_FALSE(saveAtFirst);
    EXPECT_TRUE(saveAfterKind) << "turning an exclude filter into an include filter is a change";
    EXPECT_EQ(Filters().ImageIndex(0), kv::fkInclusive);
}

// ---- A language switch with the page on show

// What of `window`'s client area neither it nor a window inside it is to
// paint: empty when the whole of it is to be drawn again.
BOOL CALLBACK AddUpdateRegion(HWND child, LPARAM data);
// Collects update regions while EnumChildWindows walks the windows inside `top`. `area` gathers
// them all in `top`'s client coordinates.
struct UpdateArea {
    HWND top;
    HRGN area;
};
// Starts from the window's own update region and adds those of all visible descendants, since
// EnumChildWindows visits children of children as well. It then subtracts the total from the
// client rectangle. Passing FALSE to GetUpdateRgn reads the region without asking for the
// background to be erased.
bool WholeToBeDrawn(HWND window)
{
    RECT client{};
    ::GetClientRect(window, &client);
    kv::GdiObject area(::CreateRectRgn(0, 0, 0, 0));
    const auto region = static_cast<HRGN>(area.Get());
    ::GetUpdateRgn(window, region, FALSE);
    UpdateArea update{window, region};
    ::EnumChildWindows(window, AddUpdateRegion, reinterpret_cast<LPARAM>(&update));
    kv::GdiObject missing(::CreateRectRgnIndirect(&client));
    // CombineRgn returns the type of the result. NULLREGION means no part of the client area is
    // left out; ERROR or any leftover part gives false.
    return ::CombineRgn(static_cast<HRGN>(missing.Get()), static_cast<HRGN>(missing.Get()), region, RGN_DIFF) ==
           NULLREGION;
}
BOOL CALLBACK AddUpdateRegion(HWND child, LPARAM data)
{
    auto& update = *reinterpret_cast<UpdateArea*>(data);
    // Returning TRUE keeps the enumeration going. Hidden windows and windows whose update region
    // is empty (NULLREGION) or could not be read (ERROR, 0) add nothing.
    if (!::IsWindowVisible(child)) return TRUE;
    kv::GdiObject childArea(::CreateRectRgn(0, 0, 0, 0));
    const auto region = static_cast<HRGN>(childArea.Get());
    if (::GetUpdateRgn(child, region, FALSE) <= NULLREGION) return TRUE;
    // The child's update region is in the child's client coordinates. Mapping the child's client
    // origin into `top` gives the offset that moves the region before it is joined in.
    POINT origin{0, 0};
    ::MapWindowPoints(child, update.top, &origin, 1);
    ::OffsetRgn(region, origin.x, origin.y);
    ::CombineRgn(update.area, update.area, region, RGN_OR);
    return TRUE;
}

TEST_F(FiltersPageTest, ALanguageSwitchDrawsTheWholeWindowAgain)
{
    OpenWith({{true, L"*.tmp", L"Temporary files"}, {true, L"OPA*.bak", L"Backup copies"}}, {});
    ::RedrawWindow(form->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_FALSE(WholeToBeDrawn(Filters().Handle())) << "all drawn before the switch";
    // Loads a language file with longer texts, written into a scratch folder, and applies it to
    // the open window. Without painting anything, both the list and the main window must then be
    // marked to be drawn again in full.
    kv::LoadLanguage(kvtest::WriteLongerLanguageFile(kvtest::ScratchFolder(L"LanguageSwitch")));
    kv::ApplyLanguage(*form);
    // Before anything is painted: the list on show and the window around it.
    EXPECT_TRUE(WholeToBeDrawn(Filters().Handle()));
    EXPECT_TRUE(WholeToBeDrawn(form->Handle()));
    // Puts the default language back so the texts that later tests compare against are not the
    // longer ones.
    kv::LoadDefaultLanguage();
}

} // namespace
