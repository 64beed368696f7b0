/*
 * Delivers the reporter's events to handlers. Each Fire function first calls the matching export
 * of the module the exception came from, when that is another module with a matching reporter
 * version. It then calls the local handlers from last to first and the global procedure, all
 * working on one shared event state that they change in place. RunOnExceptionThread passes an
 * event procedure to the thread waiting for the report through a single pending slot, and
 * WaitForReportThread runs it there. The Export bodies serve calls from another module: the record
 * passed in replaces the current one for the call, and LeaveForeignEvent restores the previous
 * one.
 */
#include "crashreport/core/EEvents.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/capture/ECapture.h"
#include "platform/Exceptions.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

constexpr DWORD kHandOverPollMs = 10;
constexpr std::size_t kPasswordBufferSize = 256;
constexpr std::int32_t kPasswordMaxLength = 255;

// The data of one event: the record the handlers see, the record to restore after a foreign event,
// and the values the handlers read and change.
struct EventState {
    TOspreyExceptionRecord current;
    // Holds the record that current had when EnterForeignEvent ran; LeaveForeignEvent copies it
    // back.
    TOspreyExceptionRecord saved;
    bool handled = false;
    std::string password;
    AnsiStringList customDataFields;
    AnsiStringList attachedFiles;
    AnsiStringList customWebFields;
    bool closeDialog = false;
    // The exception object made here for a foreign record, alive until Leave.
    std::exception_ptr madeObject;
};

// Never destroyed: the leak report runs after every other static destructor.
EventState& State()
{
    static Immortal<EventState> state;
    return *state;
}

std::unique_ptr<TOspreyLogList>& Handlers()
{
    static Immortal<std::unique_ptr<TOspreyLogList>> handlers;
    return *handlers;
}
std::atomic<ReporterDataVersionReader> g_versionReader{nullptr};
std::atomic<HMODULE> g_passwordModule{nullptr};
// Holds the handed-over procedure, PendingMarker while a procedure runs, or null when the slot is
// free.
std::atomic<TEventProcedure> g_pending{nullptr};
// While this is set, RunOnExceptionThread runs nothing.
std::atomic<bool> g_eventsDisabled{false};
// The thread waiting for the report (0: none): events are handed to it.
std::atomic<DWORD> g_waitingThread{0};

HMODULE ModuleAt(const void* address)
{
    HMODULE module = nullptr;
    // Returns null for a null address or one outside any module. The reference count is left
    // unchanged, so nothing needs to be freed.
    if (!address ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

// Local dispatch: the handlers from the last to the first, then the global
// procedure.
template <class Member, class Procedure, class... Arguments>
void Dispatch(Member member, Procedure procedure, TOspreyExceptionRecord* record, Arguments&... arguments)
{
    // Arguments are passed by reference, so each handler sees what the previous one changed. With
    // three handlers the order is 2, 1, 0, and then the procedure.
    if (TOspreyLogList* handlers = Handlers().get()) {
        for (int i = handlers->Count() - 1; i >= 0; --i) {
            // Handlers whose member is empty are skipped.
            const auto& callable = (*handlers)[i]->*member;
            if (callable) callable(record, arguments...);
        }
    }
    if (procedure) procedure(record, arguments...);
}

template <class Export>
Export FindExport(const char* name)
{
    // A null module means the module that holds the current exception's address.
    return reinterpret_cast<Export>(FindEventExportInExceptionModule(nullptr, name));
}

// The other module's notify export with a byte flag in and out.
void CallModuleNotify(const char* name, bool& flag)
{
    if (const auto call = FindExport<TNotifyEventExport>(name)) {
        // The flag crosses as a byte, 1 or 0. Without the export, it is left as it was.
        std::uint8_t value = flag ? 1 : 0;
        call(&CurrentExceptionRecord(), &value);
        flag = value != 0;
    }
}

void CallModuleList(const char* name, const AnsiStringList& list)
{
    if (const auto call = FindExport<TListEventExport>(name)) call(&CurrentExceptionRecord(), &list);
}

// Action and error events: the other module gets its own copy of the record.
void CallModuleCodeEvent(const char* name, const TOspreyExceptionRecord& record, std::int32_t code, void* data)
{
    // The copy is taken before the lookup, so whatever the other module writes to its record never
    // reaches the caller's record.
    TOspreyExceptionRecord copy = record;
    if (const auto call = FindExport<TCodeEventExport>(name)) call(&copy, code, data);
}

// A length-prefixed text of at most `maxLength` characters.
void PutShortText(std::uint8_t* buffer, const std::string& text, std::int32_t maxLength)
{
    // A maxLength below 0 counts as 0 and one above 255 counts as 255. A 300-character text with
    // 255 gives a length byte of 255 plus 255 characters, 256 bytes, the size of the local buffer.
    // The buffer must hold the length plus one byte.
    const std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(
                                                                       std::clamp(maxLength, 0, kPasswordMaxLength)));
    buffer[0] = static_cast<std::uint8_t>(length);
    std::memcpy(buffer + 1, text.data(), length);
}

// The first byte is the length, and exactly that many bytes after it are read.
std::string ShortText(const std::uint8_t* buffer) { return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]); }

