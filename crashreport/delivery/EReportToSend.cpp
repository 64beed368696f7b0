/*
 * Copies the current report's reporter-wide state into a TReportToSend, then swaps it in and out
 * of force. TakeCurrent copies the report, the exception record, the options and the exception
 * object, and takes the global call stack away. It then points the record's and report's pointers
 * at the copies it owns. TReportToSendInForce swaps that state with the current one in its
 * constructor and back in its destructor, then restores the options pointer it saw first.
 */
#include "crashreport/delivery/EReportToSend.h"

#include <utility>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EExceptionHandling.h"

namespace kv::crashreport {
namespace {

// The class names and message of the exception being reported.
std::unique_ptr<TActiveXException> SnapshotOfException(const void* object, const std::string& message)
{
    // Without a valid object there is no snapshot, and the report and the record then point to
    // nullptr.
    if (!IsValidObject(object)) return nullptr;
    std::string names;
    // One class name per line, each ended with "\r\n".
    for (const std::string& name : ClassParentsOf(*ClassOf(object))) names += name + "\r\n";
    return std::make_unique<TActiveXException>(names, message);
}

std::unique_ptr<TOspreyModuleOptionsEx> CopyOfOptions(const TOspreyModuleOptions* options)
{
    if (options == nullptr) return nullptr;
    // The send owns this copy, so its options outlive any change to the reporter's current
    // options.
    auto copy = std::make_unique<TOspreyModuleOptionsEx>(options->ModuleName());
    copy->Assign(options);
    return copy;
}

} // namespace

std::unique_ptr<TReportToSend> TReportToSend::TakeCurrent()
{
    std::unique_ptr<TReportToSend> taken(new TReportToSend());
    TReportToSend& send = *taken;
    send.report_ = CurrentReport();
    send.record_ = CurrentExceptionRecord();
    send.options_ = CopyOfOptions(CurrentOspreyLogOptions());
    send.exception_ = SnapshotOfException(send.record_.ExceptionObject, send.report_.ExceptionMessage);
    // The global call stack is taken, and nullptr is left in its place.
    send.callStack_ = ExchangeGlobalCallStack(nullptr);
    send.dialogFailed_ = DialogState().DialogFailed;
    send.terminateRequested_ = TerminateRequested();

    const void* exception = send.exception_.get();
    send.report_.ExceptionObject = exception;
    send.record_.ExceptionObject = exception;
    send.record_.CallStack = send.callStack_.get();
    send.record_.CurrentModuleOptions = send.options_.get();
    // The report's context and the record's context are each copied into the one context_, the
    // record's last.
    if (send.report_.Context != nullptr) {
        send.context_ = *send.report_.Context;
        send.report_.Context = &send.context_;
    }
    if (send.record_.Win32Context != nullptr) {
        send.context_ = *send.record_.Win32Context;
        send.record_.Win32Context = &send.context_;
    }
    if (send.record_.Win32ExceptionRecord != nullptr) {
        send.exceptionRecord_ = *send.record_.Win32ExceptionRecord;
        send.record_.Win32ExceptionRecord = &send.exceptionRecord_;
    }
    return taken;
}

TReportToSend::~TReportToSend() = default;

// The options in force are saved before Exchange. They are replaced only when the send carries
// options of its own.
TReportToSendInForce::TReportToSendInForce(TReportToSend& report)
    : report_(report), optionsBefore_(CurrentOspreyLogOptions())
{
    Exchange();
    if (report_.options_) SetCurrentOspreyLogOptions(report_.options_.get());
}

TReportToSendInForce::~TReportToSendInForce()
{
    // The second Exchange puts everything back. The saved options pointer is restored even if the
    // send had none.
    Exchange();
    SetCurrentOspreyLogOptions(optionsBefore_);
    // The shared copy other modules read is the options in force again.
    if (optionsBefore_ != nullptr) optionsBefore_->Changed();
}

// Both ways the same: what the send carries goes in force, what was in force
// goes into the send's keeping until it is put back.
void TReportToSendInForce::Exchange()
{
    std::swap(CurrentReport(), report_.report_);
    std::swap(CurrentExceptionRecord(), report_.record_);
    // The send's stack goes in force, and the stack that was in force comes back into the send's
    // keeping.
    report_.callStack_ = ExchangeGlobalCallStack(std::move(report_.callStack_));
    bool& dialogFailed = DialogState().DialogFailed;
    std::swap(dialogFailed, report_.dialogFailed_);
    // The terminate flag has only a getter and a setter, so it is swapped through a temporary.
    const bool terminate = TerminateRequested();
    SetTerminateRequested(report_.terminateRequested_);
    report_.terminateRequested_ = terminate;
}

} // namespace kv::crashreport
