// A child process for the thread-registry tests: it carries reporter data, so
// its reporter starts and hooks CreateThread, ResumeThread and ExitThread.
// Runs one case and writes what it found, one "key=value" line at a time,
// to a log file:
//   kv_thread_probe CASE LOGFILE
// Reports are recorded by the report procedure ("report ..." lines) instead
// of being shown.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EFrameworkHandlers.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/core/capture/EThreadHooks.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/ProgramPhase.h"
#include "platform/WorkerThread.h"
#include "ProbeSupport.h"

namespace cr = kv::crashreport;

// Outside any namespace: the registry shows these plain class names.
class ProbeWorker : public kv::WorkerThread {
public:
    // The worker keeps the event handle without closing it; each case holds the event in a
    // KernelHandle that outlives the thread's wait.
    explicit ProbeWorker(HANDLE release) : release_(release) {}

protected:
    // The wait is bounded at 10 s, so a case that never sets the event still sees its worker end.
    void Execute() override { ::WaitForSingleObject(release_, 10000); }

private:
    HANDLE release_;
};

// The exception each thrower raises; RecordReport logs the class name the reporter finds for it.
class ThreadProbeError : public std::runtime_error {
public:
    ThreadProbeError() : std::runtime_error("thread probe") {}
};

// Named as one of the reporter's own threads.
namespace probe_own {
// RunWorkerCase starts one of these and logs whether the registry lists it under this name
// ("reporter-thread-listed").
class TExceptionThread : public ProbeWorker {
public:
    using ProbeWorker::ProbeWorker;
};
} // namespace probe_own

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;

// Called from the main thread, from the workers and from RecordReport on the throwing threads
// alike.
void Log(const std::string& line) { kvprobe::LogLine(g_log, line); }

// The value half of the "key=value" lines for yes/no findings.
std::string Flag(bool value) { return value ? "1" : "0"; }

// The live record of a thread, as a snapshot; ID 0 when it is not listed.
cr::TOspreyThreadInfo RecordOf(DWORD id)
{
    // The lookup runs on a list built from the live one rather than on the registry itself.
    cr::TOspreyThreadsList snapshot(*cr::LiveThreadsList());
    const int index = snapshot.FindByThreadID(id);
    // A miss (index -1) yields a default record, so callers tell listed from unlisted by comparing
    // its ID with the one asked for.
    return index >= 0 ? *snapshot.Items(index) : cr::TOspreyThreadInfo();
}

// True only when the record found carries exactly this thread ID.
bool Listed(DWORD id) { return RecordOf(id).ID == id; }

void WaitForThreadEnd(DWORD id)
{
    // The case's own SYNCHRONIZE handle, for threads whose handles it never held; if OpenThread
    // fails there is nothing to wait on and the call returns at once.
    kv::KernelHandle thread(::OpenThread(SYNCHRONIZE, FALSE, id));
    if (thread) ::WaitForSingleObject(thread.Get(), 10000);
}

// Body of the threads the creator cases make: it only waits, at most 10 s, for the release event.
DWORD WINAPI WaitForRelease(void* release)
{
    ::WaitForSingleObject(static_cast<HANDLE>(release), 10000);
    return 0;
}

// ---- Who is the creator

struct Created {
    // Handle and ID are written by CreateFromHelper on the helper thread and read by CreatorOf
    // only after that helper has ended.
    HANDLE handle = nullptr;
    DWORD id = 0;
    // Passed to CreateThread: 0 or CREATE_SUSPENDED.
    DWORD flags = 0;
    HANDLE release = nullptr;
};

DWORD WINAPI CreateFromHelper(void* parameter)
{
    auto* created = static_cast<Created*>(parameter);
    // The call runs on the helper, so a registry that records its caller names the helper, not the
    // main thread.
    created->handle = ::CreateThread(nullptr, 0, WaitForRelease, created->release, created->flags, &created->id);
    return 0;
}

