/*
 * Runs a borderless modal window with two lists of cookie names: cookies to delete on the left,
 * taken from the index.dat file in IECookiesFolder, and cookies to keep on the right, taken from
 * CookieKeepList. The constructor builds the controls, gives each event to a member, and then
 * calls FormCreate. FormCreate fills the lists, builds the two gradient bitmaps that paint
 * selected rows, and starts the timer that enables the move buttons. Moving rows, the add panel
 * and filling are each written so a name does not end up in both lists. Only Save writes the keep
 * list back to CookieKeepList; Cancel, Esc and the exit button leave it as it was.
 */
#include "cleaner/windows/CookiesManagerUnit.h"

#include <algorithm>
#include <vector>

#include "cleaner/engine/CookieIndex.h"
#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/UiText.h"
#include "platform/Handles.h"
#include "platform/StringList.h"
#include "platform/TextCodec.h"

namespace kv {
namespace {

constexpr wchar_t kCaption[] = L"Cookies Manager";
// The background image is built at exactly this client size, so it covers the whole window and
// takes the mouse presses that move it.
constexpr int kClientWidth = 448;
constexpr int kClientHeight = 336;
// Text colour of the two headings above the lists.
constexpr COLORREF kInk = RGB(32, 40, 56);
// Fill of the add-cookie panel; kPanelEdge below is its one-pixel frame, drawn in the panel's
// OnPaint.
constexpr COLORREF kPanelColour = RGB(255, 250, 232);
constexpr COLORREF kPanelEdge = RGB(176, 160, 120);

// Borderless and centred on the main form; with no title bar, BackImageMouseDown is how the user
// moves it.
forms::FormStyle CookiesManagerStyle()
{
    forms::FormStyle style;
    style.className = L"TCookiesManagerForm";
    style.caption = kCaption;
    style.clientWidth = kClientWidth;
    style.clientHeight = kClientHeight;
    style.border = forms::BorderStyle::None;
    style.position = forms::FormPosition::MainFormCenter;
    style.color = RGB(255, 255, 255);
    style.alphaBlend = 245;
    return style;
}

// Both lists: sorted, several rows selectable at once, no border of their own
// (the background draws their frames).
std::unique_ptr<forms::Control> MakeCookieList(forms::WinControl& parent, int id)
{
    return std::make_unique<forms::ListBox>(parent, id, true, true, false);
}

// Indices come out in ascending order, which MoveSelected relies on when it deletes from the
// bottom up.
std::vector<int> SelectedRows(const forms::ListBox& list)
{
    std::vector<int> rows;
    for (int i = 0; i < list.Count(); ++i)
        if (list.Selected(i)) rows.push_back(i);
    return rows;
}

// Every row's text in list order; KeepListText joins these into the saved text.
std::vector<std::wstring> Rows(const forms::ListBox& list)
{
    std::vector<std::wstring> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Item(i));
    return rows;
}

// Adds a name once, whatever its letter case; blank names are no cookies.
void AddOnce(forms::ListBox& list, const std::wstring& name)
{
    // Every insertion in this file goes through here, so none of them adds a row that IndexOf
    // already finds.
    if (!name.empty() && list.IndexOf(name) < 0) list.AddItem(name);
}

} // namespace

