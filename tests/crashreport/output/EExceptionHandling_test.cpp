// The report procedure's steps, run in this process on an exception object of
// the test's own, with the reporter services left empty (no dialog, no
// sending) or filled with recording stand-ins. This test executable is a
// console program: a report that shows output writes it to the standard
// output, which each test takes into a file of its own.
#include "crashreport/output/EExceptionHandling.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/CrashReportLog.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/core/capture/EHandledAnalysis.h"
#include "crashreport/core/debuginfo/EDebugTypes.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

// Outside any namespace: filters name it as reports do.
class HandlingTestError : public kv::Exception {
public:
    explicit HandlingTestError(std::wstring message = L"handling test") : kv::Exception(std::move(message)) {}
};

[[gnu::noinline]] void HandlingTestRaisePlace() { asm volatile("nop"); }

namespace {

// What the events saw, in order.
std::vector<std::string> g_events;
bool g_cancel = false;
int g_retries = 0;
std::function<void()> g_onSaveFailure;
std::vector<std::string> g_customData;
const TOspreyStackList* g_stackAtNotify = nullptr;
std::string g_logTextAtNotify;

void RecordNotify(TOspreyExceptionRecord* record, bool& handled)
{
    g_events.push_back("notify");
    g_stackAtNotify = record->CallStack;
    g_logTextAtNotify = record->LogText;
    if (g_cancel) handled = false;
}
void RecordHandledNotify(TOspreyExceptionRecord*, bool&) { g_events.push_back("handled-notify"); }
void RecordAction(TOspreyExceptionRecord*, std::int32_t action, void*) { g_events.push_back("action " + std::to_string(action)); }
void RecordError(TOspreyExceptionRecord*, std::int32_t code, void* data)
{
    g_events.push_back("error " + std::to_string(code));
    if (g_onSaveFailure && code == ReportErrorSaveLog) {
        g_onSaveFailure();
        g_onSaveFailure = nullptr;
        *static_cast<bool*>(data) = true;
        ++g_retries;
    }
}
void RecordCustomData(TOspreyExceptionRecord*, kv::AnsiStringList& fields)
{
    g_events.push_back("custom-data");
    for (const std::string& line : g_customData) fields.Add(line);
}

int g_sends = 0;
void CountSend() { ++g_sends; }

class HandlingProcedure : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = kvtest::ScratchFolder(L"handling");
        options_.SetOutputPath(kv::WideToAnsi(folder_));
        options_.SetAutoCrashOperation(tbNone);
        options_.SetExceptionDialogType(edtOspreyLog);
        SetCurrentOspreyLogOptions(&options_);
        CurrentReport() = TReportState();
        g_events.clear();
        g_cancel = false;
        g_retries = 0;
        g_customData.clear();
        g_stackAtNotify = nullptr;
        ExceptionNotifyProc = RecordNotify;
        HandledExceptionNotifyProc = RecordHandledNotify;
        ExceptionActionNotifyProc = RecordAction;
        ExceptionErrorNotifyProc = RecordError;
        CustomDataRequestProc = RecordCustomData;
        services_ = std::make_unique<ScopedReporterServices>(TReporterServices{});
        // The console output of the reports goes to a file of the test's own.
        savedOutput_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
        output_.Reset(::CreateFileW((folder_ + L"stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ::SetStdHandle(STD_OUTPUT_HANDLE, output_.Get());
    }
    void TearDown() override
    {
        ::SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
        services_.reset();
        ExceptionNotifyProc = HandledExceptionNotifyProc = nullptr;
        ExceptionActionNotifyProc = nullptr;
        ExceptionErrorNotifyProc = nullptr;
        CustomDataRequestProc = nullptr;
        g_onSaveFailure = nullptr;
        CloseLogFile();
        SetCurrentOspreyLogOptions(nullptr);
        CurrentReport() = TReportState();
    }

    CaughtException Caught(bool handled = false) const
    {
        CaughtException caught;
        caught.Object = &error_;
        caught.Address = reinterpret_cast<const void*>(&HandlingTestRaisePlace);
        caught.Handled = handled;
        caught.ModuleHandle = ::GetModuleHandleW(nullptr);
        caught.RaiserType = rtLocal;
        caught.ThreadID = ::GetCurrentThreadId();
        caught.StackPoint = reinterpret_cast<std::uint32_t>(GetStackPointer());
        caught.TopOfStack = reinterpret_cast<std::uint32_t>(GetStackTop());
        caught.Context = &context_;
        return caught;
    }
    bool Report(bool handled = false) { return RunExceptionHandling(Caught(handled)); }

    std::string LogName() const { return kv::WideToAnsi(folder_) + "App.elf"; }
    std::string Log() const
    {
        return kvtest::PathExists(kv::AnsiToWide(LogName())) ? kvtest::ReadBytes(kv::AnsiToWide(LogName())) : "";
    }
    std::vector<std::string> Reports() const { return kvtest::SplitCrashReports(Log()); }
    std::string Output() const { return kvtest::ReadBytes(folder_ + L"stdout.txt"); }

    void AddFilter(TFilterHandlerType handler, TFilterExceptionType type = fetAll, std::string message = "")
    {
        auto filter = std::make_unique<TOspreyExceptionFilter>();
        filter->ExceptionClassName = "HandlingTestError";
        filter->HandlerType = handler;
        filter->ExceptionType = type;
        filter->DialogType = fdtUnchanged;
        filter->ExceptionMessage = std::move(message);
        options_.ExceptionsFilters().Add(std::move(filter));
    }
    void Include(TLogOption option, bool on = true)
    {
        TLogOptions log = options_.LogOptions();
        log.Set(option, on);
        options_.SetLogOptions(log);
    }

    std::wstring folder_;
    TOspreyModuleOptionsEx options_{"C:\\kvbin\\App.exe"};
    HandlingTestError error_;
    CONTEXT context_{};
    std::unique_ptr<ScopedReporterServices> services_;
    HANDLE savedOutput_ = nullptr;
    kv::FileHandle output_;
};

TEST_F(HandlingProcedure, TheMainRoadLogsOneReportBetweenItsEvents)
{
    EXPECT_FALSE(Report());
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "2.5"), "HandlingTestError");
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "2.6"), "handling test");
    EXPECT_EQ(g_events, (std::vector<std::string>{"notify", "custom-data", "action 0", "action 1", "action 2",
                                                  "action 3"}));
    EXPECT_EQ(ReportStep(), 18);
    // The options in force are the test's again; the report had a copy of them.
    EXPECT_EQ(CurrentOspreyLogOptions(), &options_);
}