// Kept out of line, and with the barrier after the call keeping the call from being its last step,
// so a frame named ResumeFromMain is on the main thread's stack at the resume; CreatorOf searches
// for that name.
[[gnu::noinline]] DWORD ResumeFromMain(HANDLE thread)
{
    const DWORD previous = ::ResumeThread(thread);
    asm volatile("" ::: "memory");
    return previous;
}

// A helper thread makes the thread; with CREATE_SUSPENDED the main thread
// resumes it later.
std::string CreatorOf(DWORD flags, HANDLE release, DWORD& helperId, bool& resumerStackNamed)
{
    Created created;
    created.flags = flags;
    created.release = release;
    // The main thread makes the helper and waits up to 10 s for it to finish creating the target
    // thread.
    kv::KernelHandle helper(::CreateThread(nullptr, 0, CreateFromHelper, &created, 0, &helperId));
    ::WaitForSingleObject(helper.Get(), 10000);
    // Takes over the target's handle, so it is closed when CreatorOf returns.
    kv::KernelHandle thread(created.handle);
    if (flags & CREATE_SUSPENDED) {
        ::Sleep(50);
        // 50 ms after a suspended creation the record must still have no caller; a CallerID
        // already set means the record was completed before the resume.
        if (RecordOf(created.id).CallerID != 0) return "resumed-before-its-time";
        // Only the suspended case resumes, and it does so from the main thread, so its expected
        // creator is "main".
        ResumeFromMain(thread.Get());
    }
    const cr::TOspreyThreadInfo record = RecordOf(created.id);
    cr::TOspreyStackList stack;
    // Fills `stack` from the record's creator data; the loop then looks for a ResumeFromMain entry
    // on the caller's thread that is not marked as the running thread.
    cr::AddCreatorStack(stack, record);
    resumerStackNamed = false;
    for (int i = 0; i < stack.Count(); ++i)
        if (stack[i]->ProcedureName.find("ResumeFromMain") != std::string::npos && stack[i]->ThreadID == record.CallerID &&
            !stack[i]->RunningThread)
            resumerStackNamed = true;
    // With CREATE_SUSPENDED the expected answer is "main" (the resumer); with 0 it is "helper",
    // the thread that called CreateThread.
    return record.CallerID == ::GetCurrentThreadId() ? "main" : record.CallerID == helperId ? "helper" : "other";
}

void RunCreatorCase()
{
    kv::KernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD helperId = 0;
    bool named = false;
    // Both calls share one release event, so both threads wait until the SetEvent at the end;
    // helperId and `named` are simply overwritten by the second call.
    Log("suspended-creator=" + CreatorOf(CREATE_SUSPENDED, release.Get(), helperId, named));
    Log("suspended-creator-stack-names-resumer=" + Flag(named));
    Log("running-creator=" + CreatorOf(0, release.Get(), helperId, named));
    ::SetEvent(release.Get());
}

// ---- Workers

void RunWorkerCase()
{
    kv::KernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Start returns a worker the case does not own; only its ID is kept for the lookups and the
    // final wait.
    ProbeWorker* worker = kv::WorkerThread::Start<ProbeWorker>(release.Get());
    const DWORD workerId = worker->ThreadId();
    const cr::TOspreyThreadInfo record = RecordOf(workerId);
    Log("worker-listed=" + Flag(record.ID == workerId));
    Log("worker-class=" + cr::ThreadClassName(record));
    // The record's Thread field is compared with the object seen through its WorkerThread base.
    Log("worker-object=" + Flag(record.Thread == static_cast<kv::WorkerThread*>(worker)));
    Log("worker-runtime=" + Flag(cr::IsRuntimeThread(record)));
    // Start is called on the main thread, so the creator should be "main".
    Log("worker-creator=" + std::string(record.CallerID == ::GetCurrentThreadId() ? "main" : "other"));

    // Create, unlike Start, hands back an owner; the worker is given a priority and then resumed
    // before its record is read.
    auto owned = kv::WorkerThread::Create<ProbeWorker>(release.Get());
    owned->SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    owned->Resume();
    const DWORD ownedId = owned->ThreadId();
    Log("owned-class=" + cr::ThreadClassName(RecordOf(ownedId)));

    // A thread named like one of the reporter's own, to see whether the registry lists it.
    const DWORD ownId = kv::WorkerThread::Start<probe_own::TExceptionThread>(release.Get())->ThreadId();
    Log("reporter-thread-listed=" + Flag(Listed(ownId)));

    ::SetEvent(release.Get());
    // All three workers are waited for, the owned one through WaitFor and the others by ID, before
    // the listing check after their end.
    owned->WaitFor();
    WaitForThreadEnd(workerId);
    WaitForThreadEnd(ownId);
    // They left through ExitThread, before any purge.
    Log("ended-workers-listed=" + Flag(Listed(workerId) || Listed(ownedId)));
}