// Builds every control from the table, keeps a typed pointer to each, then sets colours, tab order
// and handlers, and runs FormCreate last.
TCookiesManagerForm::TCookiesManagerForm(HWND owner) : forms::Form(CookiesManagerStyle(), owner)
{
    using namespace forms;
    // Each entry gives the maker, name, id, parent id, left, top, width, height, text, resource
    // name and flags. A parent id of 0 means the form itself; the edit and its two buttons sit on
    // idPalAddCookie. The two hidden 14-pixel images are never shown themselves: DrawRow takes
    // their pictures as the row icons.
    Build({
        {Make<Image>, L"BackImage", idBackImage, 0, 0, 0, kClientWidth, kClientHeight, nullptr, L"COOKIESBACK"},
        {Make<Label>, L"CaptionLabel", idCaptionLabel, 0, 46, 14, 300, 18, kCaption, nullptr,
         lfTransparent | lfWhiteText | lfBold},
        {Make<TBmpButton>, L"ExitImage", idExitImage, 0, 414, 12, 22, 18, nullptr, L"BUTTONEXIT"},
        {Make<Label>, L"labDontSave", idLabDontSave, 0, 30, 54, 178, 16, nullptr, nullptr, lfTransparent | lfBold},
        {Make<Label>, L"labDoSave", idLabDoSave, 0, 262, 54, 178, 16, nullptr, nullptr, lfTransparent | lfBold},
        {MakeCookieList, L"CookiesDeletedListBox", idCookiesDeletedListBox, 0, 16, 74, 184, 195},
        {MakeCookieList, L"CookiesSavedListBox", idCookiesSavedListBox, 0, 248, 74, 184, 195},
        {Make<Image>, L"imgDontSave", idImgDontSave, 0, 0, 0, 14, 14, nullptr, L"COOKIEDROP", lfHidden},
        {Make<Image>, L"imgDoSave", idImgDoSave, 0, 0, 0, 14, 14, nullptr, L"COOKIEKEEP", lfHidden},
        {Make<Label>, L"CookieNameLabel", idCookieNameLabel, 0, 16, 306, 296, 16, nullptr, nullptr, lfTransparent},
        {Make<TBmpButton>, L"SaveCookieButton", idSaveCookieButton, 0, 208, 132, 32, 28, nullptr, L"BUTTONTOKEEP",
         lfDisabled},
        {Make<TBmpButton>, L"DeleteCookieButton", idDeleteCookieButton, 0, 208, 174, 32, 28, nullptr,
         L"BUTTONTODELETE", lfDisabled},
        {Make<TBmpButton>, L"SaveButton", idSaveButton, 0, 336, 300, 44, 28, nullptr, L"BUTTONSAVE"},
        {Make<TBmpButton>, L"CancelButton", idCancelButton, 0, 388, 300, 44, 28, nullptr, L"BUTTONCANCEL"},
        {Make<TBmpButton>, L"imgAddCookie", idImgAddCookie, 0, 412, 271, 20, 20, nullptr, L"COOKIEADD"},
        {Make<Panel>, L"palAddCookie", idPalAddCookie, 0, 248, 196, 184, 73, nullptr, nullptr, lfHidden},
        {Make<Edit>, L"edtCookieName", idEdtCookieName, idPalAddCookie, 8, 10, 168, 22},
        {Make<Button>, L"btnOK", idBtnOK, idPalAddCookie, 8, 40, 80, 24, nullptr, nullptr, lfDefault},
        {Make<Button>, L"btnCancel", idBtnCancel, idPalAddCookie, 96, 40, 80, 24},
    });
    // Typed pointers to the built controls; every handler below reaches its controls through
    // these.
    BackImage = &Get<Image>(idBackImage);
    CaptionLabel = &Get<Label>(idCaptionLabel);
    ExitImage = &Get<TBmpButton>(idExitImage);
    labDontSave = &Get<Label>(idLabDontSave);
    labDoSave = &Get<Label>(idLabDoSave);
    CookiesDeletedListBox = &Get<ListBox>(idCookiesDeletedListBox);
    CookiesSavedListBox = &Get<ListBox>(idCookiesSavedListBox);
    imgDontSave = &Get<Image>(idImgDontSave);
    imgDoSave = &Get<Image>(idImgDoSave);
    CookieNameLabel = &Get<Label>(idCookieNameLabel);
    SaveCookieButton = &Get<TBmpButton>(idSaveCookieButton);
    DeleteCookieButton = &Get<TBmpButton>(idDeleteCookieButton);
    SaveButton = &Get<TBmpButton>(idSaveButton);
    CancelButton = &Get<TBmpButton>(idCancelButton);
    imgAddCookie = &Get<TBmpButton>(idImgAddCookie);
    palAddCookie = &Get<Panel>(idPalAddCookie);
    edtCookieName = &Get<Edit>(idEdtCookieName);
    btnOK = &Get<Button>(idBtnOK);
    btnCancel = &Get<Button>(idBtnCancel);

    // White under the owner-drawn rows, matching the unselected fill DrawRow paints.
    for (ListBox* list : {CookiesDeletedListBox, CookiesSavedListBox}) list->SetColor(RGB(255, 255, 255));
    labDontSave->SetFontColor(kInk);
    labDoSave->SetFontColor(kInk);
    palAddCookie->SetColor(kPanelColour);
    // Tab goes from the list of cookies to delete over the buttons between
    // the lists to the list to keep, then to the window's buttons. The add
    // panel lies over the keep list: it comes before it, so it covers it.
    forms::WinControl::PlaceInTabOrder({CookiesDeletedListBox, SaveCookieButton, DeleteCookieButton, palAddCookie,
                                        CookiesSavedListBox, imgAddCookie, SaveButton, CancelButton, ExitImage});
    // The panel draws its own border: a frame in kPanelEdge around its client rectangle.
    palAddCookie->OnPaint = [](HDC dc, const RECT& client) {
        const GdiObject edge(::CreateSolidBrush(kPanelEdge));
        ::FrameRect(dc, &client, static_cast<HBRUSH>(edge.Get()));
    };

    // FormDestroy stops the timer and lets go of both ramp bitmaps.
    OnDestroy = [this] { FormDestroy(); };
    SaveButton->OnClick = [this] { SaveButtonClick(); };
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    // The exit button in the corner acts exactly like Cancel.
    ExitImage->OnClick = [this] { CancelButtonClick(); };
    SaveCookieButton->OnClick = [this] { SaveCookieButtonClick(); };
    DeleteCookieButton->OnClick = [this] { DeleteCookieButtonClick(); };
    // On each tick the two move buttons follow the current selections in the lists.
    timCheckEnable.OnTimer = [this] { timCheckEnableTimer(); };
    CookiesDeletedListBox->OnDrawItem = [this](int index, HDC dc, const RECT& rect, bool selected) {
        CookiesDeletedListBoxDrawItem(index, dc, rect, selected);
    };
    CookiesSavedListBox->OnDrawItem = [this](int index, HDC dc, const RECT& rect, bool selected) {
        CookiesSavedListBoxDrawItem(index, dc, rect, selected);
    };
    // Hovering a row shows its full name in CookieNameLabel when the row is too narrow for it.
    CookiesDeletedListBox->OnMouseMove = [this](UINT, int x, int y) { CookiesDeletedListBoxMouseMove(x, y); };
    CookiesSavedListBox->OnMouseMove = [this](UINT, int x, int y) { CookiesSavedListBoxMouseMove(x, y); };
    imgAddCookie->OnClick = [this] { imgAddCookieClick(); };
    edtCookieName->OnChange = [this] { edtCookieNameChange(); };
    btnOK->OnClick = [this] { btnOKClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    // The background image fills the client area, so a press almost anywhere not on a control
    // drags the window.
    BackImage->OnMouseDown = [this](MouseButton button, UINT, int, int) { BackImageMouseDown(button); };
    KeyPreview = true;
    OnKeyDown = [this](WPARAM key, bool& handled) { FormKeyDown(key, handled); };
    // Runs last, once every pointer it and FillLists use is set.
    FormCreate();
}

void TCookiesManagerForm::FormCreate()
{
    // The rows' height is fixed just after this, so the lists' row height does not follow the new
    // font.
    SetFontName(forms::ScreenHintFontName());
    // After the font: the rows keep this height whatever font the lists get.
    CookiesDeletedListBox->SetItemHeight(kItemHeight);
    CookiesSavedListBox->SetItemHeight(kItemHeight);
    CookieNameLabel->SetFontColor(RGB(255, 255, 255));
    labDontSave->SetText(UiText(155));
    labDoSave->SetText(UiText(156));
    btnOK->SetText(UiText(160));
    btnCancel->SetText(UiText(161));
    CancelButton->SetHint(UiText(168));
    ExitImage->SetHint(UiText(168));
    SaveCookieButton->SetHint(UiText(179));
    DeleteCookieButton->SetHint(UiText(180));
    SaveButton->SetHint(UiText(181));
    imgAddCookie->SetHint(UiText(247));
    // The lists are filled before the ramps exist; rows painted before then fall back to white, as
    // in DrawRow.
    FillLists();
    // Each selected-row gradient runs from its start colour to white across kRampWidth pixels.
    keepRamp_ = MakeRamp(kKeepRampStart, RGB(255, 255, 255));
    deleteRamp_ = MakeRamp(kDeleteRampStart, RGB(255, 255, 255));
    // Started last, so its first tick finds both lists already filled.
    timCheckEnable.Start();
}

void TCookiesManagerForm::FillLists()
{
    // The keep list always comes from CookieKeepList, not only when the
    // settings already hold a "Cookies" value: the list is loaded with the
    // settings at start-up, and a second opening in the same run must show
    // what the first one saved.
    for (const std::wstring& name : StringList(CookieKeepList)) AddOnce(*CookiesSavedListBox, name);
    // A missing or unreadable index leaves the delete list empty.
    const StringList pairs(AnsiToWide(ReadCookieIndex(IECookiesFolder + L"index.dat")));
    // The decoded index is read as alternating entries, and only the even ones are taken as names.
    // So for entries a, b, c, d the names are a and c. With an odd count the last entry is still
    // taken. A name already in the keep list is not offered for deletion.
    for (std::size_t i = 0; i < pairs.Count(); i += 2)
        if (CookiesSavedListBox->IndexOf(pairs[i]) < 0) AddOnce(*CookiesDeletedListBox, pairs[i]);
}

void TCookiesManagerForm::FormDestroy()
{
    // Stops the timer before the ramps it does not use are released.
    timCheckEnable.Stop();
    keepRamp_.Reset();
    deleteRamp_.Reset();
}

// Linear blend per channel at column x in 0 to kRampWidth - 1. The x + 1 makes the last column
// land exactly on `to`. For example, with a width of 4, red going from 0 to 255 gives 63, 127,
// 191, 255.
COLORREF TCookiesManagerForm::RampColor(COLORREF from, COLORREF to, int x)
{
    auto channel = [x](int a, int b) { return a + (b - a) * (x + 1) / kRampWidth; };
    return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
               channel(GetBValue(from), GetBValue(to)));
}

