#pragma once
// The services the reporter's core (and its report, for what lies above it)
// calls without knowing who provides them: the report itself, the crash
// dialogs, sending, the XML copy, the mail client. Core never includes the
// headers of output or delivery; the reporter's unit start
// (crashreport/startup) fills this table with the real services before the
// reporter starts, so it is complete before the first hook goes in. Unit
// tests fill it with recording stand-ins. An empty slot means "not linked
// in": each caller says what it does then.
#include <windows.h>

#include <string>
#include <vector>

#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"

namespace kv::crashreport {

struct TReporterServices {
    // Turns one captured exception into a report; the result is the handling
    // result. Empty: nothing is reported and the caller's handling goes on.
    ReportProcedure RunExceptionHandling = nullptr;

    // ---- The crash dialogs (the dialog state lives with them)
    // Shows the dialog the pending dialog type names, beeping on the first
    // round. Empty: the dialog counts as not shown.
    void (*ShowExceptionDialog)(bool beep) = nullptr;
    // The steps-to-reproduce request after the dialog rounds. Empty: none.
    void (*ShowReproduceRequestDialog)() = nullptr;
    // The send-progress window: modal on the sender's dialog thread, or
    // modeless on the sending thread itself. Empty: no window, and the sender
    // goes on as if the user had turned the window off.
    void (*ShowSendProgressDialog)(bool modal) = nullptr;

    // ---- Delivery
    // Sends the current report as the options say, once per report.
    // Empty: the report is kept in the log only.
    void (*StartSendReport)() = nullptr;
    // Hands a message with attachments to the user's mail client (the
    // reporter's own failures are mailed so). Empty: false.
    bool (*SendMailByClient)(const std::string& addresses, const std::string& subject, const std::string& body,
                             const std::vector<std::string>& files) = nullptr;

    // ---- The log
    // Writes the XML form of a log copy. Empty: no XML copy.
    void (*SaveXMLLogCopy)(const std::string& logCopyFileName, const std::string& xmlFileName) = nullptr;
    // The log's duplicate check, run after every event (an event handler may
    // change what the report is). Empty: none.
    TEventProcedure EventDuplicateCheck = nullptr;
    // What a web program writes to its client (a CGI program's standard
    // output, handle given; an ISAPI extension's WriteClient, handle nullptr):
    // the last page is kept for the report. Runs inside the WriteFile hook.
    // Empty: nothing is kept.
    void (*WebClientOutput)(HANDLE file, const void* buffer, DWORD count) = nullptr;

    // ---- Core's own services that sit above the units calling them
    // This module's options for a module handle, from the modules list.
    ModuleOptionsLookup ModuleOptions = nullptr;
    // Starts (true) or stops (false) the freeze watchdog as the options in
    // force turn it on or off. Empty: no watchdog.
    void (*FreezeWatchdog)(bool run) = nullptr;
};

// The services in force. The reference stays valid; the slots may be
// replaced (by the reporter's unit start, or a test) only while no report
// runs.
const TReporterServices& ReporterServices() noexcept;
// Replaces every slot; returns what was in force before.
TReporterServices InstallReporterServices(const TReporterServices& services) noexcept;

// A test's stand-ins for one scope; what was in force comes back at its end.
class ScopedReporterServices {
public:
    explicit ScopedReporterServices(const TReporterServices& services) noexcept
        : saved_(InstallReporterServices(services))
    {
    }
    ~ScopedReporterServices() { InstallReporterServices(saved_); }
    ScopedReporterServices(const ScopedReporterServices&) = delete;
    ScopedReporterServices& operator=(const ScopedReporterServices&) = delete;

private:
    TReporterServices saved_;
};

} // namespace kv::crashreport