// ---- Plain threads

struct PlainState {
    HANDLE release = nullptr;
    // Set by StackInner once all three return addresses are stored; the main thread polls it
    // before reading the record.
    std::atomic<bool> started{false};
    // Base of the thread's stack from its TIB, compared with the record's TopOfStack.
    std::uint32_t stackBase = 0;
    // Where StackEntry returns to, expected to lie inside ThreadStartWrapper.
    const void* returnAddress = nullptr;
    // Return addresses of the calls StackEntry -> StackOuter -> StackMiddle -> StackInner.
    std::uint32_t intoInner = 0, intoMiddle = 0, intoOuter = 0;
};

[[gnu::noinline]] int StackInner(PlainState& state)
{
    // Addresses are held as 32 bits, matching the Eip/Esp context the paused-stack case reads.
    state.intoInner = reinterpret_cast<std::uint32_t>(__builtin_return_address(0));
    // Set after intoInner and before the wait, so once the main thread sees it the thread sits in
    // the wait with StackEntry, StackOuter, StackMiddle and StackInner all on its stack.
    state.started = true;
    ::WaitForSingleObject(state.release, 10000);
    return 1;
}

[[gnu::noinline]] int StackMiddle(PlainState& state)
{
    state.intoMiddle = reinterpret_cast<std::uint32_t>(__builtin_return_address(0));
    // The volatile result is used after the call, so the call stays a real call and this frame
    // stays on the stack.
    volatile int result = StackInner(state);
    return result + 1;
}

[[gnu::noinline]] int StackOuter(PlainState& state)
{
    state.intoOuter = reinterpret_cast<std::uint32_t>(__builtin_return_address(0));
    volatile int result = StackMiddle(state);
    return result + 1;
}

DWORD WINAPI StackEntry(void* parameter)
{
    auto& state = *static_cast<PlainState*>(parameter);
    state.returnAddress = __builtin_return_address(0);
    // The TIB's StackBase is the high end of this thread's stack.
    state.stackBase = reinterpret_cast<std::uint32_t>(reinterpret_cast<NT_TIB*>(::NtCurrentTeb())->StackBase);
    volatile int result = StackOuter(state);
    return static_cast<DWORD>(result);
}

// The entry of `stack` at the call that returns to `returnAddress`; -1 when none.
int CallEntry(const cr::TOspreyStackList& stack, std::uint32_t returnAddress)
{
    // An entry matches when it has debug detail and its address lies 1 to 7 bytes before the
    // return address; e.g. return 0x401005 matches an entry at 0x401000, since 0x401000 < 0x401005
    // and 0x401007 >= 0x401005.
    for (int i = 0; i < stack.Count(); ++i)
        if (stack[i]->DebugDetail != cr::ddNone && stack[i]->Addr < returnAddress && stack[i]->Addr + 7 >= returnAddress)
            return i;
    return -1;
}

