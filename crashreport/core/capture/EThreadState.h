#pragma once
// The reporter's data of one thread: where the last raise started, the
// synthetic record and registers of that raise, and the flags that keep a
// report from re-entering itself. Reached through a TLS slot; the block is
// taken from the process heap when the thread is registered (never from the
// C++ allocator, which a raise may interrupt, and never on the capture path).
#include <windows.h>

#include <cstdint>

#include "crashreport/core/EObjects.h"
#include "crashreport/core/capture/EHandledAnalysis.h"

namespace kv::crashreport {

// The part of a CONTEXT that the reporter keeps and copies (up to the
// extended registers) and the size of an EXCEPTION_RECORD.
constexpr std::size_t kContextCopySize = 204;
constexpr std::size_t kRecordCopySize = 80;
static_assert(offsetof(CONTEXT, ExtendedRegisters) == kContextCopySize);
static_assert(sizeof(EXCEPTION_RECORD) == kRecordCopySize);

// The last exception raised, as the process or one thread recorded it.
struct LastExceptionInfo {
    const void* Object = nullptr;
    const void* Address = nullptr;
    bool IsNative = false;
    const void* LastNonNilObject = nullptr;
    const void* LastNonNilAddress = nullptr;
};

struct ThreadExceptionState {
    std::uint32_t StackPoint = 0;    // where a report's stack walk starts (0: not set)
    std::uint32_t RaiseFrame = 0;    // stack position of the raising call
    std::uint32_t RaiseRegister = 0; // second register of the raise (Ecx of the synthetic context)
    CONTEXT Context;                 // ContextFlags 0: empty; only the first 204 bytes are kept
    EXCEPTION_RECORD ExceptionRecord;
    std::uint8_t ReportInProgress = 0;
    std::uint8_t HandlingInProgress = 0;
    volatile LONG RaiseGuard = 0;
    // Set while the reporter reads memory that may fault on purpose: the
    // vectored handler keeps nothing of those faults.
    std::uint8_t Probing = 0;
    // The class and address of the last report this thread made.
    ThreadExceptionClassRecord Reported;
    // The last exception raised on this thread: threads that raise at once
    // each keep their own.
    LastExceptionInfo Last;
    // The handler chain as it stood when the vectored handler first saw the
    // fault at FaultChainAddress (its records are unwound before the
    // fault's object is made).
    const void* FaultChainAddress = nullptr;
    TSehChainSnapshot FaultChain;
    // The object this thread reported at its raise: the handler slot that
    // receives it afterwards does not report it again.
    const void* ReportedAtRaise = nullptr;
    bool ReportedAtRaiseResult = true; // that report's handling result
    // A copy of the raising stack for a report made inside a catch block
    // (taken from the thread's saved copy, which its next raise replaces).
    std::uint8_t* ReportStack = nullptr;
    // The exception a method run on another thread raised for this one,
    // thrown again here, and the copy of the stack at its first throw.
    const void* CarriedObject = nullptr;
    const void* CarriedAddress = nullptr;
    std::uint8_t* CarriedStack = nullptr;
    std::uint32_t CarriedLength = 0;
    std::uint32_t CarriedOrigin = 0; // the stack address the copy begins at
};

// The calling thread's state when it has one; never allocates. The capture
// path uses this alone.
ThreadExceptionState* ExistingThreadState() noexcept;
// A block for a thread about to start: the CreateThread hook sets it aside
// for the new thread, which adopts it as its first act. nullptr when the
// heap refuses it.
ThreadExceptionState* NewThreadState() noexcept;
void AdoptThreadState(ThreadExceptionState* state) noexcept;
void FreeThreadState(ThreadExceptionState* state) noexcept;
// The calling thread's state, set aside now when it has none (the start-up
// for the main thread, the report for a thread the hook never saw); nullptr
// only when the heap refuses the block.
ThreadExceptionState* CurrentThreadState() noexcept;
// Frees the calling thread's block (its last act).
void ReleaseThreadState() noexcept;
// A library's very end (after its leak report): the slot goes back, and the
// calling thread's block; from then on no thread has reporter data here. A
// program's slot stays to the process's end.
void ReleaseThreadStateSlot() noexcept;
// The calling thread runs a report (the exception thread, or the capturing
// thread of an inline report): what it raises is the reporter's own failure,
// never a new report.
bool ReportRunsOnThisThread() noexcept;

// Clears the synthetic context and record and the stack point.
void ClearSyntheticRaise(ThreadExceptionState& state) noexcept;

// RAII: the reporter reads memory that may fault on purpose.
class ProbingScope {
public:
    ProbingScope() noexcept;
    ~ProbingScope();
    ProbingScope(const ProbingScope&) = delete;
    ProbingScope& operator=(const ProbingScope&) = delete;

private:
    ThreadExceptionState* state_;
    std::uint8_t previous_;
};

} // namespace kv::crashreport