// Builds a kRampWidth by kRampHeight 24-bit DIB section in which every row is the same
// left-to-right gradient. If creation fails, the object is handed back as it is, without pixels
// written.
GdiObject TCookiesManagerForm::MakeRamp(COLORREF from, COLORREF to)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kRampWidth;
    // A positive height makes the DIB bottom-up; since all rows are the same, the order does not
    // matter here.
    info.bmiHeader.biHeight = kRampHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject ramp(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!ramp.Get() || !bits) return ramp;
    // 24-bit rows are padded to whole 32-bit words.
    const int stride = (kRampWidth * 3 + 3) & ~3;
    auto* row0 = static_cast<BYTE*>(bits);
    for (int x = 0; x < kRampWidth; ++x) {
        const COLORREF colour = RampColor(from, to, x);
        // DIB pixels are stored blue, green, red, the reverse of the order RGB takes.
        row0[3 * x] = GetBValue(colour);
        row0[3 * x + 1] = GetGValue(colour);
        row0[3 * x + 2] = GetRValue(colour);
    }
    // Copies the whole padded first row, padding included, into each later row.
    for (int y = 1; y < kRampHeight; ++y) std::copy(row0, row0 + stride, row0 + y * stride);
    ::GdiFlush();
    return ramp;
}

// Copies every selected row's text into `to`, skipping names already there. Then it removes all of
// them from `from`, the skipped ones too, so no name stays in both.
void TCookiesManagerForm::MoveSelected(forms::ListBox& from, forms::ListBox& to)
{
    const std::vector<int> rows = SelectedRows(from);
    if (rows.empty()) return;
    for (int row : rows) AddOnce(to, from.Item(row));
    // From the bottom, so the indices of the rows still to go stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) from.DeleteItem(*it);
}

