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
#include <httpext.h>

#include <string>
#include <type_traits>
#include <vector>

#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/debuginfo/EDebugTypes.h"

namespace kv::crashreport {

// What is known of a live thread for its caption in a report or a dialog.
struct TThreadCaptionFacts {
    std::string Priority = "??";
    std::string ClassName;
    bool MainThread = false;
};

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
    // modeless on the sending thread itself when the report runs there. The
    // flag: the report is sent on the handling thread (not a send thread of
    // its own): the window is centred and kept in front, else it sits in the
    // work area's corner. Empty: no window, and the sender goes on as if the
    // user had turned the window off.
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

    // ---- The report text
    // An exception object's message as its report shows it (the last
    // reported message is kept so, and the last-chance filter compares its
    // exception's with it). Empty: the object's own message.
    std::string (*ExceptionMessageText)(const void* exceptionObject) = nullptr;
    // The assembler listing around an address, each line followed by CR LF,
    // empty when nothing can be read there; sets the heading it wants.
    // Empty: the report has the bare assembler heading.
    std::string (*AssemblerSection)(const void* address, std::string& heading) = nullptr;
    // What the debug data says of a code address (module, unit, class,
    // procedure, line), for the listing's notes and targets. Empty: the
    // listing shows bare addresses.
    void (*DescribeCodeAddress)(const void* address, TOspreyDebugInfo& info) = nullptr;
    // What is known of a live thread (priority, class, main-thread marker)
    // for the captions of its call stack. Empty: every thread is unknown
    // ("Priority=??", no class, no marker).
    TThreadCaptionFacts (*ThreadCaptionFacts)(std::uint32_t threadId) = nullptr;
    // The extension control block of the request an ISAPI module is serving,
    // as the capture hooks kept it. Empty: none.
    EXTENSION_CONTROL_BLOCK* (*ServerECB)() = nullptr;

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

// Replaces one slot (e.g. &TReporterServices::RunExceptionHandling), the
// others kept; returns what it held.
template <class Slot>
Slot ReplaceReporterService(Slot TReporterServices::*slot, std::type_identity_t<Slot> value) noexcept
{
    TReporterServices services = ReporterServices();
    const Slot previous = services.*slot;
    services.*slot = value;
    InstallReporterServices(services);
    return previous;
}

// A test's stand-in in one slot for one scope.
template <class Slot>
class ScopedReporterService {
public:
    ScopedReporterService(Slot TReporterServices::*slot, std::type_identity_t<Slot> value) noexcept
        : slot_(slot), saved_(ReplaceReporterService(slot, value))
    {
    }
    ~ScopedReporterService() { ReplaceReporterService(slot_, saved_); }
    ScopedReporterService(const ScopedReporterService&) = delete;
    ScopedReporterService& operator=(const ScopedReporterService&) = delete;

private:
    Slot TReporterServices::*slot_;
    Slot saved_;
};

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