// The object behind a made exception: the one its handlers would catch.
const void* ObjectOf(const std::exception_ptr& made)
{
    try {
        std::rethrow_exception(made);
    } catch (const std::exception& object) {
        return &object;
    } catch (...) {
        return nullptr;
    }
}

bool ClassBelongsToThisModule(const void* object)
{
    const std::type_info* classRef = ClassOf(object);
    // Decided by where the class's type information lies, so an object whose class lives in
    // another module does not count.
    return classRef && ModuleAt(classRef) == OwnModuleHandle();
}

void RunDiscardingFailures(TEventProcedure procedure) noexcept
{
    try {
        procedure();
    } catch (...) {
        // A handler's failure does not stop the report.
    }
}

// What the shared copy of the report's options holds before an event: the
// options are read back only when another module's handlers changed them.
// Read back unasked, a library's report would lose what was changed in it
// alone (the address typed in the dialog): its copy is the library's own,
// which this module never writes.
std::string OptionsCopyBeforeEvent()
{
    const TOspreyModuleOptions* options = CurrentExceptionRecord().CurrentModuleOptions;
    return options ? SharedOptionsBytes(options->ModuleHandle()) : std::string();
}

void BringOptionsUpToDate(const std::string& copyBefore)
{
    // The duplicate check runs first when the services provide one.
    if (const TEventProcedure check = ReporterServices().EventDuplicateCheck) check();
    TOspreyModuleOptions* options = CurrentExceptionRecord().CurrentModuleOptions;
    // The options are reloaded only when the shared copy differs from the one taken before the
    // event.
    if (options && SharedOptionsBytes(options->ModuleHandle()) != copyBefore) LoadSharedOptions(*options);
}

// Hands `procedure` to the waiting thread and polls until it ran. When the
// waiting thread stops waiting first, the procedure comes back: false.
bool HandOver(TEventProcedure procedure, DWORD waitingThread)
{
    TEventProcedure idle = nullptr;
    // The slot is taken only when it is free. If another procedure is pending, the result is false
    // and the caller runs the procedure itself.
    if (!g_pending.compare_exchange_strong(idle, procedure)) return false;
    while (g_pending.load() != nullptr) {
        // When the waiting thread has changed, the procedure is withdrawn only if it is still in
        // the slot. If the waiting thread has already swapped in the marker, polling continues
        // until that thread clears the slot.
        if (g_waitingThread.load() != waitingThread) {
            TEventProcedure expected = procedure;
            if (g_pending.compare_exchange_strong(expected, nullptr)) return false;
        }
        ::Sleep(kHandOverPollMs);
    }
    return true;
}