TEST_F(HandlingProcedure, AHandledExceptionFiresHandledExceptionNotify)
{
    Report(true);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events[0], "handled-notify");
}

// A console program writes the report to its standard output, after the
// dialog's error text, as one line.
TEST_F(HandlingProcedure, AConsoleProgramWritesTheReportToItsStandardOutput)
{
    Report();
    const TReportState& report = CurrentReport();
    EXPECT_EQ(Output(), report.DialogErrorText + report.LogText + "\r\n");
}

struct FilterCase {
    const char* name;
    TFilterHandlerType handler;
    TFilterExceptionType type;
    bool handled;
    bool result;
    bool logged;
};

class Filters : public HandlingProcedure, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filters, DecideWhetherAndByWhomTheExceptionIsHandled)
{
    const FilterCase& c = GetParam();
    AddFilter(c.handler, c.type);
    EXPECT_EQ(Report(c.handled), c.result);
    EXPECT_EQ(Reports().size(), c.logged ? 1u : 0u);
    EXPECT_EQ(g_events.empty(), !c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Filters,
    ::testing::Values(FilterCase{"NoneReportsNothing", fhtNone, fetAll, false, false, false},
                      FilterCase{"RuntimeLeavesItToTheProgram", fhtRTL, fetAll, false, true, false},
                      FilterCase{"ReporterReports", fhtOspreyLog, fetAll, false, false, true},
                      FilterCase{"HandledFilterTakesAHandledOne", fhtNone, fetHandled, true, false, false},
                      FilterCase{"HandledFilterLeavesAnUnhandledOne", fhtNone, fetHandled, false, false, true},
                      FilterCase{"UnhandledFilterTakesAnUnhandledOne", fhtNone, fetUnhandled, false, false, false},
                      FilterCase{"UnhandledFilterLeavesAHandledOne", fhtNone, fetUnhandled, true, false, true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(HandlingProcedure, AFilterMessageIsShownInPlaceOfTheExceptions)
{
    ::SetEnvironmentVariableA("KvHandlingWhat", "the disk");
    AddFilter(fhtOspreyLog, fetAll, "Cannot read %KvHandlingWhat%");
    Report();
    EXPECT_EQ(GetCustomOrLastExceptionMessage(), "Cannot read the disk");
    ::SetEnvironmentVariableA("KvHandlingWhat", nullptr);
}

// The dialogs and the message box show the filter's message, not the
// exception's: what they would show is read as the dialog rounds start (this
// console program writes its report out instead of showing them).
std::vector<std::string> g_shownMessages;
void RecordShownMessage(TOspreyExceptionRecord*, std::int32_t action, void*)
{
    if (action == raBeforeShow) g_shownMessages.push_back(DialogExceptionMessage());
}

TEST_F(HandlingProcedure, TheDialogsShowTheFiltersMessage)
{
    ExceptionActionNotifyProc = RecordShownMessage;
    g_shownMessages.clear();
    error_.SetMessage(L"the exception's own words");
    AddFilter(fhtOspreyLog, fetAll, "The disk is full");
    for (TExceptionDialogType type : {edtMessageBox, edtMSClassic, edtOspreyLog}) {
        options_.SetExceptionDialogType(type);
        Report();
    }
    EXPECT_EQ(g_shownMessages, (std::vector<std::string>{"The disk is full", "The disk is full", "The disk is full"}));

    // Without a filter's message the exception's own is shown.
    options_.ExceptionsFilters().Clear();
    Report();
    ASSERT_EQ(g_shownMessages.size(), 4u);
    EXPECT_EQ(g_shownMessages[3], "the exception's own words");
}

// The last reported message, control characters as blanks, is what the
// last-chance filter compares with; the dialogs show it.
TEST_F(HandlingProcedure, TheLastReportedMessageKeepsNoControlCharacters)
{
    error_.SetMessage(L"line one\r\nline\ttwo");
    Report();
    EXPECT_TRUE(IsLastReportedMessage("line one  line two"));
    EXPECT_EQ(GetCustomOrLastExceptionMessage(), "line one  line two");
}

// A report that ends before its stacks are built leaves a caller's call
// stack with its owner (the front door, which frees it); a report that is
// made takes it over.
TEST_F(HandlingProcedure, ACallersStackIsTakenOnlyByAReportThatUsesIt)
{
    auto owner = std::make_unique<TOspreyStackList>();
    const TOspreyStackList* given = owner.get();
    CaughtException caught = Caught();
    caught.CallStack = owner.get();
    caught.CallStackOwner = &owner;
    AddFilter(fhtNone);
    RunExceptionHandling(caught);
    EXPECT_EQ(owner.get(), given) << "a report that ended early took it";
    EXPECT_TRUE(g_events.empty());

    options_.ExceptionsFilters().Clear();
    RunExceptionHandling(caught);
    EXPECT_EQ(owner, nullptr) << "the report did not take it";
    EXPECT_EQ(g_stackAtNotify, given) << "the report used a stack of its own";
}

TEST_F(HandlingProcedure, ACancellingExceptionNotifyStopsEverythingElse)
{
    g_cancel = true;
    EXPECT_TRUE(Report());
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Output().empty());
    EXPECT_EQ(g_events, std::vector<std::string>{"notify"});
}

TEST_F(HandlingProcedure, CallRTLExceptionEventLetsTheProgramsHandlingGoOn)
{
    TBehaviourOptions behaviour = options_.BehaviourOptions();
    behaviour.Include(boCallRTLExceptionEvent);
    options_.SetBehaviourOptions(behaviour);
    EXPECT_TRUE(Report());
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(HandlingProcedure, CustomDataBecomesASectionOfItsOwnWhenShown)
{
    g_customData = {"Build=42", "Channel=beta"};
    Report();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "8.1"), "42");
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "8.2"), "beta");
    // The events and the log see the same text.
    EXPECT_EQ(CurrentExceptionRecord().LogText, CurrentReport().LogText);

