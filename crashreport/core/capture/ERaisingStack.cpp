/*
 * Gives the reporter a copy of the stack an exception was raised on. A raise on this thread is
 * copied into a per-thread block that is allocated once and then reused. An exception carried back
 * to a waiting thread is copied by NoteCarriedException into a block of its own and kept in a
 * small locked list. TakeCarriedException later moves it into the receiving thread's state, where
 * CarriedStackForReport and RaisingStackForReport find it.
 */
#include "crashreport/core/capture/ERaisingStack.h"

#include <windows.h>

#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/capture/ECapture.h"
#include "crashreport/core/capture/EThreadState.h"
#include "platform/runtime/SpinLock.h"

namespace kv::crashreport {
namespace {

std::uint8_t* NewStackBlock() noexcept
{
    return static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, kSavedStackSize, MEM_COMMIT | MEM_RESERVE,
                                                     PAGE_READWRITE));
}

void FreeStackBlock(std::uint8_t*& block) noexcept
{
    if (block) ::VirtualFree(block, 0, MEM_RELEASE);
    block = nullptr;
}

// The address a thread's saved copy keeps for a raise: a native raise's
// return address minus the call.
const void* KeptAddress(const void* object, const void* address) noexcept
{
    bool native = false;
    try {
        native = IsNativeRaisedException(object);
    } catch (...) {
    }
    // If the type test throws, the exception counts as not native. A native raise keeps its return
    // address less the 5-byte call: a return to 0x401005 keeps 0x401000. A null address stays
    // null.
    return native && address ? static_cast<const char*>(address) - 5 : address;
}

TReportStack RangeOf(const std::uint8_t* block, std::uint32_t length, std::uint32_t origin,
                     TAsynchronousException kind) noexcept
{
    TReportStack stack;
    stack.AsynchronousKind = kind;
    // A missing block or a zero length leaves StackPoint, TopOfStack and Origin at their defaults,
    // but the kind is still set.
    if (block && length) {
        stack.StackPoint = reinterpret_cast<std::uint32_t>(block);
        stack.TopOfStack = stack.StackPoint + length;
        stack.Origin = origin;
    }
    return stack;
}

// Exceptions on their way back to a waiting thread. Few at a time: one per
// thread waiting for the main thread; the oldest gives way.
struct TCarried {
    const void* Object;
    const void* Address;
    std::uint8_t* Stack;
    std::uint32_t Length;
    std::uint32_t Origin;
};
constexpr int kCarriedSlots = 8;
TCarried g_carried[kCarriedSlots];
int g_carriedCount = 0;
SRWLOCK g_carriedLock = SRWLOCK_INIT;

int FindCarried(const void* object) noexcept
{
    for (int i = 0; i < g_carriedCount; ++i)
        if (g_carried[i].Object == object) return i;
    return -1;
}

// Shifts the later entries down so the list stays oldest first and index 0 is the one evicted. The
// caller then owns the returned Stack and must free it.
TCarried RemoveCarried(int index) noexcept
{
    const TCarried taken = g_carried[index];
    for (int i = index + 1; i < g_carriedCount; ++i) g_carried[i - 1] = g_carried[i];
    --g_carriedCount;
    return taken;
}

} // namespace

TReportStack CarriedStackForReport(const void* object) noexcept
{
    const ThreadExceptionState* state = ExistingThreadState();
    if (!object || !state || state->CarriedObject != object) return TReportStack{};
    return RangeOf(state->CarriedStack, state->CarriedLength, state->CarriedOrigin, aeSynchronize);
}

TReportStack RaisingStackForReport(const void* object, const void* address) noexcept
{
    // The kind is aeSynchronize whenever this thread took this object, even if the range is empty,
    // so a taken exception never falls back to the thread's own copy.
    if (const TReportStack carried = CarriedStackForReport(object); carried.AsynchronousKind == aeSynchronize)
        return carried;
    ThreadExceptionState* state = ExistingThreadState();
    if (!state || !address) return TReportStack{};
    // The block is allocated on first use and kept on the thread for every later report. If the
    // allocation fails, no stack is reported.
    if (!state->ReportStack) state->ReportStack = NewStackBlock();
    if (!state->ReportStack) return TReportStack{};
    std::uint32_t origin = 0;
    const std::size_t length = ReadSavedStackOf(::GetCurrentThreadId(), KeptAddress(object, address),
                                                state->ReportStack, kSavedStackSize, &origin);
    return RangeOf(state->ReportStack, static_cast<std::uint32_t>(length), origin, aeNone);
}

void NoteCarriedException(const void* object) noexcept
{
    if (!object) return;
    const void* address = RaiseAddressOf(object);
    // The allocation and the copy come before the lock, which covers only the list. An empty copy
    // keeps no block, leaving Stack null and Length zero.
    std::uint8_t* stack = NewStackBlock();
    std::uint32_t origin = 0;
    const std::size_t length =
        stack ? ReadSavedStackOf(::GetCurrentThreadId(), KeptAddress(object, address), stack, kSavedStackSize, &origin)
              : 0;
    if (length == 0) FreeStackBlock(stack);
    ExclusiveSrwHold hold(g_carriedLock);
    // Noting the same object a second time drops its earlier copy, so each object appears in the
    // list at most once.
    if (const int known = FindCarried(object); known >= 0) {
        TCarried replaced = RemoveCarried(known);
        FreeStackBlock(replaced.Stack);
    }
    if (g_carriedCount == kCarriedSlots) {
        TCarried oldest = RemoveCarried(0);
        FreeStackBlock(oldest.Stack);
    }
    g_carried[g_carriedCount++] = TCarried{object, address, stack, static_cast<std::uint32_t>(length), origin};
}

bool IsCarriedException(const void* object) noexcept
{
    if (!object) return false;
    ExclusiveSrwHold hold(g_carriedLock);
    return FindCarried(object) >= 0;
}

void TakeCarriedException(const void* object) noexcept
{
    ThreadExceptionState* state = ExistingThreadState();
    if (!state || !object) return;
    // An object that is not in the list still becomes this thread's carried object, only with no
    // stack.
    TCarried taken{object, nullptr, nullptr, 0, 0};
    {
        ExclusiveSrwHold hold(g_carriedLock);
        if (const int index = FindCarried(object); index >= 0) taken = RemoveCarried(index);
    }
    // The thread's previous carried block is released here. The new block is owned by the thread
    // state from now on.
    FreeStackBlock(state->CarriedStack);
    state->CarriedObject = object;
    state->CarriedAddress = taken.Address;
    state->CarriedStack = taken.Stack;
    state->CarriedLength = taken.Length;
    state->CarriedOrigin = taken.Origin;
}

} // namespace kv::crashreport