template <class Body>
void RunForeign(const TOspreyExceptionRecord* record, Body&& body) noexcept
{
    try {
        // A ForeignEvent scope built from the record stays alive while the body runs.
        ForeignEvent scope(record);
        body();
    } catch (...) {
        // What this module's handlers raise never unwinds into the calling module.
    }
}

void CopyIntoList(AnsiStringList& target, const AnsiStringList* source)
{
    // A null source leaves the list empty.
    target.Clear();
    if (source)
        for (const std::string& item : *source) target.Add(item);
}

} // namespace

// Each accessor returns a reference into the one shared state, so changes made through it are what
// the dispatch and the exports read.
TOspreyExceptionRecord& CurrentExceptionRecord() { return State().current; }
TOspreyExceptionRecord& SavedExceptionRecord() { return State().saved; }

bool& EventHandled() { return State().handled; }
std::string& EventPassword() { return State().password; }
AnsiStringList& CustomDataFields() { return State().customDataFields; }
AnsiStringList& AttachedFilesList() { return State().attachedFiles; }
AnsiStringList& CustomWebFieldsList() { return State().customWebFields; }
bool& CustomButtonCloseDialog() { return State().closeDialog; }

void TOspreyLogList::Remove(TOspreyLogHandler* handler)
{
    // Removes every occurrence of the handler; a handler that is not in the list changes nothing.
    items_.erase(std::remove(items_.begin(), items_.end(), handler), items_.end());
}

TOspreyLogList* OspreyLogList() noexcept { return Handlers().get(); }
void CreateOspreyLogList()
{
    // Creates the list only once; later calls keep the list and its handlers.
    if (!Handlers()) Handlers() = std::make_unique<TOspreyLogList>();
}
void FreeOspreyLogList() { Handlers().reset(); }

// ---- Firing

FARPROC FindEventExportInExceptionModule(HMODULE module, const char* exportName)
{
    // Returns no export when the module is unknown, is this module, has no version reader set, or
    // has a different version. This way, events never loop back into this module.
    if (!module) module = ModuleAt(CurrentExceptionRecord().ExceptionAddress);
    const ReporterDataVersionReader readVersion = g_versionReader.load();
    if (!module || module == OwnModuleHandle() || !readVersion || !ReporterVersionMatches(readVersion(module)))
        return nullptr;
    return ::GetProcAddress(module, exportName);
}

void SetReporterDataVersionReader(ReporterDataVersionReader reader) noexcept { g_versionReader.store(reader); }

void DispatchExceptionNotify()
{
    Dispatch(&TOspreyLogHandler::OnExceptionNotify, ExceptionNotifyProc, &CurrentExceptionRecord(), EventHandled());
}

void DispatchHandledExceptionNotify()
{
    Dispatch(&TOspreyLogHandler::OnHandledExceptionNotify, HandledExceptionNotifyProc, &CurrentExceptionRecord(),
             EventHandled());
}

void DispatchCustomDataRequest()
{
    Dispatch(&TOspreyLogHandler::OnCustomDataRequest, CustomDataRequestProc, &CurrentExceptionRecord(),
             CustomDataFields());
}

void DispatchAttachedFilesRequest()
{
    Dispatch(&TOspreyLogHandler::OnAttachedFilesRequest, AttachedFilesRequestProc, &CurrentExceptionRecord(),
             AttachedFilesList());
}

void DispatchCustomWebFieldsRequest()
{
    Dispatch(&TOspreyLogHandler::OnCustomWebFieldsRequest, CustomWebFieldsRequestProc, &CurrentExceptionRecord(),
             CustomWebFieldsList());
}

void DispatchCustomButtonClick()
{
    Dispatch(&TOspreyLogHandler::OnCustomButtonClick, CustomButtonClickProc, &CurrentExceptionRecord(),
             CustomButtonCloseDialog());
}