    ::DeleteFileA(LogName().c_str());
    TShowOptions show = options_.ShowOptions();
    show.Exclude(soCustomData);
    options_.SetShowOptions(show);
    Report();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "8.1"), "");
}

// A report longer than an environment variable can hold reaches the texts
// whole; the variable holds what it can.
TEST_F(HandlingProcedure, TheTagsOfAReportHoldItWhole)
{
    error_.SetMessage(std::wstring(40000, L'x'));
    Report();
    const std::string bugReport = ExpandTag("_BugReport");
    EXPECT_EQ(bugReport, g_logTextAtNotify);
    EXPECT_GT(bugReport.size(), 40000u);
    EXPECT_EQ(ExpandTag("_ExceptMsg"), std::string(40000, 'x'));
    EXPECT_EQ(ExpandPathTags("a%_LineBreak%b"), "a\r\nb");
    EXPECT_EQ(UpperCaseText(ExpandTag("_MainModuleName")), UpperCaseText(ExtractFileName(GetExeFileName())));
    EXPECT_EQ(::GetEnvironmentVariableA("_BugReport", nullptr, 0), 32767u);
}

// Step 3: a module whose file changed since it was listed is read again.
TEST_F(HandlingProcedure, AModuleWhoseFileChangedIsDroppedFromTheList)
{
    Include(loSaveModulesAndProcessesSections, false);
    CreateModulesLists();
    const std::string kept = kv::WideToAnsi(folder_) + "kept.dll", changed = kv::WideToAnsi(folder_) + "changed.dll";
    kvtest::WriteBytes(kv::AnsiToWide(kept), "kept");
    kvtest::WriteBytes(kv::AnsiToWide(changed), "changed");
    auto* keptEntry = ModulesList()->Add(std::make_unique<TOspreyModuleInfo>());
    keptEntry->Handle = reinterpret_cast<HMODULE>(0x7E000000);
    keptEntry->Name = kept;
    keptEntry->ModuleType = mtOSLibrary;
    keptEntry->LastModified = FileDateOf(kept);
    auto* changedEntry = ModulesList()->Add(std::make_unique<TOspreyModuleInfo>());
    changedEntry->Handle = reinterpret_cast<HMODULE>(0x7E100000);
    changedEntry->Name = changed;
    changedEntry->ModuleType = mtOSLibrary;
    changedEntry->LastModified = FileDateOf(changed) - 1;
    Report();
    EXPECT_NE(ModulesList()->FindByHandle(reinterpret_cast<HMODULE>(0x7E000000)), nullptr);
    EXPECT_EQ(ModulesList()->FindByHandle(reinterpret_cast<HMODULE>(0x7E100000)), nullptr);
    for (int i = ModulesList()->Count() - 1; i >= 0; --i)
        if (ModulesList()->Items(i)->Handle == reinterpret_cast<HMODULE>(0x7E000000)) ModulesList()->Delete(i);
}