void RunPlainCase(bool pause)
{
    PlainState state;
    kv::KernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state.release = release.Get();
    DWORD id = 0;
    // The creator lets its handle go at once; the registry keeps its own.
    ::CloseHandle(::CreateThread(nullptr, 0, StackEntry, &state, 0, &id));
    // The creator closed its handle above, so the case opens its own to wait for the end.
    kv::KernelHandle thread(::OpenThread(SYNCHRONIZE, FALSE, id));
    // Polls at most 1000 times 5 ms, about 5 s, for the thread to reach its wait.
    for (int i = 0; i < 1000 && !state.started; ++i) ::Sleep(5);
    // A purge runs before the lookup, so the record read next is one a purge leaves in place for a
    // running thread.
    cr::LiveThreadsList()->PurgeList();
    const cr::TOspreyThreadInfo record = RecordOf(id);
    Log("plain-listed=" + Flag(record.ID == id));
    // A plain thread: the registry should hold StackEntry as its routine and no WorkerThread
    // object.
    Log("plain-routine=" + Flag(record.CreateThreadFunction == StackEntry && record.Thread == nullptr));
    Log("plain-runtime=" + Flag(cr::IsRuntimeThread(record)));
    Log("plain-top-of-stack=" + Flag(record.TopOfStack != 0 && record.TopOfStack == state.stackBase));
    const auto wrapper = reinterpret_cast<const std::uint8_t*>(&cr::ThreadStartWrapper);
    const auto* from = static_cast<const std::uint8_t*>(state.returnAddress);
    // StackEntry's caller must lie within the first 256 bytes after ThreadStartWrapper's start.
    Log("plain-started-by-wrapper=" + Flag(from > wrapper && from < wrapper + 256));

    if (pause) {
        // Switches on showing and pausing of Windows threads in the current options; these
        // settings stay in force for the rest of the run.
        cr::TOspreyModuleOptions& options = *cr::CurrentOspreyLogOptions();
        auto callStack = options.CallStackOptions();
        callStack.Include(cr::csoShowWindowsThreads);
        options.SetCallStackOptions(callStack);
        auto behaviour = options.BehaviourOptions();
        behaviour.Include(cr::boPauseWindowsThreads);
        options.SetBehaviourOptions(behaviour);
        Log("plain-show=" + Flag(cr::ShowThreadCallStack(record, options)));
        Log("plain-pause=" + Flag(cr::PauseThread(record, options)));

        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        // SuspendThread returns -1 on failure; the context is read only while suspended, and the
        // thread is resumed only if the suspend succeeded.
        const bool paused = ::SuspendThread(record.Handle) != static_cast<DWORD>(-1);
        const bool read = paused && ::GetThreadContext(record.Handle, &context);
        std::unique_ptr<cr::TOspreyStackList> stack;
        if (read)
            stack = cr::BuildRawCallStack(reinterpret_cast<const void*>(context.Eip), context.Esp, record.TopOfStack,
                                          record.ID);
        if (paused) ::ResumeThread(record.Handle);
        Log("paused-and-read=" + Flag(read && stack));
        if (stack) {
            // intoInner is the return address inside StackMiddle, so `inner` is StackMiddle's call
            // entry, `middle` StackOuter's and `outer` StackEntry's.
            const int inner = CallEntry(*stack, state.intoInner);
            const int middle = CallEntry(*stack, state.intoMiddle);
            const int outer = CallEntry(*stack, state.intoOuter);
            // The walk lists the innermost frame first, so the three call sites must appear in
            // increasing index order.
            Log("frames-in-order=" + Flag(inner >= 0 && inner < middle && middle < outer));
            std::string names;
            for (int index : {inner, middle, outer})
                names += (index >= 0 ? (*stack)[index]->ProcedureName : std::string("?")) + ",";
            Log("frame-procedures=" + names);
            Log("frame-unit=" + (inner >= 0 ? (*stack)[inner]->UnitName : std::string("?")));
            // The reporter's own units show only their module.
            const int wrapperEntry = CallEntry(*stack, reinterpret_cast<std::uint32_t>(state.returnAddress));
            Log("wrapper-frame-module-only=" +
                Flag(wrapperEntry >= 0 && (*stack)[wrapperEntry]->DebugDetail == cr::ddModule));
        }
    }
    ::SetEvent(release.Get());
    ::WaitForSingleObject(thread.Get(), 10000);
    // Gone at its end, through the wrapper's ExitThread: no purge ran since.
    Log("plain-listed-after-end=" + Flag(Listed(id)));
}