void TCookiesManagerForm::SaveCookieButtonClick()
{
    MoveSelected(*CookiesDeletedListBox, *CookiesSavedListBox);
    // The rows have shifted, so the remembered hover row may now hold another name; -1 makes the
    // next mouse move refresh the label.
    LastHoverIndex = -1;
    // Updates the buttons at once instead of waiting for the next tick.
    timCheckEnableTimer();
}

void TCookiesManagerForm::DeleteCookieButtonClick()
{
    MoveSelected(*CookiesSavedListBox, *CookiesDeletedListBox);
    LastHoverIndex = -1;
    timCheckEnableTimer();
}

// Keep is enabled only while the delete list has a selection, and Delete only while the keep list
// has one.
void TCookiesManagerForm::timCheckEnableTimer()
{
    SaveCookieButton->SetEnabled(CookiesDeletedListBox->SelCount() > 0);
    DeleteCookieButton->SetEnabled(CookiesSavedListBox->SelCount() > 0);
}

// Paints one owner-drawn row. A selected row gets the ramp as a pattern brush when one exists;
// otherwise the row is white. Then the list's icon is drawn 2 pixels from the left and centred
// vertically, for example at top + 2 for a 14-pixel icon in an 18-pixel row. The text follows in
// black, 6 pixels past the icon's width, also centred.
void TCookiesManagerForm::DrawRow(const forms::ListBox& list, const forms::Image& icon, HBITMAP ramp, int index,
                                  HDC dc, const RECT& rect, bool selected)
{
    // No brush is created for unselected rows or for a missing ramp; the stock white brush below
    // is used instead.
    GdiObject pattern(selected && ramp ? ::CreatePatternBrush(ramp) : nullptr);
    HBRUSH brush = pattern.Get() ? static_cast<HBRUSH>(pattern.Get()) : static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    // The ramp starts at the row's left edge whatever the DC's origin.
    ::SetBrushOrgEx(dc, rect.left, rect.top, nullptr);
    ::FillRect(dc, &rect, brush);
    const forms::Bitmap& picture = icon.Picture();
    const int itemHeight = rect.bottom - rect.top;
    if (!picture.Empty()) picture.Draw(dc, rect.left + 2, rect.top + (itemHeight - picture.Height()) / 2);
    const std::wstring text = list.Item(index);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::TextOutW(dc, rect.left + picture.Width() + 6, rect.top + (itemHeight - size.cy) / 2, text.c_str(),
               static_cast<int>(text.size()));
}

