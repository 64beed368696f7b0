/*
 * Holds the handlers through which exceptions reach the reporter as they happen: the runtime
 * observer's raise, no-handler, end-of-catch and carried callbacks, the vectored handler for
 * processor faults, and the replacements of this module's kernel32 imports and of the ISAPI
 * WriteClient. Raises meet in GeneralRaiseNotify, which fills the thread's synthetic record and
 * context and always passes the raise on to the main module's reporter. They then go to
 * RaiseNotify, which records the raise, saves the raising stack and reports it when no try/except
 * will take it. Per-thread state carries the raise frame and register from the entry calls to
 * these steps, and a RaiseGuard keeps raises made during recording from nesting. A cache keyed by
 * class spares repeated class walks on each raise.
 */
#include "crashreport/core/capture/ECaptureHooks.h"

#include <atomic>
#include <cstring>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReadableMemory.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/capture/ECapture.h"
#include "crashreport/core/capture/EHandledAnalysis.h"
#include "crashreport/core/capture/ERaisingStack.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "platform/runtime/SehGuard.h"

// Set by InstallImportHooks to the RtlUnwind that the hooked import cell held before.
const void* kv_real_rtl_unwind = nullptr;

namespace kv::crashreport {
namespace {

// The kernel32 procedures the hooks call on; InstallImportHooks fills them, or RealProcedure fills
// them on first use.
TCapturedProcedures g_procedures;
// A single global pair: each request through the ISAPI wrapper replaces the kept control block and
// the WriteClient that HookedWriteClient passes on to.
std::atomic<EXTENSION_CONTROL_BLOCK*> g_isapiBlock{nullptr};
using WriteClientType = BOOL(WINAPI*)(HCONN, LPVOID, LPDWORD, DWORD);
std::atomic<WriteClientType> g_previousWriteClient{nullptr};

// The kernel32 procedure itself, found once (the import cell may already be ours).
template <class Proc>
Proc RealProcedure(Proc& cache, const char* name) noexcept
{
    // Only an empty cache is looked up, so an original stored by InstallImportHooks is kept as it
    // is; a failed lookup leaves it null, and the next call tries again.
    if (!cache) cache = reinterpret_cast<Proc>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name));
    return cache;
}

// What the raise path asks of a class (reportable: a valid object and no
// silent abort; native: not a processor fault), decided once per class: the
// class walk reads names, which a raise should not do each time.
constexpr std::uint8_t kReportable = 1;
constexpr std::uint8_t kNative = 2;
constexpr std::size_t kVerdictSlots = 64;
// Each slot packs a type's address in its low 32 bits and that type's verdict from bit 32 up, in
// one atomic word, so a reader never pairs one type's address with another type's verdict.
std::atomic<std::uint64_t> g_verdicts[kVerdictSlots];

std::uint8_t ClassVerdict(const void* object, const std::type_info* type)
{
    const auto decide = [object] {
        return static_cast<std::uint8_t>((IsReportableObject(object) ? kReportable : 0) |
                                         (!ObjectInheritsFromName(object, "EExternal") ? kNative : 0));
    };
    // Without a type, the object's class is used; with neither, the verdict is worked out each
    // time and never cached.
    if (!type && object) type = ClassOf(object);
    if (!type) return decide();
    const auto key = reinterpret_cast<std::uintptr_t>(type);
    // The slot index comes from the type address: 0x00401238 >> 3 = 0x80247, and modulo 64 that is
    // slot 7. Two types that share a slot overwrite each other and are worked out again, never
    // confused.
    std::atomic<std::uint64_t>& slot = g_verdicts[(key >> 3) % kVerdictSlots];
    const std::uint64_t held = slot.load(std::memory_order_acquire);
    if (static_cast<std::uintptr_t>(held) == key) return static_cast<std::uint8_t>(held >> 32);
    const std::uint8_t verdict = decide();
    slot.store(key | (static_cast<std::uint64_t>(verdict) << 32), std::memory_order_release);
    return verdict;
}

// ---- The runtime observer

