#pragma once
// Every write the sender makes to the send-progress window: its line (item
// 100) and its bar (item 101). The window belongs to the crash dialogs; the
// sender only sends it messages, from any thread. Each write does nothing
// while no window is up.
#include <cstdint>
#include <string>

#include "crashreport/delivery/ESendTypes.h"

namespace kv::crashreport {

// The window's private message that ends it.
constexpr unsigned WM_CLOSE_SEND_PROGRESS = 0x0400 + 1234;

// When the report runs on the raising thread, the window lives on that thread
// too: its waiting messages are served here (WM_QUIT is dropped, not served).
void PumpSendMessages() noexcept;

void SetSendProgressText(const std::string& text);
// "<send message> <attempt>/<attempts>: " and the text.
void SetSendProgressAttemptText(const std::string& text);
// Moves the bar forward to the position; it never moves back through here.
void SetSendProgressBar(int position);
void AdvanceSendProgressBar(int delta);
void CloseSendProgressDialog();

// Progress of an upload: kind 0 connecting, 1 connected, 2 sending (sent of total).
void UpdateSendProgress(std::uint8_t kind, std::uint32_t total, std::uint32_t sent);
// Progress of an SMTP message's bytes.
void UpdateSendProgressBytes(std::uint64_t bytesSent, std::uint64_t totalBytes);
// The line and the bar for a state of a web dialogue; percent counts within ssSending.
void ShowSendState(TSendState state, int percent);

} // namespace kv::crashreport