// ---- Twenty threads throwing at once

constexpr int kThrowers = 20;

struct Thrower {
    DWORD id = 0;
    std::uint32_t stackBase = 0;
    // Set by the worker before it waits on g_go.
    const void* code = nullptr; // where its throwing routine begins
};
// Indexed by worker number; ids are written by the main thread at creation, the rest by each
// worker before the go event, and all are read only after every worker has ended.
Thrower g_throwers[kThrowers];

struct SeenReport {
    DWORD threadId;
    const void* address;
    std::uint32_t stackPoint;
    std::uint32_t topOfStack;
};
// Guards g_reports, since up to twenty throwing threads can call RecordReport at once.
CRITICAL_SECTION g_reportsLock;
std::vector<SeenReport> g_reports;
// Counts every report, whichever case raised it; the overflow case logs this count.
std::atomic<int> g_reportCount{0};
// Manual-reset event that releases all throwers together.
HANDLE g_go = nullptr;

// Stands in for the reporter's RunExceptionHandling: it stores the raising thread, address and
// stack values, logs the object's class, and counts the report.
bool RecordReport(const cr::CaughtException& caught)
{
    ::EnterCriticalSection(&g_reportsLock);
    g_reports.push_back({caught.ThreadID, caught.Address, caught.StackPoint, caught.TopOfStack});
    ::LeaveCriticalSection(&g_reportsLock);
    // The log write happens outside the lock.
    Log("report class=" + cr::ClassNameOf(caught.Object));
    ++g_reportCount;
    return true;
}

volatile int g_sink = 0;

// One instance per thrower; each writes its own N to g_sink, so the twenty bodies differ and each
// thrower raises from its own routine.
template <int N>
[[gnu::noinline]] void ThrowAt()
{
    g_sink = N;
    throw ThreadProbeError();
}

using ThrowRoutine = void (*)();
template <int... N>
constexpr std::array<ThrowRoutine, sizeof...(N)> MakeThrowers(std::integer_sequence<int, N...>)
{
    // ThrowAt<0> through ThrowAt<19>, one entry per thrower index.
    return {&ThrowAt<N>...};
}
const auto kThrowAt = MakeThrowers(std::make_integer_sequence<int, kThrowers>());

class ThrowingWorker : public kv::WorkerThread {
public:
    // Index 0..19 into g_throwers and kThrowAt.
    explicit ThrowingWorker(int index) : index_(index) {}

protected:
    void Execute() override
    {
        Thrower& self = g_throwers[index_];
        self.stackBase = reinterpret_cast<std::uint32_t>(reinterpret_cast<NT_TIB*>(::NtCurrentTeb())->StackBase);
        // The routine's start is stored so the main thread can check that the reported address
        // falls inside it.
        self.code = reinterpret_cast<const void*>(kThrowAt[static_cast<std::size_t>(index_)]);
        ::WaitForSingleObject(g_go, 10000);
        // All throwers wait on the same event (at most 10 s) and then raise together.
        kThrowAt[static_cast<std::size_t>(index_)]();
    }

private:
    int index_;
};

// Where the throwing routine that begins at `code` ends, at the latest: where
// the next one of them begins.
const void* RoutineEnd(const void* code)
{
    // Starts at the highest address; for the routine that begins last the end stays there.
    const void* end = reinterpret_cast<const void*>(~std::uintptr_t{0});
    for (ThrowRoutine routine : kThrowAt) {
        const auto* start = reinterpret_cast<const void*>(routine);
        // Keeps the nearest start above `code`: with starts 0x1000, 0x1040 and 0x1080, code 0x1040
        // gives 0x1080.
        if (start > code && start < end) end = start;
    }
    return end;
}

