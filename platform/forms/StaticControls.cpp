/*
 * Paints windowless controls that draw into a device context handed to them: labels with an
 * optional background fill, vertical centring and auto-sizing, images that are sliced, stretched,
 * centred or drawn at the origin, and paint boxes that pass painting to a callback. Image keeps a
 * cached nine-sliced copy of its picture, rebuilt only when the control's size or the slice border
 * changes. Panel creates a real child window, and GroupBox builds on it by installing its own
 * OnPaint handler that draws an etched frame with the caption set into its top edge. The text
 * painters select the control's font and put the previous object back before returning.
 */
#include "platform/forms/Controls.h"

#include <algorithm>
#include <utility>

namespace kv::forms {

// ---------------------------------------------------------------- Label, Image, PaintBox

Label::Label(WinControl& parent, int id) : GraphicControl(parent, id) {}

void Label::Paint(HDC dc)
{
    RECT area{0, 0, Width(), Height()};
    if (!Transparent) {
        // With no colour of its own (CLR_INVALID) the label fills with the parent's effective
        // colour instead.
        const GdiObject brush(::CreateSolidBrush(color_ != CLR_INVALID ? color_ : Parent()->EffectiveColor()));
        ::FillRect(dc, &area, static_cast<HBRUSH>(brush.Get()));
    }
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Enabled() ? Font().color : ::GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ previous = ::SelectObject(dc, FontHandle());
    const UINT format = Alignment | DT_NOPREFIX | DT_EXPANDTABS | (WordWrap ? DT_WORDBREAK : 0);
    // The text is measured at the label's width with DT_CALCRECT, then pushed down by half the
    // spare height: a 40-pixel label with 16 pixels of text starts at 12.
    if (VerticalCenter) {
        RECT text{0, 0, area.right, 0};
        ::DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &text, format | DT_CALCRECT);
        // Clamped at 0 so text taller than the label starts at the top rather than above it.
        area.top = std::max<LONG>(0, (area.bottom - text.bottom) / 2);
    }
    ::DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &area, format);
    ::SelectObject(dc, previous);
}

SIZE Control::MeasureText(const std::wstring& text, UINT format)
{
    // A screen DC serves for measuring, so this works before the control has anything painted.
    const WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), FontHandle());
    RECT area{0, 0, 0, 0};
    ::DrawTextW(screen.Get(), text.c_str(), static_cast<int>(text.size()), &area, format | DT_CALCRECT);
    ::SelectObject(screen.Get(), previous);
    return SIZE{area.right - area.left, area.bottom - area.top};
}

void Label::AdjustSize()
{
    const WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), FontHandle());
    // A width of 0 when not wrapping lets DrawTextW report the text's natural width; when
    // wrapping, the current width is kept and only the height is found.
    RECT area{0, 0, WordWrap ? Width() : 0, 0};
    // Empty text is measured as one space so the label keeps the height of one line.
    const std::wstring measured = text_.empty() ? L" " : text_;
    ::DrawTextW(screen.Get(), measured.c_str(), static_cast<int>(measured.size()), &area,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (WordWrap ? DT_WORDBREAK : 0));
    ::SelectObject(screen.Get(), previous);
    SetBounds(Left(), Top(), WordWrap ? Width() : area.right, area.bottom);
}

void Label::TextChanged()
{
    // Only AutoSize labels follow their text; others keep their bounds.
    if (AutoSize) AdjustSize();
}

Image::Image(WinControl& parent, int id) : GraphicControl(parent, id) {}

