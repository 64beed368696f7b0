#pragma once
// How long a report's delivery may hold the program. The send holds the
// reporter's main lock, so the next fault's report waits for it: a peer that
// stops reading, drips its reply or never accepts must not hold it for ever.
//
// Each dialogue with a peer (one SMTP session, one MX query, one HTTP
// request with its whole reply, one FTP upload, one tracker dialogue) has a
// deadline of two bounds: no byte moved for StallMs (the peer has stopped),
// and a cap that grows with what there is to send, so a slow but moving
// upload of a large report still goes while a peer that drips a byte now and
// then is cut off. Every dialogue of one send also shares the send's own cap,
// so the lock is held at most that long whatever the channels are.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv::crashreport {

struct TDeliveryDeadlines {
    // As long as the SMTP reply's bound; WinInet's own bound on one
    // operation sits above it (WebTimeoutMs), so this one ends a stalled
    // web dialogue and says why.
    DWORD StallMs = 30000;
    // A dialogue's cap before its size counts: a handful of replies, each
    // within the stall bound.
    DWORD DialogueBaseMs = 120000;
    // The cap grows by one second for this many bytes to send: a 5 MB report
    // on a link of 64 kbit/s still goes.
    DWORD CapBytesPerSecond = 8192;
    // Every dialogue of one send together (both channels, every recipient).
    DWORD SendCapMs = 900000;
};

// The bounds in force: the defaults, or what a test set.
TDeliveryDeadlines DeliveryDeadlines() noexcept;
// Tests shorten the bounds (nullptr: the defaults again). The object must
// outlive its use.
void SetDeliveryDeadlines(const TDeliveryDeadlines* deadlines) noexcept;

// The send's own cap, from its start to its end (the send procedure opens
// one around every channel); dialogues outside a send have none.
class TSendDeadlineScope {
public:
    TSendDeadlineScope() noexcept;
    ~TSendDeadlineScope();
    TSendDeadlineScope(const TSendDeadlineScope&) = delete;
    TSendDeadlineScope& operator=(const TSendDeadlineScope&) = delete;

private:
    bool FOuter;
};

// Why a deadline passed, as the channel's warning says it.
enum class TDeadlineReason { None, Stalled, Capped };

// One dialogue's deadline, started when made.
class TDeadline {
public:
    // `bytesToSend`: what the dialogue is to send, known so far.
    explicit TDeadline(std::uint64_t bytesToSend = 0) noexcept;
    // A deadline kept within a longer one (a request within its tracker
    // dialogue): whichever passes first counts, and progress counts for both.
    TDeadline(std::uint64_t bytesToSend, TDeadline* within) noexcept;

    // More to send than first thought (an SMTP message is built mid-session).
    void AddBytesToSend(std::uint64_t bytes) noexcept;
    // Bytes moved: the stall bound starts again.
    void Progress() noexcept;

    // Milliseconds until one of the bounds passes (0: passed).
    DWORD Remaining() const noexcept;
    bool Passed() const noexcept { return Reason() != TDeadlineReason::None; }
    TDeadlineReason Reason() const noexcept;
    // The words of the warning: "No data moved for 30 s." or "The exchange
    // did not end within 120 s."
    std::string ReasonText() const;
    // The words of the warning when the bound passed while the reply's
    // headers were awaited: "The server sent no complete reply within 30 s."
    // (the bound that passed). Nothing counts there as moving (the library
    // hands the reply over only once its headers are whole), so it is true
    // of a silent peer and of one that drips them alike.
    std::string NoReplyText() const;

private:
    DWORD CapMs() const noexcept;
    // The bound that has passed, in milliseconds (0 while none has).
    DWORD PassedBoundMs() const noexcept;

    TDeliveryDeadlines FBounds;
    DWORD FStart;
    DWORD FLastProgress;
    std::uint64_t FBytes = 0;
    TDeadline* FWithin = nullptr;
};

// Waits for `done` (a manual or auto event) until the deadline passes,
// serving `idle` (the inline send's message pump) every few milliseconds;
// true when the event came.
bool WaitWithDeadline(HANDLE done, const TDeadline& deadline, const std::function<void()>& idle);

// Bytes a piece of work has moved, counted where the waiter can see them.
using TWorkProgress = std::atomic<std::uint64_t>;

// Runs `work` on a thread of the reporter's own and waits for it until the
// deadline passes, the work's progress counting as the deadline's, serving
// `idle` meanwhile. At the deadline `cut` is started on a thread of its own
// (it closes what the work blocks on, which may block as well) and the work
// is left to end by itself: whatever either touches must be its own
// (shared), never the caller's. True when the work ended in time.
bool RunWithDeadline(std::function<void(TWorkProgress&)> work, TDeadline& deadline, const std::function<void()>& idle,
                     const std::function<void()>& cut);

} // namespace kv::crashreport
