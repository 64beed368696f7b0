#include "crashreport/core/EFreezeWatchdog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EReadableMemory.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/capture/EThreadState.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"
#include "platform/WorkerThread.h"
#include "platform/runtime/SpinLock.h"

namespace kv::crashreport {
namespace {

constexpr DWORD kPingMs = 50;
// After an answer the window is left alone for six pings' time.
constexpr int kRestsAfterAnswer = 6;
constexpr std::size_t kStackCopySize = 102400;
constexpr DWORD kRegisterFlags = CONTEXT_CONTROL | CONTEXT_INTEGER; // 0x10003
// A library being unloaded gives its watchdog this long to leave its loop
// before the thread is ended where it stands.
constexpr DWORD kUnloadGraceMs = 1000;

using ResumeThreadProc = DWORD(WINAPI*)(HANDLE);

// kernel32's own ResumeThread: the watchdog's resume of the main thread is
// none of the program's, and the thread hooks must not record the watchdog
// as the main thread's resumer (nor copy its stack while the main thread may
// still hold the heap's lock).
ResumeThreadProc RealResumeThread() noexcept
{
    static const auto resume =
        reinterpret_cast<ResumeThreadProc>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "ResumeThread"));
    return resume;
}

std::int64_t FreezeTimeoutMs() noexcept
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    const std::int32_t seconds = options ? options->FreezeTimeout() : 60;
    // A time-out below a second would report a window that answers.
    return std::int64_t{std::max<std::int32_t>(seconds, 1)} * 1000;
}

// Called while the main thread is suspended: allocates nothing, takes no lock.
std::size_t CopyStack(std::uint32_t from, std::uint32_t top, std::uint8_t* to) noexcept
{
    if (!to || from == 0 || top <= from) return 0;
    return CopyGuarded(to, reinterpret_cast<const void*>(from), std::min<std::size_t>(top - from, kStackCopySize));
}

} // namespace

// The watchdog's thread. Its class name keeps the thread hooks from listing
// it among the program's threads: a report neither shows nor pauses it.
class TFreezeThread final : public kv::WorkerThread {
public:
    TFreezeThread()
        : wake_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), left_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stackCopy_(static_cast<std::uint8_t*>(
              ::VirtualAlloc(nullptr, kStackCopySize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
    }

    ~TFreezeThread() override
    {
        if (stackCopy_) ::VirtualFree(stackCopy_, 0, MEM_RELEASE);
    }

    // Ends the loop at its next turn, also from a pause.
    void AskToEnd() noexcept
    {
        Terminate();
        ::SetEvent(wake_.Get());
    }

    // Whether the thread has left its loop within `timeoutMs`.
    bool WaitUntilLeft(DWORD timeoutMs) noexcept { return ::WaitForSingleObject(left_.Get(), timeoutMs) == WAIT_OBJECT_0; }

protected:
    void Execute() override
    {
        SetFreezeWatchdogThreadId(ThreadId());
        struct Left {
            TFreezeThread& thread;
            ~Left()
            {
                ClearFreezeWatchdogThreadId(thread.ThreadId());
                ::SetEvent(thread.left_.Get());
            }
        } left{*this};
        while (!Terminated())
            if (WaitForFreeze()) ReportFreeze();
    }

private:
    // Sleeps, or less when asked to end; false once asked.
    bool Pause(DWORD ms) noexcept
    {
        ::WaitForSingleObject(wake_.Get(), ms);
        return !Terminated();
    }

    // Pings the main thread's main window until it has not answered for the
    // freeze time-out; false when asked to end first. Without such a window
    // there is nothing to watch: it waits for one.
    bool WaitForFreeze()
    {
        std::int64_t unanswered = 0;
        do {
            HWND window = FindThreadMainWindow(ReporterMainThreadId());
            while (!window) {
                if (!Pause(kPingMs)) return false;
                window = FindThreadMainWindow(ReporterMainThreadId());
            }
            DWORD_PTR answer = 0;
            if (::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, kPingMs, &answer)) {
                for (int rest = 0; rest < kRestsAfterAnswer && Pause(kPingMs); ++rest) {
                }
                unanswered = 0;
            } else {
                unanswered += kPingMs;
            }
        } while (!Terminated() && unanswered < FreezeTimeoutMs());
        return !Terminated();
    }

    void ReportFreeze()
    {
        HANDLE mainThread = ReporterMainThreadHandle();
        const ResumeThreadProc resume = RealResumeThread();
        if (!mainThread || !resume) return;
        // Everything the report needs is made before the main thread stops.
        const EFrozenApplication frozen(AnsiToWide(CurrentText(mtException_AntiFreeze)));
        const std::uint32_t stackTop = ReporterMainThreadStackTop();
        CONTEXT context;
        std::memset(&context, 0, sizeof context);
        context.ContextFlags = kRegisterFlags;
        if (::SuspendThread(mainThread) == static_cast<DWORD>(-1)) return;
        const bool taken = ::GetThreadContext(mainThread, &context) && context.Eip != 0 && context.Esp != 0;
        const std::size_t length = taken ? CopyStack(context.Esp, stackTop, stackCopy_) : 0;
        resume(mainThread);
        if (!taken) return;
        // The report scans the copy: the main thread has gone on meanwhile.
        const auto copy = reinterpret_cast<std::uint32_t>(stackCopy_);
        ProcessCaughtException(&frozen, reinterpret_cast<const void*>(context.Eip), false, nullptr, false, aeNone,
                               ReporterModule(), rtLocal, nullptr, &context, copy,
                               copy + static_cast<std::uint32_t>(length), context.Esp);
    }

    kv::KernelHandle wake_;
    kv::KernelHandle left_;
    std::uint8_t* stackCopy_;
};