void Image::SetPicture(const Bitmap& picture)
{
    // Skips self-assignment when the control's own picture is passed back in.
    if (&picture != &picture_) picture_ = picture;
    // Cached so painting can copy opaque pictures outright instead of blending them.
    pictureOpaque_ = picture_.Opaque();
    // Drops the sliced copy made from the previous picture.
    sliced_ = Bitmap();
    // An empty picture never shrinks the control to zero.
    if (AutoSize && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
    Invalidate();
}

void Image::Paint(HDC dc)
{
    if (picture_.Empty()) return;
    // SliceBorder wins over Stretch, and Stretch over Center; a centred picture is always drawn
    // with blending.
    if (SliceBorder) {
        const Bitmap& sliced = SlicedPicture();
        DrawAtOrigin(dc, sliced, slicedOpaque_);
    } else if (Stretch)
        picture_.DrawStretched(dc, RECT{0, 0, Width(), Height()});
    else if (Center)
        picture_.Draw(dc, (Width() - picture_.Width()) / 2, (Height() - picture_.Height()) / 2);
    else
        DrawAtOrigin(dc, picture_, pictureOpaque_);
}

void Image::DrawAtOrigin(HDC dc, const Bitmap& picture, bool opaque) const
{
    if (opaque)
        picture.Copy(dc, 0, 0);
    else
        picture.Draw(dc, 0, 0);
}

const Bitmap& Image::SlicedPicture()
{
    const RECT& border = *SliceBorder;
    // Rebuilt only when the control's size or the border differs from the ones last sliced for.
    if (sliced_.Width() != Width() || sliced_.Height() != Height() || !::EqualRect(&slicedBorder_, &border)) {
        // Blended over transparent black, each pixel is the sliced picture's
        // own: drawn later it blends exactly as the pieces did.
        Bitmap sliced;
        // A control of zero width or height gets an empty bitmap rather than a zero-sized one.
        if (Width() > 0 && Height() > 0) {
            sliced = Bitmap(Width(), Height());
            const MemoryDC target(nullptr, sliced.Handle());
            picture_.DrawSliced(target.Get(), RECT{0, 0, Width(), Height()}, border);
        }
        sliced_ = std::move(sliced);
        slicedOpaque_ = sliced_.Opaque();
        slicedBorder_ = border;
    }
    return sliced_;
}

PaintBox::PaintBox(WinControl& parent, int id) : GraphicControl(parent, id) {}

void PaintBox::Paint(HDC dc)
{
    // Without an OnPaint callback a PaintBox draws nothing.
    if (OnPaint) OnPaint(dc, RECT{0, 0, Width(), Height()});
}

// ---------------------------------------------------------------- Panel

Panel::Panel(WinControl& parent, int id) : WinControl(&parent, id)
{
    // WS_EX_CONTROLPARENT lets dialog-style tab navigation step into the panel's children.
    CreateOwnWindow(L"TPanel", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT,
                    RECT{0, 0, 0, 0}, parent.Handle());
}

// ---------------------------------------------------------------- Group box

GroupBox::GroupBox(WinControl& parent, int id) : Panel(parent, id)
{
    // Installed in the constructor; assigning OnPaint later would replace the frame drawing.
    OnPaint = [this](HDC dc, const RECT& client) { PaintFrame(dc, client); };
}

void GroupBox::PaintFrame(HDC dc, const RECT& client)
{
    HGDIOBJ previous = ::SelectObject(dc, FontHandle());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    RECT frame = client;
    // Lowered by half a text line so the etched line runs through the caption's middle: with
    // tmHeight 16 the frame starts 8 pixels down.
    frame.top += metrics.tmHeight / 2;
    ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    const std::wstring caption = Text();
    if (!caption.empty()) {
        // The caption starts 8 pixels in and is measured first; the measured box is then widened 4
        // pixels and clamped 6 short of the right edge.
        RECT text{8, 0, client.right - 8, metrics.tmHeight};
        ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        text.right = std::min<LONG>(text.right + 4, client.right - 6);
        // The background is filled 2 pixels wider on the left so the frame line is cleared around
        // the text: measured 8..60 fills 6..64, then the text is drawn from 8.
        text.left -= 2;
        const GdiObject background(::CreateSolidBrush(EffectiveColor()));
        ::FillRect(dc, &text, static_cast<HBRUSH>(background.Get()));
        text.left += 2;
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, Enabled() ? Font().color : ::GetSysColor(COLOR_GRAYTEXT));
        ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                    DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ::SelectObject(dc, previous);
}

} // namespace kv::forms