bool IsOwnLiveStack(const SeenReport& report, const Thrower& thrower)
{
    // The report's top of stack must equal the thrower's base and its stack point must lie within
    // 0x100000 bytes below that base.
    return report.topOfStack == thrower.stackBase && report.stackPoint < thrower.stackBase &&
           report.stackPoint > thrower.stackBase - 0x100000;
}

// A report made in the worker's catch, when the process's copy of the stack
// at the raise is of that thread and that address, scans the copy (the catch
// has overwritten the live frames): a block of at most 102400 bytes that lies
// on no thrower's stack.
bool IsRaisingStackCopy(const SeenReport& report)
{
    // E.g. top 0x5000 with stack point 0x4000 spans 4096 bytes and passes; a point at or above the
    // top, or a span over 102400, fails.
    if (report.topOfStack <= report.stackPoint || report.topOfStack - report.stackPoint > 102400) return false;
    for (const Thrower& thrower : g_throwers)
        if (report.stackPoint < thrower.stackBase && report.stackPoint > thrower.stackBase - 0x100000) return false;
    return true;
}

void RunThrowersCase()
{
    // Created before the workers, so every worker's wait finds it.
    g_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<kv::OwnedWorkerThread<ThrowingWorker>> threads;
    for (int i = 0; i < kThrowers; ++i) {
        // The ID is stored before Resume, so g_throwers holds it before the thread raises.
        threads.push_back(kv::WorkerThread::Create<ThrowingWorker>(i));
        g_throwers[i].id = threads.back()->ThreadId();
        threads.back()->Resume();
    }
    ::Sleep(100);
    ::SetEvent(g_go);
    // Every thrower has ended before g_reports is read, so the loop needs no lock.
    for (auto& thread : threads) thread->WaitFor();

    std::set<DWORD> ids;
    std::set<const void*> addresses;
    int ownAddress = 0, ownStack = 0;
    for (const SeenReport& report : g_reports) {
        ids.insert(report.threadId);
        addresses.insert(report.address);
        for (const Thrower& thrower : g_throwers) {
            if (thrower.id != report.threadId) continue;
            // The reported address must lie past the first byte of the thrower's own routine and
            // before the next routine's start.
            if (report.address > thrower.code && report.address < RoutineEnd(thrower.code)) ++ownAddress;
            if (IsOwnLiveStack(report, thrower) || IsRaisingStackCopy(report)) ++ownStack;
        }
    }
    Log("reports=" + std::to_string(g_reports.size()));
    Log("distinct-threads=" + std::to_string(ids.size()));
    Log("distinct-addresses=" + std::to_string(addresses.size()));
    Log("own-address=" + std::to_string(ownAddress));
    Log("own-stack=" + std::to_string(ownStack));
}

// ---- A worker's stack overflow

[[gnu::noinline]] int Deeper(int depth)
{
    // Each level holds a 512-byte volatile block and reads it after the recursive call, so the
    // recursion cannot be turned into a loop and the stack grows until it overflows.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Deeper(depth + 1) + frame[0];
}

class OverflowingWorker : public kv::WorkerThread {
protected:
    void Execute() override { Deeper(0); }
};

void RunOverflowCase()
{
    auto thread = kv::WorkerThread::Create<OverflowingWorker>();
    thread->Resume();
    thread->WaitFor();
    // One case runs per process, so the count holds only the overflow's reports.
    Log("overflow-reports=" + std::to_string(g_reportCount.load()));
}

// ---- Outside debug data of a module without data of its own

void RunOutsideSourcesCase()
{
    const HMODULE dll = ::LoadLibraryW(L"C:\\kvtest\\debuginfo\\jcl\\dbg_jcl.dll");
    // When the fixture is absent the symbol is not found and the case logs "no-fixture" instead.
    const auto* sum = reinterpret_cast<const std::uint8_t*>(::GetProcAddress(dll, "DebugTargetSum"));
    if (!sum) {
        Log("outside=no-fixture");
        return;
    }
    cr::TOspreyDebugInfo info;
    // An address 4 bytes into the routine, inside its body, whose line must fall between 5 and 13.
    cr::GetDebugInfoOfAddress(sum + 4, 0, info, false, false);
    Log("outside-unit=" + info.UnitName);
    Log("outside-procedure=" + info.ProcedureName);
    Log("outside-line-in-body=" + Flag(info.Line >= 5 && info.Line <= 13));
}