void DispatchPasswordRequest()
{
    Dispatch(&TOspreyLogHandler::OnPasswordRequest, PasswordRequestProc, &CurrentExceptionRecord(), EventPassword());
}

void FireExceptionNotify()
{
    // The other module's handlers run first, so the local handlers see the flag it left.
    CallModuleNotify("OspreyLog_ExceptionNotifyEvent", EventHandled());
    DispatchExceptionNotify();
}

void FireHandledExceptionNotify()
{
    CallModuleNotify("OspreyLog_HandledExceptionNotifyEvent", EventHandled());
    DispatchHandledExceptionNotify();
}

void FireCustomDataRequest()
{
    CallModuleList("OspreyLog_CustomDataRequestEventEx", CustomDataFields());
    DispatchCustomDataRequest();
}

void FireAttachedFilesRequest()
{
    CallModuleList("OspreyLog_AttachedFilesRequestEvent", AttachedFilesList());
    DispatchAttachedFilesRequest();
}

void FireCustomWebFieldsRequest()
{
    CallModuleList("OspreyLog_CustomWebFieldsRequestEvent", CustomWebFieldsList());
    DispatchCustomWebFieldsRequest();
}

void FireCustomButtonClick()
{
    CallModuleNotify("OspreyLog_CustomButtonClickEvent", CustomButtonCloseDialog());
    DispatchCustomButtonClick();
}

void CallModuleExceptionActionNotify(const TOspreyExceptionRecord& record, std::int32_t action, void* data)
{
    CallModuleCodeEvent("OspreyLog_ExceptionActionNotifyEvent", record, action, data);
}

void CallExceptionActionNotifyHandlers(const TOspreyExceptionRecord& record, std::int32_t action, void* data)
{
    TOspreyExceptionRecord copy = record;
    Dispatch(&TOspreyLogHandler::OnExceptionActionNotify, ExceptionActionNotifyProc, &copy, action, data);
}

void CallModuleExceptionErrorNotify(const TOspreyExceptionRecord& record, std::int32_t errorCode, void* data)
{
    CallModuleCodeEvent("OspreyLog_ExceptionErrorNotifyEvent", record, errorCode, data);
}

void CallExceptionErrorNotifyHandlers(const TOspreyExceptionRecord& record, std::int32_t errorCode, void* data)
{
    TOspreyExceptionRecord copy = record;
    Dispatch(&TOspreyLogHandler::OnExceptionErrorNotify, ExceptionErrorNotifyProc, &copy, errorCode, data);
}

void SetPasswordRequestModule(HMODULE module) noexcept { g_passwordModule.store(module); }

void FirePasswordRequest()
{
    // Nothing happens until a password module has been set.
    const HMODULE module = g_passwordModule.load();
    if (!module) return;
    // The zeroed 256 bytes hold a length byte and up to 255 characters.
    std::uint8_t buffer[kPasswordBufferSize] = {};
    PutShortText(buffer, EventPassword(), kPasswordMaxLength);
    // The export that also receives the record is preferred. With neither export found, the
    // password stays unchanged.
    if (const auto callEx = reinterpret_cast<TPasswordEventExExport>(
            FindEventExportInExceptionModule(module, "OspreyLog_PasswordRequestEventEx"))) {
        callEx(&CurrentExceptionRecord(), buffer, kPasswordMaxLength);
    } else if (const auto call = reinterpret_cast<TPasswordEventExport>(
                   FindEventExportInExceptionModule(module, "OspreyLog_PasswordRequestEvent"))) {
        call(buffer, kPasswordMaxLength);
    } else {
        return;
    }
    EventPassword() = ShortText(buffer);
}

// ---- The thread events run on