void OnRaised(void* object, const std::type_info* type, const runtime::RaiseSite& site, runtime::RaiseKind kind) noexcept
{
    if (!ReporterActive()) return;
    ThreadExceptionState* state = ExistingThreadState();
    if (!state) return;
    if (state->HandlingInProgress) {
        // The reporter's own failure: kept for its internal-error report only.
        RecordOwnFailure(site.ReturnAddress, true, site.Esp);
        return;
    }
    // Kept before GeneralRaiseNotify, which builds the synthetic Esp, Ecx and StackPoint from
    // them.
    state->RaiseFrame = site.Esp;
    state->RaiseRegister = site.Ecx;
    const ULONG_PTR arguments[7] = {reinterpret_cast<ULONG_PTR>(site.ReturnAddress),
                                    reinterpret_cast<ULONG_PTR>(object),
                                    site.Ebx,
                                    site.Esi,
                                    site.Edi,
                                    site.Ebp,
                                    site.Esp};
    // The unwinder decides whether a handler takes a C++ exception: here it
    // is only recorded, with the stack as it stands at the raise.
    GeneralRaiseNotify(kNativeExceptionCode, EXCEPTION_NONCONTINUABLE, 7, false, arguments);
    // GeneralRaiseNotify above ran without notify; the recording below runs only with the guard
    // held, so a raise inside it does not recurse.
    RaiseGuard guard(state);
    if (!guard.Held()) return;
    if (kind == runtime::RaiseKind::CarriedBack) {
        // Raised where the method ran: its address and stack are the first throw's.
        TakeCarriedException(object);
        RecordLastException(object, state->CarriedAddress ? state->CarriedAddress : site.ReturnAddress, true);
        return;
    }
    RecordLastException(object, site.ReturnAddress, true);
    // Only objects and threads that the filter covers pay for a stack copy.
    if (ShouldFilterOnThisThread(object, type)) SaveRaisingThreadStack(site.ReturnAddress, true);
}

void OnCarried(void* object, const std::type_info*) noexcept
{
    // The object is noted so that TakeCarriedException in OnRaised and IsCarriedException in
    // OnHandled can recognise it.
    if (ReporterActive() && !ReportRunsOnThisThread()) NoteCarriedException(object);
}

void OnNoHandler(void* object, const std::type_info* type) noexcept
{
    // No handler will take this object, so it is reported now, while its frames still exist, under
    // the same guard and filter as a raise.
    if (!ReporterActive() || ReportRunsOnThisThread()) return;
    ThreadExceptionState* state = ExistingThreadState();
    RaiseGuard guard(state);
    if (!guard.Held() || !ShouldFilterOnThisThread(object, type)) return;
    try {
        ReportUnhandledRaise(state, object, RaiseAddressOf(object), IsNativeRaise(object, type), aeNone);
    } catch (...) {
    }
}

// The end of a catch block: with "catch handled exceptions", the exception
// is reported as handled, unless this thread already reported it.
void OnHandled(void* object, const std::type_info* type) noexcept
{
    if (!ReporterActive() || ReportRunsOnThisThread()) return;
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    // Without options, or without the catch-handled option, nothing is reported at the end of a
    // catch.
    if (!options || !options->BehaviourOptions().Contains(boCatchHandledExceptions)) return;
    ThreadExceptionState* state = ExistingThreadState();
    RaiseGuard guard(state);
    if (!guard.Held() || !HandlingEnabled() || !IsThreadIncluded(::GetCurrentThreadId())) return;
    const void* address = RaiseAddressOf(object);
    if (AlreadyReportedOnThread(state, object, address)) return;
    // A thread-naming raise left in the thread's record is not reported as handled.
    if (state->ExceptionRecord.ExceptionCode == kThreadNamingException) return;
    // Taken only to be thrown again on the thread that waits for it.
    if (IsCarriedException(object)) return;
    try {
        // RaisingStackForReport gives the stack kept at the raise, because by the end of the catch
        // the raising frames are gone.
        const TReportStack stack = RaisingStackForReport(object, address);
        ProcessCaughtException(object, address, IsNativeRaise(object, type), nullptr, true,
                               stack.AsynchronousKind, ReporterModule(), rtUnknown, nullptr, nullptr, stack.StackPoint,
                               stack.TopOfStack, stack.Origin);
    } catch (...) {
    }
}

const runtime::RuntimeObserver kCaptureObserver{OnRaised, OnNoHandler, OnHandled, OnCarried};

void OnOwnRaise(void*, const std::type_info*, const runtime::RaiseSite& site, runtime::RaiseKind) noexcept
{
    const ThreadExceptionState* state = ExistingThreadState();
    // The observer for runs where the capture is not installed: it keeps only raises from inside a
    // running report.
    if (state && state->HandlingInProgress) RecordOwnFailure(site.ReturnAddress, true, site.Esp);
}