namespace {

// The running watchdog and those asked to end that nobody could wait for
// yet. Plain pointers: nothing here is destroyed at the program's end, where
// a library's unit end could not wait for a thread.
SRWLOCK g_lock = SRWLOCK_INIT;
TFreezeThread* g_watchdog = nullptr;
constexpr int kRetiredSlots = 8;
TFreezeThread* g_retired[kRetiredSlots] = {};
std::atomic<bool> g_starting{false};

bool IsLibrary() noexcept { return ReporterModule() != ::GetModuleHandleW(nullptr); }

// Waiting for `thread` from here could never end: the thread itself, a
// report's thread (the watchdog may wait for that report), or a thread that
// holds the reports' lock while it waits for one (the watchdog may wait for
// that lock).
bool MayWaitFor(const TFreezeThread& thread) noexcept
{
    if (thread.ThreadId() == ::GetCurrentThreadId()) return false;
    const ThreadExceptionState* state = ExistingThreadState();
    return !(state && (state->ReportInProgress || state->HandlingInProgress));
}

// In a library being unloaded the loader lock is held: a thread cannot end
// before it is released. The watchdog gets a moment to leave its loop (it
// then waits inside ExitThread, holding nothing of ours); otherwise it is
// ended where it stands.
void EndAtUnload(TFreezeThread* thread) noexcept
{
    thread->AskToEnd();
    if (!thread->WaitUntilLeft(kUnloadGraceMs)) thread->Kill(1);
    delete thread;
}

void Release(TFreezeThread* thread) noexcept
{
    thread->AskToEnd();
    kv::WorkerThreadRelease{}(thread);
}

void Retire(TFreezeThread* thread) noexcept
{
    thread->AskToEnd();
    ExclusiveSrwHold hold(g_lock);
    for (TFreezeThread*& slot : g_retired)
        if (!slot) {
            slot = thread;
            return;
        }
    // Every slot taken: this one ends all the same, its object stays.
}

// Waits for the retired watchdogs this thread may wait for.
void ReapRetired(bool unloading) noexcept
{
    for (;;) {
        TFreezeThread* thread = nullptr;
        {
            ExclusiveSrwHold hold(g_lock);
            for (TFreezeThread*& slot : g_retired)
                if (slot && (unloading || MayWaitFor(*slot))) {
                    thread = slot;
                    slot = nullptr;
                    break;
                }
        }
        if (!thread) return;
        unloading ? EndAtUnload(thread) : Release(thread);
    }
}

bool UsesMainModuleWatchdog(const TOspreyModuleOptions* options) noexcept
{
    return MainModuleCarriesReporter() && options && options->BehaviourOptions().Contains(boUseMainModuleOptions);
}

} // namespace

void StartFreezeWatchdog()
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (UsesMainModuleWatchdog(options) || IsHostIDE()) return;
    if (g_starting.exchange(true)) return;
    struct Started {
        ~Started() { g_starting = false; }
    } started;
    ReapRetired(false);
    if (!options || !options->FreezeActivate()) return;
    ExclusiveSrwHold hold(g_lock);
    if (g_watchdog) return;
    kv::OwnedWorkerThread<TFreezeThread> thread = kv::WorkerThread::Create<TFreezeThread>();
    thread->SetPriority(THREAD_PRIORITY_NORMAL);
    thread->Resume();
    g_watchdog = thread.release();
}

void StopFreezeWatchdog()
{
    if (IsHostIDE()) return;
    // A library's reporter stops only at its unit end, when it is unloaded.
    const bool unloading = IsLibrary() && !ReporterActive();
    TFreezeThread* thread = nullptr;
    {
        ExclusiveSrwHold hold(g_lock);
        std::swap(thread, g_watchdog);
    }
    if (thread) {
        if (unloading)
            EndAtUnload(thread);
        else if (MayWaitFor(*thread))
            Release(thread);
        else
            Retire(thread);
    }
    ReapRetired(unloading);
}

void SwitchFreezeWatchdog(bool run)
{
    if (run)
        StartFreezeWatchdog();
    else
        StopFreezeWatchdog();
}

bool FreezeWatchdogRunning() noexcept { return FreezeWatchdogThreadId() != 0; }

DWORD FreezeWatchdogThreadId() noexcept
{
    ExclusiveSrwHold hold(g_lock);
    return g_watchdog ? g_watchdog->ThreadId() : 0;
}

} // namespace kv::crashreport
