#include "crashreport/delivery/EDeliveryDeadlines.h"

#include <algorithm>
#include <atomic>

#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/WorkerThread.h"

namespace kv::crashreport {
namespace {

// Often enough for a window to stay alive, seldom enough to cost nothing.
constexpr DWORD IdleSliceMs = 50;

std::atomic<const TDeliveryDeadlines*> g_testDeadlines{nullptr};

// The send's start (the tick count) while a send is on; sends run one at a
// time under the main lock.
std::atomic<bool> g_sendOn{false};
std::atomic<DWORD> g_sendStart{0};

DWORD Since(DWORD tick) noexcept { return ::GetTickCount() - tick; }

DWORD Left(DWORD boundMs, DWORD since) noexcept { return since >= boundMs ? 0 : boundMs - since; }

// Whole seconds where they are whole; tests run on shorter bounds.
std::string DurationText(DWORD ms)
{
    return ms % 1000 == 0 ? Format("%d s", {static_cast<int>(ms / 1000)}) : Format("%d ms", {static_cast<int>(ms)});
}

// What the send's cap leaves to a dialogue starting now; its whole cap
// outside a send.
DWORD SendTimeLeft(const TDeliveryDeadlines& bounds) noexcept
{
    if (!g_sendOn.load()) return bounds.SendCapMs;
    return Left(bounds.SendCapMs, Since(g_sendStart.load()));
}

// The thread the work of RunWithDeadline runs on; its class name tells the
// thread hooks that it is the reporter's own, so a report never pauses it.
class TDeliveryWorkerThread : public WorkerThread {
public:
    struct Job {
        std::function<void(TWorkProgress&)> Work;
        TWorkProgress Progress{0};
        KernelHandle Done;
    };
    explicit TDeliveryWorkerThread(std::shared_ptr<Job> job) : job_(std::move(job)) {}

protected:
    void Execute() override
    {
        struct Signal {
            Job& job;
            ~Signal() { ::SetEvent(job.Done.Get()); }
        } signal{*job_};
        job_->Work(job_->Progress);
    }

private:
    std::shared_ptr<Job> job_;
};

} // namespace

TDeliveryDeadlines DeliveryDeadlines() noexcept
{
    const TDeliveryDeadlines* test = g_testDeadlines.load();
    return test != nullptr ? *test : TDeliveryDeadlines{};
}

void SetDeliveryDeadlines(const TDeliveryDeadlines* deadlines) noexcept { g_testDeadlines.store(deadlines); }

TSendDeadlineScope::TSendDeadlineScope() noexcept : FOuter(!g_sendOn.load())
{
    if (!FOuter) return;
    g_sendStart.store(::GetTickCount());
    g_sendOn.store(true);
}

TSendDeadlineScope::~TSendDeadlineScope()
{
    if (FOuter) g_sendOn.store(false);
}

TDeadline::TDeadline(std::uint64_t bytesToSend) noexcept
    : FBounds(DeliveryDeadlines()), FStart(::GetTickCount()), FLastProgress(FStart), FBytes(bytesToSend)
{
    // The send's cap counts from the send's start: what is left of it is this
    // dialogue's, never more.
    const DWORD sendLeft = SendTimeLeft(FBounds);
    FBounds.SendCapMs = sendLeft;
}

TDeadline::TDeadline(std::uint64_t bytesToSend, TDeadline* within) noexcept : TDeadline(bytesToSend)
{
    FWithin = within;
}

void TDeadline::AddBytesToSend(std::uint64_t bytes) noexcept { FBytes += bytes; }

void TDeadline::Progress() noexcept
{
    FLastProgress = ::GetTickCount();
    if (FWithin != nullptr) FWithin->Progress();
}

DWORD TDeadline::CapMs() const noexcept
{
    const std::uint64_t rate = std::max<DWORD>(FBounds.CapBytesPerSecond, 1);
    const std::uint64_t grown = FBounds.DialogueBaseMs + FBytes * 1000 / rate;
    return static_cast<DWORD>(std::min<std::uint64_t>(grown, FBounds.SendCapMs));
}

DWORD TDeadline::Remaining() const noexcept
{
    const DWORD own = std::min(Left(FBounds.StallMs, Since(FLastProgress)), Left(CapMs(), Since(FStart)));
    return FWithin != nullptr ? std::min(own, FWithin->Remaining()) : own;
}

TDeadlineReason TDeadline::Reason() const noexcept
{
    if (FWithin != nullptr && FWithin->Passed()) return FWithin->Reason();
    if (Left(CapMs(), Since(FStart)) == 0) return TDeadlineReason::Capped;
    if (Left(FBounds.StallMs, Since(FLastProgress)) == 0) return TDeadlineReason::Stalled;
    return TDeadlineReason::None;
}

DWORD TDeadline::PassedBoundMs() const noexcept
{
    if (FWithin != nullptr && FWithin->Passed()) return FWithin->PassedBoundMs();
    switch (Reason()) {
    case TDeadlineReason::Stalled: return FBounds.StallMs;
    case TDeadlineReason::Capped: return CapMs();
    case TDeadlineReason::None: break;
    }
    return 0;
}

std::string TDeadline::ReasonText() const
{
    if (FWithin != nullptr && FWithin->Passed()) return FWithin->ReasonText();
    switch (Reason()) {
    case TDeadlineReason::Stalled:
        return Format("The server stopped: no data moved for %s.", {DurationText(FBounds.StallMs)});
    case TDeadlineReason::Capped:
        return Format("The exchange with the server did not end within %s.", {DurationText(CapMs())});
    case TDeadlineReason::None: break;
    }
    return {};
}

std::string TDeadline::NoReplyText() const
{
    if (!Passed()) return {};
    return Format("The server sent no complete reply within %s.", {DurationText(PassedBoundMs())});
}

bool WaitWithDeadline(HANDLE done, const TDeadline& deadline, const std::function<void()>& idle)
{
    for (;;) {
        const DWORD left = deadline.Remaining();
        if (left == 0) return false;
        if (::WaitForSingleObject(done, std::min(left, IdleSliceMs)) == WAIT_OBJECT_0) return true;
        if (idle) idle();
    }
}

namespace {

std::shared_ptr<TDeliveryWorkerThread::Job> StartWork(std::function<void(TWorkProgress&)> work)
{
    auto job = std::make_shared<TDeliveryWorkerThread::Job>();
    job->Work = std::move(work);
    job->Done.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!job->Done) return nullptr;
    WorkerThread::Start<TDeliveryWorkerThread>(job);
    return job;
}

} // namespace

bool RunWithDeadline(std::function<void(TWorkProgress&)> work, TDeadline& deadline, const std::function<void()>& idle,
                     const std::function<void()>& cut)
{
    const auto job = StartWork(std::move(work));
    if (!job) return false;
    std::uint64_t seen = 0;
    for (;;) {
        const DWORD left = deadline.Remaining();
        if (left == 0) break;
        if (::WaitForSingleObject(job->Done.Get(), std::min(left, IdleSliceMs)) == WAIT_OBJECT_0) return true;
        const std::uint64_t moved = job->Progress.load();
        if (moved != seen) {
            seen = moved;
            deadline.Progress();
        }
        if (idle) idle();
    }
    // The cut may block too: closing an FTP session says QUIT and waits for
    // the server that has stopped. It goes on a thread of its own, unwaited.
    if (cut) StartWork([cut](TWorkProgress&) { cut(); });
    return false;
}

} // namespace kv::crashreport
