// A DLL that carries the crash reporter and its data, loaded by
// kv_crash_probe_data: its reporter passes its captures on to the program's.
#include <windows.h>
#include <httpext.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EFreezeWatchdog.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/capture/ECapture.h"
#include "platform/Exceptions.h"

class ProbeDllError : public std::runtime_error {
public:
    ProbeDllError() : std::runtime_error("in the DLL") {}
};

namespace {
[[gnu::noinline]] void ThrowInDll() { throw ProbeDllError(); }
} // namespace

// Throws and catches inside the DLL.
extern "C" __declspec(dllexport) int ProbeDllThrowCaught()
{
    try {
        ThrowInDll();
    } catch (const ProbeDllError&) {
        return 1;
    }
    return 0;
}

// A failure inside one of the DLL's callbacks: the DLL's handler slot. The
// handler the reporter calls on to is a quiet one (no message box).
extern "C" __declspec(dllexport) void ProbeDllGuardedThrow()
{
    kv::crashreport::UnhookPackageHandlers();
    kv::SetApplicationExceptionHandler([](const std::exception_ptr&) {});
    kv::crashreport::HookPackageHandlers();
    kv::GuardedCallback([] { ThrowInDll(); });
}

namespace {
std::string g_pages;

void KeepPage(HANDLE file, const void* buffer, DWORD count)
{
    g_pages += file ? "[file]" : "[client]";
    g_pages.append(static_cast<const char*>(buffer), count);
}
} // namespace

// An ISAPI extension's entry point: the reporter detours it when the DLL
// starts, so that what it writes to the client passes the reporter's sink.
extern "C" __declspec(dllexport) __attribute__((noinline, ms_hook_prologue)) DWORD WINAPI
HttpExtensionProc(EXTENSION_CONTROL_BLOCK* block)
{
    char page[] = "<html>page</html>";
    DWORD length = sizeof page - 1;
    block->WriteClient(block->ConnID, page, &length, 0);
    return HSE_STATUS_SUCCESS;
}

// The pages the reporter's sink saw, from here on.
extern "C" __declspec(dllexport) const char* ProbeDllWatchPages(int start)
{
    if (start) {
        g_pages.clear();
        kv::crashreport::ReplaceReporterService(&kv::crashreport::TReporterServices::WebClientOutput, KeepPage);
    }
    return g_pages.c_str();
}

namespace {
DWORD WINAPI WaitInDll(void* release)
{
    ::WaitForSingleObject(static_cast<HANDLE>(release), 10000);
    return 0;
}
} // namespace

// A thread made inside the DLL (through the DLL's own hooks), suspended until
// ProbeDllResumeThread; it waits for `release`.
extern "C" __declspec(dllexport) HANDLE ProbeDllCreateThread(HANDLE release, DWORD* id)
{
    return ::CreateThread(nullptr, 0, WaitInDll, release, CREATE_SUSPENDED, id);
}

extern "C" __declspec(dllexport) void ProbeDllResumeThread(HANDLE thread) { ::ResumeThread(thread); }

// Turns the DLL's own freeze watchdog on (it watches the program's main
// thread); its thread id, 0 when none started. Unloading the DLL must not
// wait for it.
extern "C" __declspec(dllexport) DWORD ProbeDllStartWatchdog()
{
    kv::crashreport::TOspreyModuleOptions* options = kv::crashreport::CurrentOspreyLogOptions();
    auto behaviour = options->BehaviourOptions();
    behaviour.Exclude(kv::crashreport::boUseMainModuleOptions);
    options->SetBehaviourOptions(behaviour);
    options->SetFreezeTimeout(1);
    options->SetFreezeActivate(true);
    return kv::crashreport::FreezeWatchdogThreadId();
}

// A fault in the DLL's own code: the program's reporter makes the report
// with the options the DLL's reporter data and ProbeDllUseMailPeer give it.
extern "C" __declspec(dllexport) __attribute__((noinline)) void ProbeDllWriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 2;
}

// Points the DLL's own options at the loopback mail peer and the test's
// folder; the program's reporter reads them from the copy the DLL shares.
extern "C" __declspec(dllexport) void ProbeDllUseMailPeer(int port, const char* folder, int useMainModuleOptions)
{
    kv::crashreport::TOspreyModuleOptions* options = kv::crashreport::CurrentOspreyLogOptions();
    options->BeginUpdate();
    options->SetSMTPPort(static_cast<std::uint16_t>(port));
    options->SetOutputPath(folder);
    options->SetAutoCrashOperation(kv::crashreport::tbNone);
    auto behaviour = options->BehaviourOptions();
    if (useMainModuleOptions != 0)
        behaviour.Include(kv::crashreport::boUseMainModuleOptions);
    else
        behaviour.Exclude(kv::crashreport::boUseMainModuleOptions);
    options->SetBehaviourOptions(behaviour);
    options->EndUpdate();
}
