#include "crashreport/output/ETemplateDialog.h"

#include "crashreport/core/EErrors.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/output/EDialogServices.h"
#include "platform/Exceptions.h"

namespace kv::crashreport {
namespace {

// The dialogs are the reporter's own: what fails in them is its own failure,
// and their guard is its own (a look at the handler chain while a dialog
// serves the thread must not count it as the program's).
void ReportDialogFailure(const std::exception_ptr& error) noexcept { ReportOwnFailure(error, "GUI"); }

// Input of the user: every crash dialog and page starts the auto-close count anew.
bool IsUserInput(UINT message)
{
    switch (message) {
    case WM_NOTIFY:
    case WM_COMMAND:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
    case WM_NCMBUTTONDBLCLK:
        return true;
    default:
        return false;
    }
}

} // namespace

TTemplateDialog::~TTemplateDialog()
{
    // A modeless dialog still standing: its procedure must not reach this
    // half-destroyed object any more.
    if (window_ != nullptr && ::IsWindow(window_)) {
        ::SetWindowLongPtrA(window_, DWLP_USER, 0);
        if (!modal_) ::DestroyWindow(window_);
    }
}

INT_PTR TTemplateDialog::ShowModal(const char* templateName)
{
    modal_ = true;
    return ::DialogBoxParamA(ReporterModule(), templateName, nullptr, &TTemplateDialog::DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

HWND TTemplateDialog::CreateModeless(const char* templateName, HWND parent)
{
    modal_ = false;
    return ::CreateDialogParamA(ReporterModule(), templateName, parent, &TTemplateDialog::DialogProc,
                                reinterpret_cast<LPARAM>(this));
}

void TTemplateDialog::DestroyModeless()
{
    if (!modal_ && window_ != nullptr) ::DestroyWindow(window_);
}

void TTemplateDialog::End(INT_PTR result)
{
    if (window_ == nullptr) return;
    if (modal_) ::EndDialog(window_, result);
    else ::DestroyWindow(window_);
}

INT_PTR TTemplateDialog::SetMessageResult(LRESULT result) const
{
    ::SetWindowLongPtrA(window_, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR TTemplateDialog::PaintCaptionMessage(UINT message, WPARAM wParam, const std::string& caption, HGDIOBJ font,
                                             const TCaptionPaint& extra) const
{
    if (!PaintCrashCaption(message, wParam, caption, window_, static_cast<HFONT>(font), extra)) return FALSE;
    // Activation goes on; a painted frame needs nothing more.
    return SetMessageResult(message == WM_NCACTIVATE ? TRUE : 0);
}

std::string TTemplateDialog::ItemText(int id) const { return DialogItemText(window_, id); }

void TTemplateDialog::SetItemText(int id, const std::string& text) const { ::SetDlgItemTextA(window_, id, text.c_str()); }

void TTemplateDialog::SetItemFont(int id, HGDIOBJ font) const
{
    ::SendDlgItemMessageA(window_, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void TTemplateDialog::ShowItem(int id, bool shown) const { ::ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE); }

void TTemplateDialog::PlaceItem(int id, int x, int y, int width, int height) const
{
    ::MoveWindow(Item(id), x, y, width, height, TRUE);
}

INT_PTR TTemplateDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsUserInput(message)) RestartAutoCloseCount();
    return HandleMessage(message, wParam, lParam);
}

INT_PTR CALLBACK TTemplateDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TTemplateDialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<TTemplateDialog*>(lParam);
        dialog->window_ = window;
        ::SetWindowLongPtrA(window, DWLP_USER, lParam);
    } else {
        dialog = reinterpret_cast<TTemplateDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
    }
    if (dialog == nullptr) return FALSE;
    INT_PTR result = FALSE;
    struct Call {
        TTemplateDialog* dialog;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        INT_PTR* result;
    } call{dialog, message, wParam, lParam, &result};
    kv::detail::RunGuarded(
        [](void* context) {
            auto* c = static_cast<Call*>(context);
            *c->result = c->dialog->Dispatch(c->message, c->wParam, c->lParam);
        },
        &call, &ReportDialogFailure, &kv_seh_guard_reporter);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, DWLP_USER, 0);
        dialog->window_ = nullptr;
        dialog->OnFinalMessage();
    }
    return result;
}

} // namespace kv::crashreport
