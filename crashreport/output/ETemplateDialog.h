#pragma once
// The base of the reporter's five dialogs and the detailed dialog's pages: a
// dialog made from a template of the reporter's own module with the 8-bit
// calls, whose messages go through a message map to the handlers of one
// object. Every handler runs under the structured-exception guard; whatever
// fails in it is the reporter's own failure, never the application's (whose
// handler slot is the reporter itself).
#include <windows.h>

#include <span>
#include <string>

#include "crashreport/output/EDialogServices.h"

namespace kv::crashreport {

class TTemplateDialog {
public:
    virtual ~TTemplateDialog();
    TTemplateDialog(const TTemplateDialog&) = delete;
    TTemplateDialog& operator=(const TTemplateDialog&) = delete;

    // Runs the dialog until it ends; its result, or -1 when it could not be made.
    INT_PTR ShowModal(const char* templateName);
    // Makes the dialog (a child of `parent`, or a window of its own) and
    // returns it at once; nullptr when it could not be made.
    HWND CreateModeless(const char* templateName, HWND parent);

    // Destroys a modeless dialog while its object still stands, so that its
    // WM_DESTROY handler runs (the destructor cannot reach it any more).
    void DestroyModeless();

    HWND Handle() const noexcept { return window_; }
    HWND Item(int id) const noexcept { return ::GetDlgItem(window_, id); }
    bool IsModal() const noexcept { return modal_; }

protected:
    TTemplateDialog() = default;

    // The object's message map; FALSE lets the dialog manager act as it would.
    virtual INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // After the last message (WM_NCDESTROY): the window is gone.
    virtual void OnFinalMessage() {}

    // Ends a modal dialog; destroys a modeless one (EndDialog would only hide it).
    void End(INT_PTR result);
    // The result of a message whose answer is no dialog-box return value
    // (WM_NOTIFY, WM_NCACTIVATE, WM_SETCURSOR): returns TRUE for the procedure.
    INT_PTR SetMessageResult(LRESULT result) const;

    // WM_NCPAINT and WM_NCACTIVATE in the reporter's own look: the painted
    // caption, the default painting left out; FALSE without that look.
    INT_PTR PaintCaptionMessage(UINT message, WPARAM wParam, const std::string& caption, HGDIOBJ font,
                                const TCaptionPaint& extra = {}) const;

    std::string ItemText(int id) const;
    void SetItemText(int id, const std::string& text) const;
    void SetItemFont(int id, HGDIOBJ font) const;
    void ShowItem(int id, bool shown) const;
    void PlaceItem(int id, int x, int y, int width, int height) const;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    bool modal_ = false;
};

// A dialog whose message map is a table of its own handlers:
//   static std::span<const MessageEntry> MessageMap();
template <class Dialog>
class TDialogImpl : public TTemplateDialog {
protected:
    using Handler = INT_PTR (Dialog::*)(WPARAM wParam, LPARAM lParam);
    struct MessageEntry {
        UINT Message;
        Handler Handle;
    };

    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        for (const MessageEntry& entry : Dialog::MessageMap())
            if (entry.Message == message) return (static_cast<Dialog*>(this)->*entry.Handle)(wParam, lParam);
        return FALSE;
    }
};

} // namespace kv::crashreport
