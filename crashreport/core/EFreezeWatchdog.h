#pragma once
// The freeze watchdog: a thread of the reporter's own that pings the main
// thread's main window every 50 ms and, once the window has not answered for
// the freeze time-out of the options in force, reports an EFrozenApplication
// with the main thread's registers and stack, as if the main thread had
// raised it. It takes copies of both while the main thread is suspended for a
// moment (nothing is allocated then: the main thread may hold the heap's
// lock), lets the main thread go on, and reports from the copies; then it
// counts again from zero.
#include <windows.h>

#include "platform/Exceptions.h"

namespace kv::crashreport {

// A freeze of the main thread; its message is the options' anti-freeze text.
class EFrozenApplication : public kv::Exception {
public:
    using kv::Exception::Exception;
};

// Starts the watchdog unless one runs, the options in force have the freeze
// watchdog off, or the program's own reporter watches for this library.
void StartFreezeWatchdog();
// Asks the watchdog to end and waits for it, except where waiting could
// never end: on the watchdog itself, on a thread that runs a report or waits
// for one (the watchdog may be waiting for that report), and in a library
// being unloaded (its thread cannot end while the loader is busy). There the
// watchdog is only asked to end; a later start or stop, or the shut-down,
// waits for it.
void StopFreezeWatchdog();
// The reporter services' FreezeWatchdog: start (true) or stop (false).
void SwitchFreezeWatchdog(bool run);

// A watchdog runs (one asked to end no longer counts).
bool FreezeWatchdogRunning() noexcept;
// The thread id of the running watchdog; 0 when none runs.
DWORD FreezeWatchdogThreadId() noexcept;

} // namespace kv::crashreport
