/*
 * Reports problems in the reporter itself. Warnings go to the debugger output, and the latest code
 * and text are kept under a mutex for the Last accessors. Failures caught by GuardedCall or passed
 * to ReportOwnFailure go to an installed handler when one is set; otherwise they go to the
 * application's exception handler or to ReportInternalError. ReportInternalError acts only under a
 * host IDE or an attached debugger. It gathers the message, address, a memory dump and a call
 * stack, writes them to a .log beside the executable, and then asks whether to mail that file.
 */
#include "crashreport/core/EErrors.h"

#include <windows.h>

#include <cxxabi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "crashreport/core/ECallStack.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EDebugTypes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Stream.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

constexpr const char* kReporterVersionText = "6.0.23";
constexpr const char* kToolVersionText = "MinGW-w64 GCC " __VERSION__;
constexpr const char* kSupportAddress = "crash-support@orbelune.invalid";
constexpr const char* kGeneralInternalError = "General internal error.";

// Optional replacement for the default failure reporting. It is loaded anew on each failure, so it
// can be swapped at any time.
std::atomic<InternalErrorHandler> g_internalErrorHandler{nullptr};
std::atomic<ExceptionAddressProvider> g_addressProvider{nullptr};
// While this is true, warnings with a sending error code also appear in a message box.
std::atomic<bool> g_sendDialogOpen{false};
std::atomic<bool> g_internalErrorRunning{false};

std::mutex g_warningLock;
TOspreyLogErrorCode g_lastWarningCode = eeNone;
std::string g_lastWarningMessage;

// Keeps the low 32 bits of the pointer as eight uppercase hex digits: 0x0040ABCD gives 0040ABCD.
std::string AddressText(const void* address)
{
    return Format("%.8X", {static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address))});
}

bool IsSendingError(TOspreyLogErrorCode code)
{
    return code == eeEmailSMTPError || code == eeWebHTTPError || code == eeWebHTTPSError || code == eeWebFTPError ||
           code == eeWebTrakerError;
}

bool CurrentExceptionInheritsFrom(std::string_view name)
{
    return ClassInheritsFromName(abi::__cxa_current_exception_type(), name);
}

// The module-relative form the debug information uses: address minus module minus 0x1000.
std::uint32_t RelativeAddress(std::uint32_t address, HMODULE module)
{
    // A module at 0x00400000 and an address of 0x0040ABCD give 0x9BCD. Without a module the result
    // is 0.
    return module ? address - reinterpret_cast<std::uint32_t>(module) - 0x1000 : 0;
}

std::string ModuleNameOf(const TOspreyDebugInfo& info)
{
    return info.ModuleInfo ? info.ModuleInfo->Name : std::string();
}

HMODULE ModuleHandleOf(const TOspreyDebugInfo& info) { return info.ModuleInfo ? info.ModuleInfo->Handle : nullptr; }

std::string DescribeAddress(const void* address)
{
    TOspreyDebugInfo info;
    // With a null address no lookup is made, and the fields stay as default-constructed.
    if (address) DescribeCodeAddress(address, info);
    const auto value = reinterpret_cast<std::uint32_t>(address);
    return Format("$%8.8x - [%8.8x] %s - %s - %s - %s - %s[%s]",
                  {value, RelativeAddress(value, ModuleHandleOf(info)), ModuleNameOf(info), info.UnitName,
                   info.ClassName, info.ProcedureName, std::to_string(info.Line), std::to_string(info.ProcOffsetLine)});
}