const runtime::RuntimeObserver kOwnFailureObserver{OnOwnRaise, nullptr, nullptr, nullptr};

// ---- The vectored handler: keeps what a processor fault looked like at its
// first sight, before any handler unwinds its frames.

bool IsForeignOrQuiet(DWORD code) noexcept
{
    // Success and informational codes are messages, not failures; C++
    // exceptions of other runtimes are theirs to handle.
    return (code >> 30) < 2 || code == kForeignCxxExceptionCode || code == kThreadNamingException ||
           code == kNativeExceptionCode;
}

using CallGeneralRaiseExport = void(KV_REGISTER_CALL*)(DWORD, DWORD, DWORD, std::uint32_t, const ULONG_PTR*);

// Any raise is also passed on to the main module's reporter.
void ForwardRaise(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments) noexcept
{
    const auto forward = reinterpret_cast<CallGeneralRaiseExport>(MainModuleExport("OspreyLog_CallGeneralRaise"));
    const ThreadExceptionState* state = ExistingThreadState();
    // The raise frame goes along so that the main module's ForwardedGeneralRaise can set its own
    // thread's RaiseFrame before the context is built.
    if (forward) forward(code, flags, numberOfArguments, state ? state->RaiseFrame : 0, arguments);
}

} // namespace

TCapturedProcedures& CapturedProcedures() noexcept { return g_procedures; }
const runtime::RuntimeObserver& CaptureObserver() noexcept { return kCaptureObserver; }
const runtime::RuntimeObserver& OwnFailureObserver() noexcept { return kOwnFailureObserver; }

LONG CALLBACK ReporterVectoredHandler(EXCEPTION_POINTERS* pointers)
{
    // Recording must not change the last error the faulting code's handlers will read, so it is
    // saved here and restored before returning.
    const DWORD lastError = ::GetLastError();
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (ReporterActive() && !IsForeignOrQuiet(record->ExceptionCode)) {
        ThreadExceptionState* state = ExistingThreadState();
        // Only a first sight outside any report, probe or held raise guard is copied; a fault
        // while a report runs on this thread is kept as the reporter's own failure instead.
        if (state && !state->Probing && !state->HandlingInProgress && state->RaiseGuard == 0) {
            std::memcpy(&state->ExceptionRecord, record, kRecordCopySize);
            std::memcpy(&state->Context, pointers->ContextRecord, kContextCopySize);
            state->Context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            state->StackPoint = pointers->ContextRecord->Esp;
            SaveStackCopy(pointers->ContextRecord->Esp, record->ExceptionAddress);
            state->FaultChainAddress = record->ExceptionAddress;
            SnapshotSehChain(CurrentSehChainHead(), state->FaultChain);
        } else if (state && !state->Probing && state->HandlingInProgress) {
            RecordOwnFailure(record->ExceptionAddress, false, pointers->ContextRecord->Esp);
        }
    }
    ::SetLastError(lastError);
    // The handler never handles a fault; the search goes on to the program's own handlers.
    return EXCEPTION_CONTINUE_SEARCH;
}

bool ShouldFilterOnThisThread(const void* object, const std::type_info* type) noexcept
{
    try {
        // Any throw while deciding means the exception is not reported.
        return HandlingEnabled() && (ClassVerdict(object, type) & kReportable) &&
               IsThreadIncluded(::GetCurrentThreadId());
    } catch (...) {
        return false;
    }
}

bool IsNativeRaise(const void* object, const std::type_info* type) noexcept
{
    try {
        return (ClassVerdict(object, type) & kNative) != 0;
    } catch (...) {
        // An object that cannot be classified counts as native.
        return true;
    }
}

bool AlreadyReportedOnThread(const ThreadExceptionState* state, const void* object, const void* address) noexcept
{
    if (!state || !address) return false;
    // The low 32 bits of the reported value are compared with the address, then the class name; a
    // null state or a null address never matches.
    return static_cast<std::uint32_t>(state->Reported.Value) == reinterpret_cast<std::uint32_t>(address) &&
           ClassNameEquals(object, state->Reported.ClassName);
}

