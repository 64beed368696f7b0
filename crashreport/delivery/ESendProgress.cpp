#include "crashreport/delivery/ESendProgress.h"

#include <windows.h>
#include <commctrl.h>

#include <cmath>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/output/EDialogState.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

constexpr int ProgressTextItem = 100;
constexpr int ProgressBarItem = 101;

HWND ProgressWindow() noexcept { return SendProgress().SendProgressWindow.load(); }

// A write to the window, with the window's own thread served before and after
// (it is this thread when the report runs inline).
template <class Write>
void WriteToWindow(Write write)
{
    const HWND window = ProgressWindow();
    if (window == nullptr) return;
    PumpSendMessages();
    write(window);
    PumpSendMessages();
}

void SetBar(HWND window, int position)
{
    ::SendDlgItemMessageA(window, ProgressBarItem, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Half-way values go to the even neighbour, as the bar's positions always have.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

struct SendStateRow {
    TMessageType Text;
    enum { Restart, Advance, Sending, Full } Bar;
};

// Indexed by TSendState.
constexpr SendStateRow SendStateTable[] = {
    {mtSendDialog_Connecting, SendStateRow::Restart},    {mtSendDialog_Connected, SendStateRow::Advance},
    {mtSendDialog_Login, SendStateRow::Advance},         {mtSendDialog_SelectProject, SendStateRow::Advance},
    {mtSendDialog_Searching, SendStateRow::Advance},     {mtSendDialog_Modifying, SendStateRow::Advance},
    {mtSendDialog_Sending, SendStateRow::Sending},       {mtSendDialog_Sent, SendStateRow::Full},
    {mtSendDialog_Disconnecting, SendStateRow::Full},    {mtSendDialog_Disconnected, SendStateRow::Full},
};

} // namespace

void PumpSendMessages() noexcept
{
    if (!ReportInline()) return;
    // A quit asked for meanwhile must not end the pump while the report is
    // sent, nor be lost: it is asked for again once the queue is served, so
    // the program's own loop still ends when the report is through.
    bool quitAsked = false;
    WPARAM exitCode = 0;
    try {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitAsked = true;
                exitCode = message.wParam;
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
    } catch (...) {
        // The window's own failure must not end the send.
    }
    if (quitAsked) ::PostQuitMessage(static_cast<int>(exitCode));
}

void SetSendProgressText(const std::string& text)
{
    WriteToWindow([&](HWND window) { ::SetDlgItemTextA(window, ProgressTextItem, text.c_str()); });
}

void SetSendProgressAttemptText(const std::string& text)
{
    const TSendProgress& progress = SendProgress();
    SetSendProgressText(
        Format("%s %d/%d: ", {CurrentText(mtSendDialog_Message), progress.Attempt, progress.AttemptCount}) + text);
}

void SetSendProgressBar(int position)
{
    WriteToWindow([&](HWND window) {
        TSendProgress& progress = SendProgress();
        if (position < progress.BarPosition) return;
        progress.BarPosition = position;
        SetBar(window, position);
    });
}

void AdvanceSendProgressBar(int delta)
{
    WriteToWindow([&](HWND window) {
        TSendProgress& progress = SendProgress();
        progress.BarPosition += delta;
        SetBar(window, progress.BarPosition);
    });
}

void CloseSendProgressDialog()
{
    WriteToWindow([](HWND window) { ::SendMessageA(window, WM_CLOSE_SEND_PROGRESS, 0, 0); });
}

void UpdateSendProgress(std::uint8_t kind, std::uint32_t total, std::uint32_t sent)
{
    switch (kind) {
    case 0:
        SetSendProgressBar(0);
        SetSendProgressText(CurrentText(mtSendDialog_Connecting));
        break;
    case 1:
        SetSendProgressText(CurrentText(mtSendDialog_Connected));
        break;
    case 2:
        SetSendProgressText(CurrentText(mtSendDialog_Sending));
        if (total != 0) SetSendProgressBar(RoundHalfEven(static_cast<double>(sent) / total * 100));
        break;
    default:
        break;
    }
}

void UpdateSendProgressBytes(std::uint64_t bytesSent, std::uint64_t totalBytes)
{
    // 64-bit: a 21 MB attachment times 100 no longer fits 32 bits.
    if (totalBytes != 0) SetSendProgressBar(static_cast<int>(bytesSent * 100 / totalBytes));
}

void ShowSendState(TSendState state, int percent)
{
    if (static_cast<std::size_t>(state) >= std::size(SendStateTable)) return;
    const SendStateRow& row = SendStateTable[state];
    SetSendProgressText(CurrentText(row.Text));
    switch (row.Bar) {
    case SendStateRow::Restart:
        if (ProgressWindow() != nullptr) SendProgress().BarPosition = 0;
        SetSendProgressBar(5);
        break;
    case SendStateRow::Advance:
        AdvanceSendProgressBar(5);
        break;
    case SendStateRow::Sending:
        SetSendProgressBar(RoundHalfEven(percent / 100.0 * 65 + 35));
        break;
    case SendStateRow::Full:
        SetSendProgressBar(100);
        break;
    }
}

} // namespace kv::crashreport