// The stack of the failure as the capture kept it when it was raised on this
// thread; else the thread's stack as it stands.
std::unique_ptr<TOspreyStackList> FailureCallStack(const void* address, bool fromFailure)
{
    auto stack = std::make_unique<TOspreyStackList>();
    TOspreyScanSettings settings;
    // Call targets are followed and debug information is read, so that CallStackLines can describe
    // each entry.
    settings.FollowCallTargets = true;
    settings.GetDebugInfo = true;
    settings.RunningThread = true;
    settings.ThreadID = ::GetCurrentThreadId();
    if (fromFailure) {
        std::vector<std::uint8_t> copy(kOwnFailureStackSize);
        // The saved copy can be shorter than the buffer, so the vector is cut to the size actually
        // read before the scan.
        copy.resize(ReadOwnFailureStack(copy.data(), copy.size()));
        ScanStackCopyForCalls(*stack, address, copy.data(), copy.size(), settings);
    } else {
        // The live scan runs from this function's stack pointer up to the stack top.
        const auto here = reinterpret_cast<std::uint32_t>(GetStackPointer());
        ScanStackForCalls(*stack, address, here, settings, reinterpret_cast<std::uint32_t>(GetStackTop()));
    }
    return stack;
}

// One line per entry that is shown: "00 $0040ABCD - [0000ABCD] C:\app.exe - Unit.cpp - Class - Proc - 12[3]";
// every line after the first indented to stand under the first.
std::string CallStackLines(const TOspreyStackList& stack)
{
    std::string text;
    int index = 0;
    for (const auto& entry : stack) {
        // Entries without debug detail are skipped and use no index, so the shown lines are
        // numbered 00, 01, and so on without gaps.
        if (entry->DebugDetail == ddNone) continue;
        // Unit, class, procedure and line are added only when a line number is known; otherwise
        // the line ends after the module name.
        const std::string where = entry->Line != 0 ? Format("- %s - %s - %s - %s[%s]",
                                                            {entry->UnitName, entry->ClassName, entry->ProcedureName,
                                                             std::to_string(entry->Line),
                                                             std::to_string(entry->ProcOffsetLine)})
                                                   : std::string();
        // The twelve spaces line up with the text after the "Call Stack: " label in the report.
        if (index > 0) text += std::string(12, ' ');
        text += Format("%.2X $%8.8x - [%8.8x] %s %s\r\n",
                       {index, entry->Addr, RelativeAddress(entry->Addr, ModuleHandleOf(*entry)), ModuleNameOf(*entry),
                        where});
        ++index;
    }
    return text;
}

std::string LastExceptionClassName()
{
    const void* object = LastException().Object;
    // Returns an empty name when the last recorded object is not a valid object.
    return IsValidObject(object) ? ClassNameOf(object) : std::string();
}

void OfferToMailReport(const std::string& logFile, const std::string& message)
{
    const std::string question = Format(
        "Error: '%s'\r\n\r\nThis is an internal OspreyLog bug.\r\nDo you want to send the bug information to "
        "OspreyLog author?",
        {message});
    // Any answer other than Yes ends here without mailing.
    if (::MessageBoxA(nullptr, question.c_str(), "Probably internal bug", 0x242014) != IDYES) return;
    const auto mail = ReporterServices().SendMailByClient;
    // If the mail service is missing or reports failure, the user gets the manual instructions
    // instead.
    if (mail != nullptr && mail(kSupportAddress, Format("OspreyLog %s critical bug.", {kReporterVersionText}), "", {logFile}))
        return;
    const std::string manual = Format(
        "Cannot connect with your email client.\r\nPlease send the file \"%s\" manually to %s and then click the OK "
        "button to close this box.",
        {logFile, kSupportAddress});
    ::MessageBoxA(nullptr, manual.c_str(), "Information", 0x242030);
}

} // namespace

InternalErrorHandler SetInternalErrorHandler(InternalErrorHandler handler) noexcept
{
    // Returns the previous handler so that the caller can restore it.
    return g_internalErrorHandler.exchange(handler);
}

std::string CriticalErrorText(std::string_view label, std::string_view message)
{
    return Format("Critical error at: \"%s\"\r\nError: \"%s\".", {label, message});
}