// Step 12: an exception carried back from a method run for another thread
// already had its stacks built where it first happened.
TEST_F(HandlingProcedure, NoStacksForAnExceptionRaisedAgainBySynchronize)
{
    InitializeHandledAnalysis();
    Report();
    ASSERT_NE(g_stackAtNotify, nullptr);
    EXPECT_GT(g_stackAtNotify->Count(), 0);

    CaughtException again = Caught();
    again.Address = static_cast<const char*>(HandlerWalkSettings().SynchronizeExceptBlock) - 5 + 16;
    g_stackAtNotify = nullptr;
    RunExceptionHandling(again);
    EXPECT_EQ(g_stackAtNotify, nullptr);
}

// Step 14: the modules and processes lists are built for the report.
TEST_F(HandlingProcedure, TheModulesAndProcessesListsAreRebuiltWhenSaved)
{
    Include(loSaveModulesAndProcessesSections);
    Report();
    ASSERT_EQ(Reports().size(), 1u);
    const std::string exe = ExtractFileName(GetExeFileName());
    const std::string report = Reports()[0];
    const std::size_t modules = report.find("Modules Information:");
    ASSERT_NE(modules, std::string::npos);
    EXPECT_NE(UpperCaseText(report.substr(modules)).find("|" + UpperCaseText(exe)), std::string::npos);
    ASSERT_NE(ProcessesList(), nullptr);
    EXPECT_GT(ProcessesList()->Count(), 0);

    ::DeleteFileA(LogName().c_str());
    Include(loSaveModulesAndProcessesSections, false);
    Report();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("Modules Information:\r\n--------------------\r\n\r\nProcesses"), std::string::npos);
}