void GeneralRaiseNotify(DWORD code, DWORD flags, DWORD numberOfArguments, bool notify, const ULONG_PTR* arguments)
{
    struct PassOn {
        DWORD code, flags, count;
        const ULONG_PTR* arguments;
        // The destructor forwards on every return below, the early ones included, so the main
        // module sees the raises this module ignores.
        ~PassOn() { ForwardRaise(code, flags, count, arguments); }
    } passOn{code, flags, numberOfArguments, arguments};
    // Only the native raise that OnRaised builds (this code, the noncontinuable flag, seven
    // arguments) fills the synthetic state.
    if (code != kNativeExceptionCode || flags != EXCEPTION_NONCONTINUABLE || numberOfArguments != 7) return;
    ThreadExceptionState* state = ExistingThreadState();
    if (!state) return;
    state->StackPoint = state->RaiseFrame;
    CONTEXT& context = state->Context;
    std::memset(&context, 0, kContextCopySize);
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // Arguments hold the return address, the object, then Ebx, Esi, Edi and Ebp. Eip lies 5 bytes
    // before the return address: 0x00405010 gives 0x0040500B.
    context.Eax = arguments[1];
    context.Ebx = arguments[2];
    context.Ecx = state->RaiseRegister;
    context.Edx = arguments[0];
    context.Esi = arguments[3];
    context.Edi = arguments[4];
    context.Ebp = arguments[5];
    context.Esp = state->RaiseFrame;
    context.Eip = arguments[0] - 5;
    EXCEPTION_RECORD& record = state->ExceptionRecord;
    std::memset(&record, 0, kRecordCopySize);
    record.ExceptionCode = code;
    record.ExceptionFlags = flags;
    record.ExceptionAddress = reinterpret_cast<void*>(arguments[0]);
    record.NumberParameters = 7;
    for (int i = 0; i < 7; ++i) record.ExceptionInformation[i] = arguments[i];
    if (notify)
        RaiseNotify(reinterpret_cast<const void*>(arguments[1]), reinterpret_cast<const void*>(arguments[0]), true);
}

void* MainModuleExport(const char* name) noexcept
{
    if (!MainModuleCarriesReporter()) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), name));
}

void ForwardedGeneralRaise(DWORD code, DWORD flags, DWORD numberOfArguments, std::uint32_t raiseFrame,
                           const ULONG_PTR* arguments)
{
    // Set before GeneralRaiseNotify, which reads RaiseFrame for StackPoint and Esp.
    if (ThreadExceptionState* state = ExistingThreadState()) state->RaiseFrame = raiseFrame;
    GeneralRaiseNotify(code, flags, numberOfArguments, false, arguments);
}

void RaiseNotify(const void* object, const void* address, bool isNative)
{
    // Raises made by the report running on this thread are not recorded.
    if (ReportRunsOnThisThread()) return;
    ThreadExceptionState* state = ExistingThreadState();
    RaiseGuard guard(state);
    if (!guard.Held()) return;
    RecordLastException(object, address, isNative);
    if (!ShouldFilterOnThisThread(object)) return;
    SaveRaisingThreadStack(address, isNative);
    TAsynchronousException kind = aeNone;
    // CheckHandledByTryExcept may set the asynchronous kind; only an exception that no try/except
    // takes is reported now.
    if (!CheckHandledByTryExcept(object, address, false, kind)) ReportUnhandledRaise(state, object, address, isNative, kind);
}

void SaveRaisingThreadStack(const void* address, bool isNative) noexcept
{
    const ThreadExceptionState* state = ExistingThreadState();
    // A native address is a return address, so the kept address is 5 bytes earlier, the same point
    // as the synthetic Eip.
    const void* kept = isNative && address ? static_cast<const char*>(address) - 5 : address;
    // A fault's stack was copied when the fault was first seen; by the time
    // its object is made, the guard has unwound its frames and its own calls
    // have written over them. Another thread's fault meanwhile has a copy of
    // its own.
    if (state && !isNative && address && state->FaultChainAddress == address) {
        const SavedStackInfo saved = SavedStackOf(::GetCurrentThreadId());
        // The copy is skipped only when a non-empty copy exists for this very address; otherwise
        // the stack is copied from the context's Esp, or from here when there is no state.
        if (saved.Address == kept && saved.Length > 0) return;
    }
    SaveStackCopy(state ? state->Context.Esp : 0, kept);
}

void RtlUnwindNotify(void*, void*, EXCEPTION_RECORD* record) noexcept
{
    if (!ReporterActive() || !record) return;
    // An OS exception being unwound: it never passed the RaiseException hook.
    if (record->ExceptionCode > 0xC0000004 && record->ExceptionCode <= 0xC000013A &&
        record->ExceptionFlags == EXCEPTION_UNWINDING)
        SaveRaisingThreadStack(record->ExceptionAddress, false);
}

