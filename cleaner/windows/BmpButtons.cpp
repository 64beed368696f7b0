/*
 * Switches a picture button between four bitmaps as the mouse enters, leaves, presses and
 * releases, and as the button is enabled or disabled. The bitmaps come from a single strip, loaded
 * from a file or from a PNG resource named by the layout, and are cut into four equal frames.
 * FEnterNow records whether the mouse is over the button, so the pressed frame is shown only for a
 * press made there.
 */
#include "cleaner/windows/BmpButtons.h"

#include <windows.h>

namespace kv {

TBmpButton::TBmpButton(forms::WinControl& parent, int id) : forms::ImageButton(parent, id, L"TBmpButton")
{
    SetCursor(IDC_HAND);
}

void TBmpButton::Assign(forms::Bitmap& target, const forms::Bitmap& source)
{
    // Skips assigning a bitmap to itself, as when a getter's own image is passed back in.
    if (&target != &source) target = source;
}

void TBmpButton::SetEnterImage(const forms::Bitmap& picture) { Assign(FEnterImage, picture); }
void TBmpButton::SetLeaveImage(const forms::Bitmap& picture) { Assign(FLeaveImage, picture); }
void TBmpButton::SetDownImage(const forms::Bitmap& picture) { Assign(FDownImage, picture); }
void TBmpButton::SetDisabledImage(const forms::Bitmap& picture) { Assign(FDisabledImage, picture); }

void TBmpButton::LoadStrip(const forms::Bitmap& strip)
{
    // Integer division: a 130-pixel strip gives 32-pixel frames, and the last 2 columns are
    // dropped.
    const int frame = strip.Width() / 4;
    SetLeaveImage(strip.Crop(0, 0, frame, strip.Height()));
    SetEnterImage(strip.Crop(frame, 0, frame, strip.Height()));
    SetDownImage(strip.Crop(2 * frame, 0, frame, strip.Height()));
    SetDisabledImage(strip.Crop(3 * frame, 0, frame, strip.Height()));
    // A new strip shows at once, in the frame that matches the current enabled state.
    SetPicture(Enabled() ? FLeaveImage : FDisabledImage);
}

void TBmpButton::SetBitmapFileName(const std::wstring& fileName)
{
    const DWORD attributes = ::GetFileAttributesW(fileName.c_str());
    // A missing path or a folder leaves the current pictures and the stored file name unchanged.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    FBitmapFileName = fileName;
    LoadStrip(forms::Bitmap::FromFile(fileName));
}

void TBmpButton::ApplyLayout(const forms::ControlSpec& spec)
{
    if (spec.picture) LoadStrip(forms::Bitmap::FromPngResource(spec.picture));
}

void TBmpButton::MouseEnter()
{
    forms::ImageButton::MouseEnter(); // fires OnMouseEnter
    if (Enabled()) SetPicture(FEnterImage);
    FEnterNow = true;
}

void TBmpButton::MouseLeave()
{
    forms::ImageButton::MouseLeave();
    if (OnMouseExit) OnMouseExit();
    SetPicture(Enabled() ? FLeaveImage : FDisabledImage);
    FEnterNow = false;
}

void TBmpButton::MouseDown(forms::MouseButton button, UINT keys, int x, int y)
{
    if (button == forms::MouseButton::Left && FEnterNow) SetPicture(FDownImage);
    forms::ImageButton::MouseDown(button, keys, x, y);
}

void TBmpButton::MouseUp(forms::MouseButton button, UINT keys, int x, int y)
{
    // Release goes back to the hover frame rather than the normal one, because the mouse is still
    // over the button.
    if (button == forms::MouseButton::Left && FEnterNow && Enabled()) SetPicture(FEnterImage);
    forms::ImageButton::MouseUp(button, keys, x, y);
}

void TBmpButton::EnabledChanged() { SetPicture(Enabled() ? FLeaveImage : FDisabledImage); }

} // namespace kv
