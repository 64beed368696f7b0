#pragma once
// TCaptionButton: a picture button that writes its caption over its picture,
// so the captions follow the chosen language while the pictures stay the same.
#include <windows.h>

#include <string>

#include "cleaner/windows/BmpButtons.h"

namespace kv {

class TCaptionButton : public TBmpButton {
public:
    TCaptionButton(forms::WinControl& parent, int id);

    // Where the caption starts; the picture's glyph sits to its left.
    int CaptionLeft = 40;
    // The width that shows the whole caption (never below the picture's).
    int FittingWidth();
    // The width that shows the whole caption, the picture narrowed to it.
    int CaptionWidth();
    // The same for another caption the button may show.
    int FittingWidthFor(const std::wstring& caption);
    // The current page's button: drawn marked, whatever its enabled state.
    bool Selected() const noexcept { return selected_; }
    void SetSelected(bool selected);

    void Paint(HDC dc) override;

    // Alt with this letter presses the button (0: none). The caption stays as
    // the language gives it; the letter is underlined in it while the
    // keyboard is in use, and the window's text carries the "&" by which the
    // dialog manager finds the button. A caption with a "&" of its own keeps
    // its own letter.
    void SetAccessKey(wchar_t letter);
    std::wstring Text() const override { return text_; }
    void SetText(const std::wstring& text) override;

private:
    // The caption with its access letter marked by "&".
    std::wstring MarkedCaption() const;
    // The button's width that shows `shown` whole beside the glyph.
    int CaptionWidthOf(const std::wstring& shown);

    bool selected_ = false;
    wchar_t accessKey_ = 0;
};

} // namespace kv