// Returns true only when the procedure returned normally. An abort gives a quiet false. Any other
// failure is reported with the label and the procedure's address, going to the handler when one is
// set.
bool GuardedCall(void (*procedure)(), std::string_view label) noexcept
{
    try {
        procedure();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (...) {
        try {
            if (const InternalErrorHandler handler = g_internalErrorHandler.load()) {
                handler(Format("%s (Address: %s)", {label, AddressText(reinterpret_cast<const void*>(procedure))}));
            } else {
                // Raising from here would end the program during its start: the
                // application's handler shows the failure and the program goes on.
                const CurrentExceptionFacts facts = DescribeCurrentException();
                HandleApplicationException(
                    std::make_exception_ptr(Exception(AnsiToWide(CriticalErrorText(label, facts.Message)))));
            }
        } catch (...) {
            // A failing failure report must not take the program down either.
        }
        return false;
    }
}

// Outside a handler there is no current exception, so the general message is returned. Only a
// std::exception subclass sets IsException and the class name; anything else that was thrown keeps
// the general message.
CurrentExceptionFacts DescribeCurrentException()
{
    CurrentExceptionFacts facts;
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        facts.Message = kGeneralInternalError;
        return facts;
    }
    try {
        // The rethrow lets the catch clauses classify the exception while it remains the one being
        // handled.
        RethrowForInspection(current);
    } catch (const std::exception&) {
        facts.IsException = true;
        facts.Message = WideToAnsi(ExceptionMessage(current));
        if (const std::type_info* type = abi::__cxa_current_exception_type()) facts.ClassName = ClassNameOfType(*type);
    } catch (...) {
        facts.Message = kGeneralInternalError;
    }
    return facts;
}

void OutputWarning(TOspreyLogErrorCode code, std::string_view message)
{
    {
        // Code and message are stored together under the lock, so a reader never pairs a code with
        // a different warning's text.
        std::lock_guard lock(g_warningLock);
        g_lastWarningCode = code;
        g_lastWarningMessage = std::string(message);
    }
    const std::string line = Format("[WARNING] - Code: %s - Address: %s - Message: \"%s\"",
                                    {LogErrorCodeName(code), AddressText(CurrentExceptionAddress()), message});
    ::OutputDebugStringA(line.c_str());
    // Every warning goes to the debug output. Only the sending codes reach the user, and only
    // while the send dialog is open.
    if (g_sendDialogOpen.load() && IsSendingError(code))
        ::MessageBoxA(nullptr, std::string(message).c_str(), "Error.", 0x242010);
}

void OutputSectionError(TOspreyLogErrorCode code, std::string_view section)
{
    // With a std::exception, the section label prefixes its message; otherwise a general line
    // names the section.
    const CurrentExceptionFacts facts = DescribeCurrentException();
    if (facts.IsException)
        OutputWarning(code, Format("[%s] %s", {section, facts.Message}));
    else
        OutputWarning(code, Format("General '%s' error.", {section}));
}

void ClearLastWarning()
{
    std::lock_guard lock(g_warningLock);
    g_lastWarningCode = eeNone;
    g_lastWarningMessage.clear();
}

TOspreyLogErrorCode LastWarningCode()
{
    std::lock_guard lock(g_warningLock);
    return g_lastWarningCode;
}

std::string LastWarningMessage()
{
    std::lock_guard lock(g_warningLock);
    return g_lastWarningMessage;
}

void SetSendDialogOpen(bool open) noexcept { g_sendDialogOpen.store(open); }

void SetExceptionAddressProvider(ExceptionAddressProvider provider) noexcept { g_addressProvider.store(provider); }

const void* CurrentExceptionAddress()
{
    const ExceptionAddressProvider provider = g_addressProvider.load();
    return provider ? provider() : nullptr;
}

std::string MemoryDumpText(const void* address)
{
    constexpr std::size_t kDumpSize = 32;
    // Formats 32 bytes as "$XX " each, 128 characters in all. Returns an empty string when those
    // 32 bytes are not all readable.
    if (!IsReadableMemory(address, kDumpSize)) return std::string();
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    std::string dump;
    for (std::size_t i = 0; i < kDumpSize; ++i) dump += Format("$%.2X ", {bytes[i]});
    return dump;
}

