#pragma once
// The road of one crash report, from the exception the manager caught to the
// log file, the dialog and the send: the options that apply, the exception
// filters, the call stacks, the report text, the events through which the
// program looks at and steers the report, the screenshot, the output (a
// dialog, the console or the web client), the log, the send, and at last the
// end or restart of the program when the report or its options ask for it.
// Every step sets ReportStep first; a failure anywhere goes to the
// reporter's own failure report under that number, and the report's clean-up
// runs on every way out.
#include <cstdint>
#include <memory>

#include "crashreport/core/EExceptionManager.h"
#include "crashreport/output/EReportRules.h"

namespace kv::crashreport {

class TOspreyStackList;

// The program's report procedure (the reporter services' RunExceptionHandling).
// True: the runtime's or the framework's own handling is to run too.
bool RunExceptionHandling(const CaughtException& exception);

// The step in progress (1, 101, 102, 103, 104, 2, 201, 3 ... 18).
int ReportStep() noexcept;
// The reports made in this run, whether or not a dialog showed them.
int ReportCount() noexcept;
// Counts one more report of this run.
void CountReportMade() noexcept;

// The report's call stack: the faulting thread's, the stack of the thread
// that started it and those of the other threads the options show. Lives
// until FreeGlobalCallStack (the send thread's, when sending runs there).
TOspreyStackList* GlobalCallStack() noexcept;
void FreeGlobalCallStack();
// Puts `stack` in place of the report's call stack and gives back the one
// that was there: a send thread takes its report's stack with it.
std::unique_ptr<TOspreyStackList> ExchangeGlobalCallStack(std::unique_ptr<TOspreyStackList> stack) noexcept;

// The flag the action events get as their data (true before each call; a
// handler clears it to stop the step). The send procedure uses it as well.
bool& CanContinue() noexcept;

// The codes the report gives ExceptionActionNotify and ExceptionErrorNotify.
enum TReportAction : std::int32_t {
    raBeforeShow = 0,
    raAfterShow = 1,
    raBeforeSaveLog = 2,
    raAfterSaveLog = 3,
};
constexpr std::int32_t ReportErrorSaveLog = 3;

// Fires ExceptionActionNotify (the module's export, then this module's
// receivers) on the raising thread, with `flag` as its data.
void FireExceptionActionNotify(std::int32_t action, bool& flag);
// The same for ExceptionErrorNotify; `retry` is the handlers' answer.
void FireExceptionErrorNotify(std::int32_t errorCode, bool& retry);

// Appends the report to the module's log (ExceptionActionNotify 2 before and
// 3 after; when saving fails, ExceptionErrorNotify 3, whose handler may ask
// for another try).
void SaveLogWithEvents();
// Deletes the screenshot file, and ends or restarts the program as the
// options say when too many reports came too fast (never inside the
// development host).
void ApplyAutoCrashRule();
// Ends the program (restarting it first when the options say so) when the
// report asked for it.
void TerminateIfRequested();

// Inside the development host some texts and the look of the dialogs differ.
void AdaptOptionsToHostIDE(TOspreyModuleOptions& options);

} // namespace kv::crashreport