// ---- Threads of a DLL that carries its own reporter

void RunDllThreadsCase()
{
    const HMODULE dll = ::LoadLibraryW(L"kv_crash_probe_dll.dll");
    const auto create =
        reinterpret_cast<HANDLE (*)(HANDLE, DWORD*)>(::GetProcAddress(dll, "ProbeDllCreateThread"));
    const auto resume = reinterpret_cast<void (*)(HANDLE)>(::GetProcAddress(dll, "ProbeDllResumeThread"));
    if (!create || !resume) {
        Log("dll=missing");
        return;
    }
    kv::KernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    // The DLL's own reporter makes the thread; this process's registry should hold it as a record
    // marked IsACopy.
    kv::KernelHandle thread(create(release.Get(), &id));
    const cr::TOspreyThreadInfo made = RecordOf(id);
    Log("dll-thread-copied=" + Flag(made.ID == id && made.IsACopy));
    // The resume goes through the DLL but is called from the main thread, so the resumer should be
    // "main".
    resume(thread.Get());
    const cr::TOspreyThreadInfo resumed = RecordOf(id);
    Log("dll-thread-resumer=" + std::string(resumed.CallerID == ::GetCurrentThreadId() ? "main" : "other"));
    Log("dll-thread-creator-stack=" + Flag(resumed.CallerStackDump && !resumed.CallerStackDump->empty()));
    ::SetEvent(release.Get());
    ::WaitForSingleObject(thread.Get(), 10000);
    // Waited for before the check, so the record should be gone after the thread's end.
    Log("dll-thread-listed-after-end=" + Flag(Listed(id)));
}

int RunCase(const std::wstring& name)
{
    // One case per run; an unknown name returns 99 and logs nothing but "done".
    if (name == L"creator") RunCreatorCase();
    else if (name == L"worker") RunWorkerCase();
    else if (name == L"plain") RunPlainCase(false);
    else if (name == L"paused-stack") RunPlainCase(true);
    else if (name == L"throwers") RunThrowersCase();
    else if (name == L"overflow") RunOverflowCase();
    else if (name == L"outside-sources") RunOutsideSourcesCase();
    else if (name == L"dll-threads") RunDllThreadsCase();
    else return 99;
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Exit codes: 98 for too few arguments, 97 when the log cannot be opened, 96 when the reporter
    // or its thread list is not there.
    if (argc < 3) return 98;
    g_log = kvprobe::OpenProbeLog(argv[2]);
    if (g_log == INVALID_HANDLE_VALUE) return 97;
    kv::MarkProgramStarted();
    if (!cr::ReporterActive() || !cr::LiveThreadsList()) return 96;
    ::InitializeCriticalSection(&g_reportsLock);
    // As a report does before it describes any stack.
    cr::BuildModulesList();
    // Reports are recorded by RecordReport instead of going through the reporter's usual handling.
    cr::ReplaceReporterService(&cr::TReporterServices::RunExceptionHandling, RecordReport);
    // The program's own handling after a report is a quiet one here, in
    // place of the message box (the reporter's slots call on to it).
    cr::UnhookPackageHandlers();
    // Both handlers are set while the reporter's hooks are off, so the rehooking puts the
    // reporter's slots in front of them.
    kv::SetApplicationExceptionHandler([](const std::exception_ptr&) { Log("slot"); });
    kv::SetThreadExceptionHandler([](const std::exception_ptr&) { Log("thread-slot"); });
    cr::HookPackageHandlers();
    const int code = RunCase(argv[1]);
    Log("done");
    return code;
}