void RunOnExceptionThread(TEventProcedure procedure)
{
    // Disabled events and a null procedure are dropped without the options check.
    if (g_eventsDisabled.load() || !procedure) return;
    // Taken before the procedure runs, so that BringOptionsUpToDate can tell whether the procedure
    // changed the shared options.
    const std::string optionsCopy = OptionsCopyBeforeEvent();
    const DWORD waitingThread = g_waitingThread.load();
    // The procedure runs here when no thread is waiting, when this is the waiting thread, or when
    // the handover failed.
    if (waitingThread == 0 || waitingThread == ::GetCurrentThreadId() || !HandOver(procedure, waitingThread)) {
        // The marker stops RunPendingEventProcedure from taking the slot while the procedure runs
        // on this thread.
        g_pending.store(PendingMarker);
        RunDiscardingFailures(procedure);
        g_pending.store(nullptr);
    }
    BringOptionsUpToDate(optionsCopy);
}

void SetEventsDisabled(bool disabled) noexcept { g_eventsDisabled.store(disabled); }
bool EventsDisabled() noexcept { return g_eventsDisabled.load(); }
TEventProcedure PendingEventProcedure() noexcept { return g_pending.load(); }
void BeginWaitingForReport() { g_waitingThread.store(::GetCurrentThreadId()); }
void EndWaitingForReport() { g_waitingThread.store(0); }

bool RunPendingEventProcedure()
{
    // Returns false when the slot is empty, already holds the marker, or changed before the
    // exchange. Only the thread that swaps in the marker runs the procedure.
    TEventProcedure procedure = g_pending.load();
    // Taken over by the marker, so that the report thread cannot withdraw it
    // while it runs here.
    if (!procedure || procedure == PendingMarker || !g_pending.compare_exchange_strong(procedure, PendingMarker))
        return false;
    RunDiscardingFailures(procedure);
    g_pending.store(nullptr);
    return true;
}

void WaitForReportThread(HANDLE thread)
{
    // Polls every kHandOverPollMs. This thread should have called BeginWaitingForReport before, or
    // nothing is handed to it.
    while (::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        RunPendingEventProcedure();
        ::Sleep(kHandOverPollMs);
    }
    // Once the report thread has ended, events run on their own thread again.
    EndWaitingForReport();
}

// ---- Calls from another module's reporter

void EnterForeignEvent(const TOspreyExceptionRecord* record)
{
    EventState& state = State();
    state.saved = state.current;
    // An unreadable record is replaced by a default one.
    state.current = IsReadableMemory(record, sizeof *record) ? *record : TOspreyExceptionRecord{};
    TOspreyExceptionRecord& current = state.current;
    // An object that is invalid, or whose class belongs to another module, is dropped. When the
    // Win32 record is readable, a default exception object is made from it and recorded as the
    // last exception.
    if (!IsValidObject(current.ExceptionObject) || !ClassBelongsToThisModule(current.ExceptionObject)) {
        current.ExceptionObject = nullptr;
        if (IsReadableMemory(current.Win32ExceptionRecord, sizeof(EXCEPTION_RECORD))) {
            // The program's own procedure: the capture in front of it would
            // take this for a new raise.
            state.madeObject = DefaultExceptionObject(*current.Win32ExceptionRecord, nullptr);
            current.ExceptionObject = ObjectOf(state.madeObject);
            RecordLastException(current.ExceptionObject, current.Win32ExceptionRecord->ExceptionAddress, false);
        }
    }
    TOspreyModuleOptions* callerOptions = current.CurrentModuleOptions;
    const ModuleOptionsLookup lookup = ReporterServices().ModuleOptions;
    // The caller's options are mapped to this module's by module handle, but only when the lookup
    // service exists and the pointer is readable; otherwise there are no options.
    current.CurrentModuleOptions = lookup && IsReadableMemory(callerOptions, sizeof(TOspreyModuleOptions))
                                       ? lookup(callerOptions->ModuleHandle())
                                       : nullptr;
    // The handlers start from the caller's options as they are now, kept in
    // the shared copy, not from the copy this module read when it listed the
    // module: Leave hands them back, and the caller reads them into its report.
    if (current.CurrentModuleOptions) LoadSharedOptions(*current.CurrentModuleOptions);
}