// Delete rows use the drop icon and the delete ramp.
void TCookiesManagerForm::CookiesDeletedListBoxDrawItem(int index, HDC dc, const RECT& rect, bool selected)
{
    DrawRow(*CookiesDeletedListBox, *imgDontSave, static_cast<HBITMAP>(deleteRamp_.Get()), index, dc, rect, selected);
}

// Keep rows use the keep icon and the keep ramp.
void TCookiesManagerForm::CookiesSavedListBoxDrawItem(int index, HDC dc, const RECT& rect, bool selected)
{
    DrawRow(*CookiesSavedListBox, *imgDoSave, static_cast<HBITMAP>(keepRamp_.Get()), index, dc, rect, selected);
}

// Measures `text` in the list's own font on a DC of the list window, putting back the DC's
// previous font before the DC is released.
int TCookiesManagerForm::TextWidth(forms::ListBox& list, const std::wstring& text)
{
    const WindowDC dc(list.Handle());
    HGDIOBJ previous = ::SelectObject(dc.Get(), list.FontHandle());
    SIZE size{};
    ::GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc.Get(), previous);
    return size.cx;
}

void TCookiesManagerForm::ListMouseMove(forms::ListBox& list, int x, int y)
{
    const int index = list.ItemAtPos(POINT{x, y}, false);
    // The row is remembered with its list, so the same row number in the other
    // list still updates the name.
    if (index < 0 || (index == LastHoverIndex && &list == LastHoverList)) return;
    // The row and its list are stored together; both button clicks reset the row to -1.
    LastHoverIndex = index;
    LastHoverList = &list;
    const std::wstring text = list.Item(index);
    // Shows the name only when it is wider than the list less 30 pixels, and clears the label
    // otherwise. For the 184-pixel lists, that means names over 154 pixels wide.
    CookieNameLabel->SetText(TextWidth(list, text) > list.Width() - 30 ? text : std::wstring());
}

