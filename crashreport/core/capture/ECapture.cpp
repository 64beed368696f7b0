/*
 * Hooks the reporter into the C++ runtime and the Windows exception machinery, and takes it out
 * again. InstallRuntimeCapture swaps in a terminate handler, an exception-object procedure, the
 * capture observer and a vectored handler, and keeps each previous one for RemoveRuntimeCapture to
 * put back. When the runtime turns an OS exception record into an object,
 * OspreyLog_CallExceptObject copies the record and registers into the thread's state, notes the
 * exception and passes the record on to the main module's reporter. A raise reported because no
 * handler will take it is marked on its thread, so TakeReportedAtRaise can tell the later path it
 * was done. InstallImportHooks patches this module's kernel32 imports and any ISAPI entry point.
 */
#include "crashreport/core/capture/ECapture.h"

#include <cstring>
#include <exception>

#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EHook.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/capture/ECaptureHooks.h"
#include "crashreport/core/capture/ERaisingStack.h"
#include "crashreport/core/capture/EThreadState.h"
#include "platform/Exceptions.h"
#include "platform/Immortal.h"
#include "platform/runtime/RuntimeObserver.h"
#include "platform/runtime/SehGuard.h"

namespace kv::crashreport {
namespace {

// The handlers that InstallRuntimeCapture replaced, kept so RemoveRuntimeCapture can restore them;
// the vectored handle also answers RuntimeCaptureInstalled.
ExceptionObjectProcedure g_previousObjectProcedure = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
const runtime::RuntimeObserver* g_previousObserver = nullptr;
PVOID g_vectoredHandler = nullptr;
// The object made for another module's capture, kept until the next one.
std::exception_ptr& ForwardedObject()
{
    // The exception_ptr keeps alive the object whose address ForwardedExceptObject hands out; each
    // new forward replaces and releases it.
    static Immortal<std::exception_ptr> object;
    return *object;
}

using CallExceptObjectExport = const void*(KV_REGISTER_CALL*)(const EXCEPTION_RECORD*, const CONTEXT*, std::uint8_t);

void TerminateHandler() { ExceptProcHook(); }

} // namespace

void ReportUnhandledRaise(ThreadExceptionState* state, const void* object, const void* address, bool isNative,
                          TAsynchronousException kind)
{
    // A fault whose context could not be read left StackPoint at 0, so the raise frame stands in
    // as the start of the stack.
    if (state && state->StackPoint == 0) state->StackPoint = state->RaiseFrame;
    const TReportStack carried = CarriedStackForReport(object);
    // A raise with no asynchronous kind of its own takes the kind kept with the carried stack for
    // this object.
    if (kind == aeNone) kind = carried.AsynchronousKind;
    const bool result = ProcessCaughtException(object, address, isNative, nullptr, false, kind, ReporterModule(),
                                               rtUnknown, nullptr, nullptr, carried.StackPoint, carried.TopOfStack,
                                               carried.Origin);
    // The mark lets a later TakeReportedAtRaise for the same object find this report and its
    // result, instead of the object being reported twice.
    if (state) {
        state->ReportedAtRaise = object;
        state->ReportedAtRaiseResult = result;
    }
}

bool TakeReportedAtRaise(const void* object, bool* result) noexcept
{
    ThreadExceptionState* state = ExistingThreadState();
    // A thread without state, a null object or another object returns false and leaves the mark
    // alone; a match clears it, so a second call for the same object returns false.
    if (!state || !object || state->ReportedAtRaise != object) return false;
    state->ReportedAtRaise = nullptr;
    if (result) *result = state->ReportedAtRaiseResult;
    return true;
}

const void* ForwardedExceptObject(const EXCEPTION_RECORD* record, const CONTEXT* context, bool notify)
{
    // Assigning releases the previous forwarded object, so the pointer the earlier call returned
    // stops being valid.
    ForwardedObject() = OspreyLog_CallExceptObject(record, context, notify);
    return runtime::ExceptionObjectOf(ForwardedObject());
}

std::exception_ptr OspreyLog_CallExceptObject(const EXCEPTION_RECORD* record, const CONTEXT* context, bool notify)
{
    // With no record, an empty exception_ptr is returned and nothing is recorded.
    if (!record) return nullptr;
    // An object procedure installed before this one still makes the object; DefaultExceptionObject
    // is used only when there was none.
    std::exception_ptr object =
        g_previousObjectProcedure ? g_previousObjectProcedure(*record, context) : DefaultExceptionObject(*record, context);
    try {
        // Thread-naming raises with four parameters return untouched, so they never overwrite the
        // thread's kept record.
        if (record->ExceptionCode == kThreadNamingException && record->NumberParameters == 4) return object;
        ThreadExceptionState* state = CurrentThreadState();
        if (!state) return object;
        std::memcpy(&state->ExceptionRecord, record, kRecordCopySize);
        // Registers are copied only when the whole context is readable; otherwise StackPoint 0 and
        // a zeroed context make ReportUnhandledRaise fall back to the raise frame.
        if (context && IsReadableMemory(context, kContextCopySize)) {
            state->StackPoint = context->Esp;
            std::memcpy(&state->Context, context, kContextCopySize);
            state->Context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        } else {
            state->StackPoint = 0;
            std::memset(&state->Context, 0, kContextCopySize);
        }
        const void* instance = runtime::ExceptionObjectOf(object);
        // On the main thread outside unit initialization and finalization, the exception is only
        // recorded as the last one; elsewhere RaiseNotify runs, and only when notify was asked,
        // and may save the stack and report.
        const bool mainThreadRunning = ::GetCurrentThreadId() == ReporterMainThreadId() && !InUnitInitialization() &&
                                       !InUnitFinalization();
        if (mainThreadRunning) {
            RecordLastException(instance, record->ExceptionAddress, false);
        } else if (notify) {
            RaiseNotify(instance, record->ExceptionAddress, false);
        }
        // When this is not the main module, the main module's reporter also gets the record, with
        // 0 passed for notify.
        if (const auto forward =
                reinterpret_cast<CallExceptObjectExport>(MainModuleExport("OspreyLog_CallExceptObject")))
            forward(record, context, 0);
    } catch (...) {
        // The object is made; whatever failed while noting it is not the program's business.
    }
    return object;
}

std::exception_ptr ExceptObjProcHook(const EXCEPTION_RECORD& record, const CONTEXT* context)
{
    return OspreyLog_CallExceptObject(&record, context, true);
}

void ExceptProcHook()
{
    // Reports the object in flight unless a report already runs on this thread or the same address
    // and class were reported here before.
    void* object = runtime::CaughtExceptionObject();
    const void* address = RaiseAddressOf(object);
    ThreadExceptionState* state = CurrentThreadState();
    if (ReporterActive() && object && !ReportRunsOnThisThread() && !AlreadyReportedOnThread(state, object, address)) {
        RaiseGuard guard(state);
        if (guard.Held() && ShouldFilterOnThisThread(object)) {
            try {
                // An object inheriting from EExternal counts as non-native; a failure while
                // reporting is swallowed, so the process still ends below.
                ReportUnhandledRaise(state, object, address, !ObjectInheritsFromName(object, "EExternal"), aeNone);
            } catch (...) {
            }
        }
    }
    // The main thread ends the whole process with code 1; any other thread ends only itself,
    // through the hooked ExitThread, which also drops its reporter state.
    if (::GetCurrentThreadId() == ReporterMainThreadId()) ::ExitProcess(1);
    HookedExitThread(1);
    ::ExitProcess(1); // not reached
}

void InstallRuntimeCapture()
{
    g_previousTerminate = std::set_terminate(TerminateHandler);
    g_previousObjectProcedure = SetExceptionObjectProcedure(ExceptObjProcHook);
    g_previousObserver = runtime::SetRuntimeObserver(&CaptureObserver());
    // First argument 1 puts the vectored handler at the front of the list, so it sees a fault
    // before the other vectored handlers.
    g_vectoredHandler = ::AddVectoredExceptionHandler(1, ReporterVectoredHandler);
}

bool RuntimeCaptureInstalled() noexcept { return g_vectoredHandler != nullptr; }

void RemoveRuntimeCapture()
{
    // The handle is cleared even when it was already null, so a repeated call removes nothing
    // twice.
    if (g_vectoredHandler) ::RemoveVectoredExceptionHandler(g_vectoredHandler);
    g_vectoredHandler = nullptr;
    runtime::SetRuntimeObserver(g_previousObserver);
    SetExceptionObjectProcedure(g_previousObjectProcedure);
    std::set_terminate(g_previousTerminate);
}

namespace {

// The replaced functions must be imports of this module for their cells to
// be patched: taking their addresses keeps them in the import table.
[[gnu::used]] const void* const kForcedImports[] = {
    reinterpret_cast<const void*>(&::RaiseException), reinterpret_cast<const void*>(&::RtlUnwind),
    reinterpret_cast<const void*>(&::WriteFile),      reinterpret_cast<const void*>(&::CreateThread),
    reinterpret_cast<const void*>(&::ResumeThread),   reinterpret_cast<const void*>(&::ExitThread)};


const void* HookKernelImport(const char* name, const void* replacement)
{
    try {
        const void* original = nullptr;
        // Gives the procedure the import cell held before patching, or nullptr when nothing was
        // patched or the patch threw; a throw is reported as an internal error of
        // ExceptionLog.Init.
        if (HookProcByName({GetModuleFullName(ReporterModule())}, "kernel32.dll", false, original, replacement, name))
            return original;
    } catch (...) {
        ReportInternalError("ExceptionLog.Init");
    }
    return nullptr;
}

template <class Proc>
bool HookKernelImport(const char* name, Proc replacement, Proc& real)
{
    const void* original = HookKernelImport(name, reinterpret_cast<const void*>(replacement));
    if (original) real = reinterpret_cast<Proc>(const_cast<void*>(original));
    return original != nullptr;
}

bool HookIsapiEntry()
{
    void* entry = reinterpret_cast<void*>(::GetProcAddress(ReporterModule(), "HttpExtensionProc"));
    // A module without the HttpExtensionProc export has nothing to wrap, which counts as success.
    if (!entry) return true;
    try {
        CapturedProcedures().HttpExtensionProc = reinterpret_cast<decltype(TCapturedProcedures::HttpExtensionProc)>(
            HookProcedure(entry, reinterpret_cast<void*>(&HookedHttpExtensionProc), "HttpExtensionProc"));
        return true;
    } catch (...) {
        ReportInternalError("ExceptionLog.Init");
        return false;
    }
}

} // namespace

bool InstallImportHooks()
{
    // In this order; each on its own.
    bool all = HookKernelImport("RaiseException", &HookedRaiseException, CapturedProcedures().RaiseException);
    // RtlUnwind's original goes to kv_real_rtl_unwind, not to the captured procedures.
    if (const void* real = HookKernelImport("RtlUnwind", reinterpret_cast<const void*>(&HookedRtlUnwind)))
        kv_real_rtl_unwind = real;
    else
        all = false;
    // The hook call stands before "&& all" so it still runs after an earlier failure:
    // RaiseException failing sets all to false, yet WriteFile is still patched.
    all = HookKernelImport("WriteFile", &HookedWriteFile, CapturedProcedures().WriteFile) && all;
    all = HookIsapiEntry() && all;
    all = HookKernelImport("CreateThread", &HookedCreateThread, CapturedProcedures().CreateThread) && all;
    all = HookKernelImport("ResumeThread", &HookedResumeThread, CapturedProcedures().ResumeThread) && all;
    all = HookKernelImport("ExitThread", &HookedExitThread, CapturedProcedures().ExitThread) && all;
    return all;
}

} // namespace kv::crashreport