EXTENSION_CONTROL_BLOCK* KeptServerECB() noexcept { return g_isapiBlock.load(); }

extern "C" {

void kv_capture_raise_entry(std::uint32_t frame, std::uint32_t secondRegister) noexcept
{
    // Stores the given frame and register in the thread state, where GeneralRaiseNotify and
    // ReportUnhandledRaise read them.
    if (ThreadExceptionState* state = ExistingThreadState()) {
        state->RaiseFrame = frame;
        state->RaiseRegister = secondRegister;
    }
}

void WINAPI kv_capture_raise_exception(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments)
{
    const auto real = RealProcedure(CapturedProcedures().RaiseException, "RaiseException");
    // Thread-naming raises go straight to the real procedure, unrecorded.
    if (code == kv::kThreadNamingException && numberOfArguments == 4) {
        real(code, flags, numberOfArguments, arguments);
        return;
    }
    // The runtime's note to a debugger about a foreign exception: nobody
    // listens without one.
    if (code == kForeignNotificationCode && flags == 0 && numberOfArguments == 2 && arguments &&
        IsReadableMemory(reinterpret_cast<const void*>(arguments[0]), kRecordCopySize) &&
        *reinterpret_cast<const DWORD*>(arguments[0]) == 0x1003F && !DebuggerAttached())
        return;
    // The raise is noted before the real call, while the raising frames still stand.
    if (ReporterActive()) GeneralRaiseNotify(code, flags, numberOfArguments, true, arguments);
    real(code, flags, numberOfArguments, arguments);
}

void kv_capture_rtl_unwind(std::uint32_t frame, void* targetFrame, void* targetIp, EXCEPTION_RECORD* record) noexcept
{
    if (ThreadExceptionState* state = ExistingThreadState()) state->RaiseFrame = frame;
    RtlUnwindNotify(targetFrame, targetIp, record);
}

BOOL WINAPI HookedWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    // Every write goes first to the WebClientOutput service, whatever the handle; the result of
    // the real WriteFile is returned.
    if (const auto sink = ReporterServices().WebClientOutput) sink(file, buffer, count);
    return RealProcedure(CapturedProcedures().WriteFile, "WriteFile")(file, buffer, count, written, overlapped);
}

HANDLE WINAPI HookedCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD threadId)
{
    return OnCreateThread(RealProcedure(CapturedProcedures().CreateThread, "CreateThread"), attributes, stackSize, start, parameter,
                          flags, threadId);
}

BOOL WINAPI HookedWriteClient(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD reserved)
{
    // The sink gets a null file handle for client output; with no previous WriteClient kept, the
    // write fails with FALSE.
    if (const auto sink = ReporterServices().WebClientOutput; sink && buffer && bytes)
        sink(nullptr, buffer, *bytes);
    const WriteClientType previous = g_previousWriteClient.load();
    return previous ? previous(connection, buffer, bytes, reserved) : FALSE;
}

DWORD WINAPI HookedHttpExtensionProc(EXTENSION_CONTROL_BLOCK* block)
{
    if (block) {
        g_isapiBlock = block;
        // The comparison keeps a block that comes in twice from storing the wrapper as its own
        // previous, which would make HookedWriteClient call itself.
        if (block->WriteClient != HookedWriteClient) g_previousWriteClient = block->WriteClient;
        block->WriteClient = HookedWriteClient;
    }
    // Without a kept original entry, the request ends with HSE_STATUS_ERROR.
    return CapturedProcedures().HttpExtensionProc ? CapturedProcedures().HttpExtensionProc(block) : HSE_STATUS_ERROR;
}

DWORD WINAPI HookedResumeThread(HANDLE thread)
{
    return OnResumeThread(RealProcedure(CapturedProcedures().ResumeThread, "ResumeThread"), thread);
}

void WINAPI HookedExitThread(DWORD exitCode)
{
    // All reporter cleanup runs before the real ExitThread, since no code of this thread runs
    // after it.
    OnThreadExit();
    // The thread's reporter block and its copy of its stack die with it.
    ReleaseSavedStackOf(::GetCurrentThreadId());
    ReleaseThreadState();
    RealProcedure(CapturedProcedures().ExitThread, "ExitThread")(exitCode);
}

} // extern "C"

} // namespace kv::crashreport
