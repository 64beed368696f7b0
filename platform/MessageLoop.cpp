#include "platform/MessageLoop.h"

#include <atomic>
#include <cstdint>
#include <exception>

#include "platform/Exceptions.h"
#include "platform/runtime/SehGuard.h"

namespace kv {
namespace {

constexpr UINT kRunMethodMessage = WM_APP + 0x100;
constexpr wchar_t kSyncWindowClass[] = L"KestrelvaneSyncWindow";

std::atomic<DWORD> g_mainThreadId{0};
std::atomic<HWND> g_syncWindow{nullptr};
std::atomic<HWND> g_applicationWindow{nullptr};
std::atomic<MessagePreTranslator> g_preTranslator{nullptr};

// A method another thread asked the main thread to run, and what it threw.
// The key ties the record to this process: a message sent from elsewhere
// with a forged pointer is no call of this program.
struct PendingMethod {
    const std::function<void()>* method;
    std::exception_ptr error;
    std::uintptr_t key;
};

std::atomic<std::uintptr_t> g_methodKey{0};

std::uintptr_t KeyOf(const PendingMethod* pending) noexcept
{
    return g_methodKey.load() ^ reinterpret_cast<std::uintptr_t>(pending);
}

struct SyncCall {
    PendingMethod* pending;
    bool running;
};

void Carry(PendingMethod& pending, std::exception_ptr error) noexcept
{
    // Not handled here: thrown again on the thread that waits.
    pending.error = std::move(error);
    runtime::NoteCarriedException(pending.error);
}

void RunPendingMethod(void* argument)
{
    auto& call = *static_cast<SyncCall*>(argument);
    // Any process may send this message: reading what it points at may fault,
    // which the guard takes.
    if (call.pending->key != KeyOf(call.pending)) return;
    call.running = true;
    try {
        (*call.pending->method)();
    } catch (...) {
        Carry(*call.pending, std::current_exception());
    }
}

// Back on the guard's level: a fault in the method goes back to the waiting
// thread as what it throws does; a fault before it (a message that was no
// call of ours) is a failure of this window's, for the program's handler.
void PendingMethodFaulted(void* argument, const EXCEPTION_RECORD* record, const CONTEXT* context)
{
    auto& call = *static_cast<SyncCall*>(argument);
    std::exception_ptr error;
    try {
        error = MakeExceptionObject(*record, context);
    } catch (...) {
        error = std::current_exception();
    }
    if (call.running)
        Carry(*call.pending, std::move(error));
    else
        HandleApplicationException(error);
}

// Like every window procedure of the program, under the structured guard:
// under Wine a fault in a procedure that serves a message sent from another
// thread or process is otherwise swallowed before any handler of ours sees it.
LRESULT CALLBACK SyncWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kRunMethodMessage) return ::DefWindowProcW(window, message, wParam, lParam);
    SyncCall call{reinterpret_cast<PendingMethod*>(lParam), false};
    kv_seh_guard_synchronize(RunPendingMethod, &call, PendingMethodFaulted);
    return 0;
}

} // namespace

bool ProcessMessages()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        DispatchQueuedMessage(msg);
    }
    return true;
}

void SetMessagePreTranslator(MessagePreTranslator translator) noexcept { g_preTranslator = translator; }

void DispatchQueuedMessage(MSG& message)
{
    if (MessagePreTranslator translator = g_preTranslator.load(); translator && translator(message)) return;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

void InitializeMainThread()
{
    if (g_syncWindow.load()) return;
    g_mainThreadId = ::GetCurrentThreadId();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    g_methodKey = (static_cast<std::uintptr_t>(counter.QuadPart ^ (counter.QuadPart >> 32)) ^
                   (static_cast<std::uintptr_t>(::GetCurrentProcessId()) << 16)) | 1;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = SyncWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSyncWindowClass;
    ::RegisterClassW(&windowClass);
    g_syncWindow = ::CreateWindowExW(0, kSyncWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     windowClass.hInstance, nullptr);
    if (!g_syncWindow.load()) throw Exception(L"Cannot create the main thread's synchronisation window");
}

void SetApplicationWindow(HWND window) noexcept { g_applicationWindow = window; }

HWND ApplicationWindow() noexcept { return g_applicationWindow.load(); }

bool IsMainThread() noexcept { return ::GetCurrentThreadId() == g_mainThreadId.load(); }

DWORD MainThreadId() noexcept { return g_mainThreadId.load(); }

void RunOnMainThread(const std::function<void()>& method)
{
    if (IsMainThread()) {
        method();
        return;
    }
    const HWND window = g_syncWindow.load();
    if (!window) throw Exception(L"No main-thread window to synchronise with");
    PendingMethod pending{&method, nullptr, 0};
    pending.key = KeyOf(&pending);
    ::SendMessageW(window, kRunMethodMessage, 0, reinterpret_cast<LPARAM>(&pending));
    if (pending.error) runtime::RethrowCarriedBack(pending.error);
}

} // namespace kv