// Step 16: a CGI program's last page is read back from the file it went to.
TEST_F(HandlingProcedure, ACGIProgramsLastPageIsReadBackFromItsFile)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", "GET");
    const std::string page = GetLastHTMLPageFileName();
    ASSERT_FALSE(page.empty());
    kvtest::WriteBytes(kv::AnsiToWide(page), "<p>the last page</p>\r\n");
    Report();
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
    ::DeleteFileA(page.c_str());
    EXPECT_EQ(CurrentReport().LastHTMLPageText, "<p>the last page</p>\r\n");
}

// A web program's report is its answer to the pending request: a CGI
// program writes the error page to its standard output.
TEST_F(HandlingProcedure, AWebReportIsTheErrorPageOfTheRequest)
{
    ::SetEnvironmentVariableA("REQUEST_METHOD", "GET");
    CaughtException caught = Caught();
    caught.RaiserType = rtWeb;
    RunExceptionHandling(caught);
    ::SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
    const std::string page = Output();
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("HandlingTestError"), std::string::npos) << "the report is the page";
    EXPECT_TRUE(CurrentReport().WebResponseWritten);
}

// What the dialog's copy option asked for: the report text on the clipboard.
TEST_F(HandlingProcedure, TheReportGoesToTheClipboardWhenTheUserAsked)
{
    ExceptionActionNotifyProc = [](TOspreyExceptionRecord*, std::int32_t action, void*) {
        if (action == raAfterShow) DialogState().CopyToClipboard = true;
    };
    Report();
    ASSERT_TRUE(::OpenClipboard(nullptr));
    const HANDLE data = ::GetClipboardData(CF_TEXT);
    const char* text = data ? static_cast<const char*>(::GlobalLock(data)) : nullptr;
    const std::string copied = text ? text : "";
    if (data) ::GlobalUnlock(data);
    ::CloseClipboard();
    EXPECT_EQ(copied, CurrentReport().LogText);
}

// A send the dialog offered and the user declined leaves the log as it was:
// no report is added, and no empty log file is made for it.
TEST_F(HandlingProcedure, ADeclinedSendLeavesTheLogAsItWas)
{
    options_.SetEMailSendMode(esmSMTPClient);
    const auto decline = [](TOspreyExceptionRecord*, std::int32_t action, void*) {
        if (action == raAfterShow) DialogState().SendDeclined = true;
    };
    ExceptionActionNotifyProc = decline;
    Report();
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(LogName()))) << "an empty log file was made";

    ExceptionActionNotifyProc = RecordAction;
    Report();
    ExceptionActionNotifyProc = decline;
    Report();
    EXPECT_EQ(Reports().size(), 1u) << "the kept report stays, the declined one is not added";
}

