#pragma once
// A report handed to a send thread. The handling procedure lets go of the
// reporter's main lock before the send thread takes it, so the next report
// may be made in between and replace everything a report keeps reporter-wide
// (its text, its exception's facts, the options put in force for it, its
// call stack, the user's answers). The send thread therefore carries a copy
// of all that, taken while the report is still the current one, and puts it
// in force for as long as it sends and ends the report.
#include <windows.h>

#include <memory>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/output/EReportState.h"

namespace kv::crashreport {

class TOspreyStackList;

class TReportToSend {
public:
    // On the thread that handles the report, under the main lock: the
    // current report, its options and its call stack, which leaves the
    // handling procedure with it.
    static std::unique_ptr<TReportToSend> TakeCurrent();
    ~TReportToSend();

    TReportToSend(const TReportToSend&) = delete;
    TReportToSend& operator=(const TReportToSend&) = delete;

private:
    friend class TReportToSendInForce;
    TReportToSend() = default;

    TReportState report_;
    std::unique_ptr<TOspreyModuleOptionsEx> options_;
    TOspreyExceptionRecord record_;
    std::unique_ptr<TOspreyStackList> callStack_;
    // The raising thread may free its exception object, context and record
    // once its handling ends: the send's events see these copies.
    std::unique_ptr<TActiveXException> exception_;
    CONTEXT context_{};
    EXCEPTION_RECORD exceptionRecord_{};
    bool dialogFailed_ = false;
    bool terminateRequested_ = false;
};

// Puts a report to send in force (under the main lock) and, at its end, the
// report that was current before.
class TReportToSendInForce {
public:
    explicit TReportToSendInForce(TReportToSend& report);
    ~TReportToSendInForce();

    TReportToSendInForce(const TReportToSendInForce&) = delete;
    TReportToSendInForce& operator=(const TReportToSendInForce&) = delete;

private:
    void Exchange();

    TReportToSend& report_;
    TOspreyModuleOptions* optionsBefore_;
};

} // namespace kv::crashreport
