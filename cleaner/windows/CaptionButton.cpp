#include "cleaner/windows/CaptionButton.h"

#include <algorithm>

#include "platform/Handles.h"

namespace kv {
namespace {

constexpr COLORREF kSelectedFill = RGB(255, 255, 255);
constexpr COLORREF kSelectedEdge = RGB(46, 160, 67);
// Room right of the caption, and the picture's right edge that keeps its
// size when the button is wider than the picture.
constexpr int kCaptionRightMargin = 6;
constexpr int kPictureRightEdge = 8;

bool MarksItsOwnLetter(const std::wstring& caption)
{
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != L'&') continue;
        if (caption[i + 1] != L'&') return true;
        ++i; // "&&" is an ampersand
    }
    return false;
}

wchar_t UpperCase(wchar_t c)
{
    return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

} // namespace

TCaptionButton::TCaptionButton(forms::WinControl& parent, int id) : TBmpButton(parent, id) {}

void TCaptionButton::SetSelected(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    Invalidate();
}

void TCaptionButton::SetAccessKey(wchar_t letter)
{
    if (letter == accessKey_) return;
    accessKey_ = letter;
    SetText(text_);
}

void TCaptionButton::SetText(const std::wstring& text)
{
    TBmpButton::SetText(text);
    if (Handle()) ::SetWindowTextW(Handle(), MarkedCaption().c_str());
    Invalidate();
}

std::wstring TCaptionButton::MarkedCaption() const
{
    if (!accessKey_ || MarksItsOwnLetter(text_)) return text_;
    // The letter where it starts a word, else its first place.
    std::size_t at = std::wstring::npos;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (UpperCase(text_[i]) != UpperCase(accessKey_)) continue;
        const bool startsWord = i == 0 || !::IsCharAlphaNumericW(text_[i - 1]);
        if (at == std::wstring::npos || startsWord) at = i;
        if (startsWord) break;
    }
    std::wstring marked;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (i == at) marked += L'&';
        marked += text_[i] == L'&' ? std::wstring(L"&&") : std::wstring(1, text_[i]);
    }
    return marked;
}

int TCaptionButton::CaptionWidthOf(const std::wstring& shown)
{
    const int text = shown.empty() ? 0 : MeasureText(shown, DT_SINGLELINE).cx;
    return CaptionLeft + std::max(text + kCaptionRightMargin, kPictureRightEdge);
}

int TCaptionButton::CaptionWidth() { return CaptionWidthOf(MarkedCaption()); }

int TCaptionButton::FittingWidth() { return std::max(Picture().Width(), CaptionWidth()); }

int TCaptionButton::FittingWidthFor(const std::wstring& caption)
{
    return std::max(Picture().Width(), CaptionWidthOf(caption));
}

void TCaptionButton::Paint(HDC dc)
{
    const RECT area{0, 0, Width(), Height()};
    if (selected_) {
        // A disabled picture alone would read as "unavailable"; the current
        // page must read as "here".
        const GdiObject fill(::CreateSolidBrush(kSelectedFill));
        ::FillRect(dc, &area, static_cast<HBRUSH>(fill.Get()));
        const GdiObject edge(::CreateSolidBrush(kSelectedEdge));
        const RECT bar{0, 0, 4, Height()};
        ::FillRect(dc, &bar, static_cast<HBRUSH>(edge.Get()));
    }
    // A caption longer than the picture's room widens the button: the picture
    // keeps its glyph and its right edge, and its middle stretches.
    Picture().DrawSliced(dc, area, RECT{CaptionLeft, 0, kPictureRightEdge, 0});
    if (text_.empty()) return;
    RECT textArea{CaptionLeft, 0, Width() - kCaptionRightMargin, Height()};
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Enabled() || selected_ ? Font().color : ::GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ previous = ::SelectObject(dc, FontHandle());
    // The Alt+letter underlined, as on any button, while the keyboard is in use.
    const bool hideAccelerator = (::SendMessageW(Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) != 0;
    const std::wstring caption = MarkedCaption();
    ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textArea,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | (hideAccelerator ? DT_HIDEPREFIX : 0));
    ::SelectObject(dc, previous);
}

} // namespace kv