void LeaveForeignEvent()
{
    EventState& state = State();
    // Only an object made by EnterForeignEvent is released, and the last exception record is
    // cleared along with it.
    if (state.madeObject) {
        state.madeObject = nullptr;
        RecordLastException(nullptr, nullptr, false);
    }
    // Stores the options the handlers changed, so that the caller can read them back.
    if (TOspreyModuleOptions* options = state.current.CurrentModuleOptions) options->StoreSharedData();
    state.current = state.saved;
}

// ---- The bodies of the exports

void ExportPasswordRequest(std::uint8_t* password, std::int32_t maxLength) noexcept
{
    // A null buffer is ignored, and failures are swallowed so that nothing unwinds into the
    // caller.
    if (!password) return;
    try {
        EventPassword() = ShortText(password);
        DispatchPasswordRequest();
        // The result is written back, cut to the caller's maxLength.
        PutShortText(password, EventPassword(), maxLength);
    } catch (...) {
    }
}

void ExportPasswordRequestEx(const TOspreyExceptionRecord* record, std::uint8_t* password,
                             std::int32_t maxLength) noexcept
{
    if (!password) return;
    RunForeign(record, [&] { ExportPasswordRequest(password, maxLength); });
}

void ExportExceptionNotify(const TOspreyExceptionRecord* record, std::uint8_t* handled) noexcept
{
    if (!handled) return;
    RunForeign(record, [&] {
        // The byte flag comes in, the handlers run, and the possibly changed flag goes back out as
        // 1 or 0.
        EventHandled() = *handled != 0;
        DispatchExceptionNotify();
        *handled = EventHandled() ? 1 : 0;
    });
}

void ExportHandledExceptionNotify(const TOspreyExceptionRecord* record, std::uint8_t* handled) noexcept
{
    if (!handled) return;
    RunForeign(record, [&] {
        EventHandled() = *handled != 0;
        DispatchHandledExceptionNotify();
        *handled = EventHandled() ? 1 : 0;
    });
}

void ExportExceptionActionNotify(const TOspreyExceptionRecord* record, std::int32_t action, void* data) noexcept
{
    // The handlers receive a copy of the current record, as on the local path.
    RunForeign(record, [&] { CallExceptionActionNotifyHandlers(CurrentExceptionRecord(), action, data); });
}

void ExportExceptionErrorNotify(const TOspreyExceptionRecord* record, std::int32_t errorCode, void* data) noexcept
{
    RunForeign(record, [&] { CallExceptionErrorNotifyHandlers(CurrentExceptionRecord(), errorCode, data); });
}

void ExportCustomDataRequest(const TOspreyExceptionRecord* record, const AnsiStringList* list) noexcept
{
    RunForeign(record, [&] {
        // The caller's list is copied in, so changes the handlers make stay in this module's list.
        CopyIntoList(CustomDataFields(), list);
        DispatchCustomDataRequest();
    });
}

void ExportAttachedFilesRequest(const TOspreyExceptionRecord* record, const AnsiStringList* list) noexcept
{
    RunForeign(record, [&] {
        CopyIntoList(AttachedFilesList(), list);
        DispatchAttachedFilesRequest();
    });
}

void ExportCustomWebFieldsRequest(const TOspreyExceptionRecord* record, const AnsiStringList* list) noexcept
{
    RunForeign(record, [&] {
        CopyIntoList(CustomWebFieldsList(), list);
        DispatchCustomWebFieldsRequest();
    });
}

void ExportCustomButtonClick(const TOspreyExceptionRecord* record, std::uint8_t* closeDialog) noexcept
{
    if (!closeDialog) return;
    RunForeign(record, [&] {
        CustomButtonCloseDialog() = *closeDialog != 0;
        DispatchCustomButtonClick();
        *closeDialog = CustomButtonCloseDialog() ? 1 : 0;
    });
}

} // namespace kv::crashreport