void TCookiesManagerForm::CookiesDeletedListBoxMouseMove(int x, int y) { ListMouseMove(*CookiesDeletedListBox, x, y); }

void TCookiesManagerForm::CookiesSavedListBoxMouseMove(int x, int y) { ListMouseMove(*CookiesSavedListBox, x, y); }

// Opens the add panel over the keep list with an empty name and focus in the edit. The add button
// stays off while the panel is open, and OK stays off until a usable name is typed.
void TCookiesManagerForm::imgAddCookieClick()
{
    palAddCookie->Show();
    imgAddCookie->SetEnabled(false);
    btnOK->SetEnabled(false);
    edtCookieName->SetText(std::wstring());
    edtCookieName->SetFocus();
}

void TCookiesManagerForm::edtCookieNameChange()
{
    const std::wstring name = edtCookieName->Text();
    // OK accepts only a non-empty name that the keep list does not hold yet.
    btnOK->SetEnabled(!name.empty() && CookiesSavedListBox->IndexOf(name) < 0);
}

void TCookiesManagerForm::ClosePanel()
{
    palAddCookie->Hide();
    imgAddCookie->SetEnabled(true);
}

void TCookiesManagerForm::btnOKClick()
{
    // The panel is hidden first; the edit on it still holds the typed text read next.
    ClosePanel();
    const std::wstring name = edtCookieName->Text();
    // A typed name that waits in the delete list leaves it: no name is in both.
    const int waiting = name.empty() ? -1 : CookiesDeletedListBox->IndexOf(name);
    if (waiting >= 0) CookiesDeletedListBox->DeleteItem(waiting);
    // AddOnce also drops an empty name, so this does nothing in that case.
    AddOnce(*CookiesSavedListBox, name);
}

void TCookiesManagerForm::btnCancelClick() { ClosePanel(); }

// Each kept name is followed by CR LF, so the text ends with a line break, and an empty list gives
// an empty string.
std::wstring TCookiesManagerForm::KeepListText() const
{
    std::wstring text;
    for (const std::wstring& name : Rows(*CookiesSavedListBox)) text += name + L"\r\n";
    return text;
}

void TCookiesManagerForm::SaveButtonClick()
{
    // The only place CookieKeepList is written; FillLists reads it back the next time the window
    // opens.
    CookieKeepList = KeepListText();
    // ShowCookiesManager reports true only for this result.
    SetModalResult(forms::mrOk);
    Close();
}

void TCookiesManagerForm::CancelButtonClick()
{
    SetModalResult(forms::mrCancel);
    Close();
}

void TCookiesManagerForm::FormKeyDown(WPARAM key, bool& handled)
{
    // Enter and Esc answer the add panel while it is open (OK is its default
    // button), and Esc closes the manager otherwise, as in any dialog.
    if (key == VK_RETURN && palAddCookie->Visible()) {
        handled = true;
        // Enter while OK is disabled is still marked handled, but nothing is added.
        if (btnOK->Enabled()) btnOKClick();
    } else if (key == VK_ESCAPE) {
        handled = true;
        if (palAddCookie->Visible())
            btnCancelClick();
        else
            CancelButtonClick();
    }
}

void TCookiesManagerForm::BackImageMouseDown(forms::MouseButton button)
{
    // Only the left button drags; other buttons do nothing here.
    if (button != forms::MouseButton::Left) return;
    // Borderless: a press on the background moves the window, as its title bar would.
    ::ReleaseCapture();
    ::SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

bool ShowCookiesManager(HWND owner)
{
    // The form lives only for this call; it is built, shown modally and destroyed when the
    // function returns.
    TCookiesManagerForm form(owner);
    return form.ShowModal() == forms::mrOk;
}

} // namespace kv
