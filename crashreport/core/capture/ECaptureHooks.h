#pragma once
// The capture hooks' own parts that their installation and the report entry
// (ECapture.cpp) share with them. Everything in ECaptureHooks.cpp runs while
// an exception is captured, before anything is decided, perhaps inside
// operator new or with the heap's lock taken: it allocates nothing (checked
// by tools/check-runtime-allocation.py).
#include <windows.h>
#include <httpext.h>

#include <typeinfo>

#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/capture/EThreadState.h"
#include "platform/runtime/RuntimeObserver.h"

extern "C" {
// The real RtlUnwind, for the assembly entry of its hook.
extern const void* kv_real_rtl_unwind;
}

namespace kv::crashreport {

// The procedures the import hooks call on: kernel32's own (looked up when a
// hook runs before its import was patched) and the ISAPI entry the wrapper
// detoured. The installation fills them.
struct TCapturedProcedures {
    void(WINAPI* RaiseException)(DWORD, DWORD, DWORD, const ULONG_PTR*) = nullptr;
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
    HANDLE(WINAPI* CreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) = nullptr;
    DWORD(WINAPI* ResumeThread)(HANDLE) = nullptr;
    void(WINAPI* ExitThread)(DWORD) = nullptr;
    DWORD(WINAPI* HttpExtensionProc)(EXTENSION_CONTROL_BLOCK*) = nullptr;
};
TCapturedProcedures& CapturedProcedures() noexcept;

// What the runtime's raise, search and end-of-catch wraps tell the reporter.
const runtime::RuntimeObserver& CaptureObserver() noexcept;
LONG CALLBACK ReporterVectoredHandler(EXCEPTION_POINTERS* pointers);

// RAII of the per-thread re-entry guard of the raise filter: an exception
// raised while the filter runs passes unfiltered.
class RaiseGuard {
public:
    explicit RaiseGuard(ThreadExceptionState* state) noexcept
        : state_(state), held_(state && ::InterlockedCompareExchange(&state->RaiseGuard, 1, 0) == 0),
          lastError_(::GetLastError())
    {
    }
    ~RaiseGuard()
    {
        if (held_) ::InterlockedExchange(&state_->RaiseGuard, 0);
        ::SetLastError(lastError_);
    }
    RaiseGuard(const RaiseGuard&) = delete;
    RaiseGuard& operator=(const RaiseGuard&) = delete;
    bool Held() const noexcept { return held_; }

private:
    ThreadExceptionState* state_;
    bool held_;
    DWORD lastError_;
};

// Whether the raise filter looks at this object on this thread at all.
bool ShouldFilterOnThisThread(const void* object, const std::type_info* type = nullptr) noexcept;
// A processor or system fault made into an exception is no native raise.
bool IsNativeRaise(const void* object, const std::type_info* type = nullptr) noexcept;
// This thread already reported this object at this address.
bool AlreadyReportedOnThread(const ThreadExceptionState* state, const void* object, const void* address) noexcept;

// The report of an exception that no handler of the program will take: from
// here on the report may allocate (ECapture.cpp).
void ReportUnhandledRaise(ThreadExceptionState* state, const void* object, const void* address, bool isNative,
                          TAsynchronousException kind);

} // namespace kv::crashreport
