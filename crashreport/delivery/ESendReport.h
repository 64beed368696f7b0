#pragma once
// The send procedure: after a report is built and saved, the files that
// travel with it are written and packed into one zip, the report goes out by
// e-mail and then over the web as the options in force say (read afresh at
// every step: an event handler that changes them acts at the next read), the
// host program may veto or retry each channel through the reporter's events,
// the send-progress window is driven, the user is told the outcome, and a
// report that could not be sent is kept as an unsent zip beside the log.
#include <string>
#include <vector>

#include "platform/StringList.h"

namespace kv::crashreport {

// Once per report, from the handling procedure. With sndSendInSeparatedThread
// (and the report not running on the raising thread itself) the report goes
// out on a TSendThread, which holds the reporter's main lock for the whole
// send so that the next report waits for it; the caller does not wait.
// Otherwise the report is sent here.
void StartSendReport();
// Waits until no send thread runs (false when `timeoutMs` passed first).
bool WaitForSendThreads(unsigned timeoutMs);

// The whole send; true when every channel that was asked for sent.
bool SendReport();

// The channel frames: the action event before (4 e-mail, 6 web; a handler
// that clears the flag skips the channel), the channel, the error event
// after a failure (5, 7; a handler that sets its flag retries), the action
// event after (5, 7).
bool SendReportByEMail();
bool SendReportByWeb();

// Collects the files to send (with the AttachedFilesRequest event), keeps
// those that exist and packs them into the zip, which then stands for them
// all. False when the zip could not be written.
bool PrepareFilesToSend(bool forEMail);
// Opens the send-progress window (on a thread of its own, or modeless here
// when the report runs inline) and waits, at most about five seconds, until
// it is up. Without the window the raising thread is told that no dialog
// will paint.
void StartSendProgressDialog(bool modal);

// The files the channels send: the zip, once PrepareFilesToSend ran.
std::vector<std::string>& FilesToSend();
// name=value lines the web channels add to their forms.
AnsiStringList& CustomWebFields();

// Keeps the 10 last unsent-report zips (by name) of the folder.
void DeleteOldUnsentReports(const std::string& folder);
// Where a zip that could not be sent is kept: the log file's folder, the
// zip's decorated name, and never the name of an earlier unsent copy.
std::string UnsentReportFileName(const std::string& folder);

} // namespace kv::crashreport