// A failing log save is retried when ExceptionErrorNotify asks: the log file
// and its fallback are locked by the test until the handler lets them go.
TEST_F(HandlingProcedure, AFailingLogSaveIsRetriedWhenTheErrorHandlerAsks)
{
    const std::string fallbackFolder =
        DefaultOutputFolder() + "\\" + ChangeFileExt(ExtractFileName(GetExeFileName()), "");
    ASSERT_TRUE(ForceFolders(fallbackFolder));
    const auto lock = [](const std::string& name) {
        return kv::FileHandle(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    kv::FileHandle own = lock(LogName());
    kv::FileHandle fallback = lock(fallbackFolder + "\\App.elf");
    ASSERT_TRUE(own.IsValid());
    ASSERT_TRUE(fallback.IsValid());
    TOspreyLogErrorCode warning = eeNone;
    g_onSaveFailure = [&] {
        warning = LastWarningCode();
        own.Reset();
        fallback.Reset();
    };
    Report();
    ::DeleteFileA((fallbackFolder + "\\App.elf").c_str());
    EXPECT_EQ(g_retries, 1);
    EXPECT_EQ(warning, eeLogError);
    EXPECT_EQ(Reports().size(), 1u) << "the report is in the log once";
    EXPECT_EQ(g_events, (std::vector<std::string>{"notify", "custom-data", "action 0", "action 1", "action 2",
                                                  "error 3", "action 3"}));
}

TEST_F(HandlingProcedure, TheLogOfAnotherVersionIsDeletedFirstWhenAsked)
{
    Include(loDeleteLogAtVersionChange);
    Report();
    std::string log = Log();
    const std::string version = GetAppVersionText();
    ASSERT_FALSE(version.empty());
    const std::size_t at = log.find("1.3 Version Number  : " + version);
    ASSERT_NE(at, std::string::npos) << log;
    log.replace(at, std::string("1.3 Version Number  : ").size() + version.size(), "1.3 Version Number  : 0.0.1");
    kvtest::WriteBytes(kv::AnsiToWide(LogName()), log);
    Report();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(kvtest::CrashReportItem(Reports()[0], "1.3"), version);

    Include(loDeleteLogAtVersionChange, false);
    Report();
    EXPECT_EQ(Reports().size(), 2u) << "reports of the same version stay";
}

// The report is sent once when a send mode is set and no dialog asks.
TEST_F(HandlingProcedure, SendingStartsOnceWhenTheReportIsToBeSent)
{
    g_sends = 0;
    const ScopedReporterService send(&TReporterServices::StartSendReport, CountSend);
    Report();
    EXPECT_EQ(g_sends, 0) << "no send mode";
    options_.SetEMailSendMode(esmSMTPClient);
    options_.SetExceptionDialogType(edtNone);
    Report();
    EXPECT_EQ(g_sends, 1);
}

TEST_F(HandlingProcedure, TheAutomaticCrashRuleDeletesTheScreenshotFileAndItsFolder)
{
    ASSERT_FALSE(GetScreenshotFileName().empty());
    // A report's files lie in a folder of the report's own, named when the
    // report begins: the picture is put there while the report is made.
    std::string screenshot;
    TOspreyLogHandler handler;
    handler.OnExceptionNotify = [&](TOspreyExceptionRecord*, bool&) {
        screenshot = GetScreenshotFileName();
        CreateReportFilesFolder();
        kvtest::WriteBytes(kv::AnsiToWide(screenshot), "a picture");
    };
    CreateOspreyLogList();
    OspreyLogList()->Add(&handler);
    Report();
    OspreyLogList()->Remove(&handler);
    ASSERT_FALSE(screenshot.empty());
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(screenshot)));
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(ReportFilesFolder())));
    EXPECT_FALSE(kvtest::PathExists(kv::AnsiToWide(ProcessReportFilesFolder())));
}

TEST_F(HandlingProcedure, AFailingStepGoesToTheInternalErrorReportWithItsNumber)
{
    static std::string section;
    section.clear();
    const InternalErrorHandler previous = SetInternalErrorHandler([](std::string_view s) { section = std::string(s); });
    const ScopedReporterService listing(&TReporterServices::AssemblerSection,
                                        [](const void*, std::string&) -> std::string { throw std::runtime_error("no"); });
    EXPECT_FALSE(Report());
    SetInternalErrorHandler(previous);
    EXPECT_EQ(section, "702");
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(CurrentOspreyLogOptions(), &options_) << "the options in force are put back";
}

TEST(HandlingInsideTheHost, TheDialogsLookAndTextsAreTheHosts)
{
    TOspreyModuleOptions options("");
    TExceptionDialogOptions dialog = options.ExceptionDialogOptions();
    dialog.Include(edoUseOspreyLogLookAndFeel);
    options.SetExceptionDialogOptions(dialog);
    AdaptOptionsToHostIDE(options);
    EXPECT_FALSE(options.ExceptionDialogOptions().Contains(edoUseOspreyLogLookAndFeel));
    EXPECT_EQ(options.GetCustomizedTexts(mtMSDialog_ErrorMsgCaption), "The IDE has raised an exception.\r\n ");
    EXPECT_EQ(options.GetCustomizedTexts(mtMSDialog_RestartCaption), "Restart the IDE");
}

} // namespace