std::string InternalErrorReportText(const InternalErrorFacts& f)
{
    return Format(
        "Version   : %s\r\nDate      : %s\r\nOS        : %s\r\nRAD       : %s\r\nDump      : %s\r\n"
        "Section   : %s\r\nLastExcept: %s\r\nAddress   : %s\r\nException : %s\r\nMessage   : %s\r\n"
        "Call Stack: %s",
        {kReporterVersionText, f.Date, f.OS, kToolVersionText, f.Dump, f.Section, f.LastExcept, f.AddressText,
         f.ClassName, f.Message, f.CallStack});
}

// True while ReportInternalError is past its early checks and still running.
bool InternalErrorReportRunning() noexcept { return g_internalErrorRunning.load(); }

void ReportOwnFailure(const std::exception_ptr& error, std::string_view section) noexcept
{
    // Any failure inside the report is swallowed, since this function is noexcept.
    const auto report = [section] {
        try {
            if (const InternalErrorHandler handler = g_internalErrorHandler.load())
                handler(section);
            else
                ReportInternalError(section);
        } catch (...) {
        }
    };
    // Without an error object, the report runs as it is and sees whatever exception the caller is
    // handling, if any.
    if (!error) return report();
    try {
        // The handlers read the failure as the exception being handled.
        RethrowForInspection(error);
    } catch (...) {
        report();
    }
}

void ReportInternalError(std::string_view section)
{
    // Nothing is reported for aborts and socket errors.
    if (CurrentExceptionInheritsFrom("EAbort") || CurrentExceptionInheritsFrom("EOspreySocketError")) return;
    // Outside a host IDE and with no debugger attached, nothing is reported.
    if (!IsHostIDE() && !DebuggerAttached()) return;
    // Keeps the running flag set for the rest of the report and clears it on every exit, including
    // the returns below and a thrown exception.
    struct RunningFlag {
        RunningFlag() { g_internalErrorRunning.store(true); }
        ~RunningFlag() { g_internalErrorRunning.store(false); }
    } running;

    const CurrentExceptionFacts facts = DescribeCurrentException();
    // Raised (or faulted) on this thread while it ran a report: the capture
    // kept the place and the stack. Otherwise the place of the last raise.
    const OwnFailureInfo own = LastOwnFailure();
    // The capture's record counts only when it comes from this thread and holds an address.
    const bool fromFailure = own.ThreadId == ::GetCurrentThreadId() && own.Address;
    const void* address = fromFailure ? own.Address : CurrentExceptionAddress();
    const bool raisedByProgram = fromFailure ? own.IsNative : facts.IsException;
    if (address && raisedByProgram) address = static_cast<const char*>(address) - 5; // the call that raised
    const std::string line = Format("[ERROR] - Section: %s - Address: %s - Message: \"%s\"",
                                    {section, AddressText(address), facts.Message});
    ::OutputDebugStringA(line.c_str());

    InternalErrorFacts report;
    report.Date = FormatMailDate(Now());
    report.OS = GetOSDescription();
    report.Dump = MemoryDumpText(address);
    report.Section = std::string(section);
    report.LastExcept = LastExceptionClassName();
    report.AddressText = DescribeAddress(address);
    report.ClassName = facts.ClassName;
    report.Message = facts.Message;
    report.CallStack = CallStackLines(*FailureCallStack(address, fromFailure));

    // C:\App\Prog.exe becomes C:\App\Prog.log; a name with no dot simply gets .log appended.
    std::string logFile = GetExeFileName();
    logFile = logFile.substr(0, logFile.rfind('.')) + ".log";
    // If the log path cannot be made writable, the report ends with no file and no mail offer.
    if (!EnsureWritableLogPath(logFile, true, false)) return;
    try {
        FileStream file = FileStream::Create(AnsiToWide(logFile));
        const std::string text = InternalErrorReportText(report);
        file.WriteBuffer(text.data(), text.size());
    } catch (const EStreamError&) {
        // A failed write also ends the report, since there is no file to offer.
        return;
    }
    // The user is asked only after the log has been written.
    OfferToMailReport(logFile, facts.Message);
}

} // namespace kv::crashreport
