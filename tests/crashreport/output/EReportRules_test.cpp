/*
 * Tests the rules that decide how a crash is reported. They cover the error identifier hashed from
 * the stack, the lookup of exception filters, whether a message must be sent, the auto-crash rule
 * counting recent reports, and the custom message. The fixture installs options with an empty
 * module path and resets the dialog state and the recent report times before and after each test,
 * since those are process-wide. The ErrorIdentifier tests take everything from their arguments and
 * need no fixture.
 */
#include "crashreport/output/EReportRules.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EHash.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/output/EDialogState.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

using namespace kv::crashreport;

namespace {

class ReportRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCurrentOspreyLogOptions(&options_);
        DialogState() = TDialogState();
        ClearRecentReportTimes();
    }
    void TearDown() override
    {
        SetCurrentOspreyLogOptions(nullptr);
        DialogState() = TDialogState();
        ClearRecentReportTimes();
    }
    TOspreyModuleOptions options_{""};
};

// ---- The error identifier: a model of what it must and must not see

struct Frame {
    std::uint32_t thread;
    TOspreyDebugDetail detail;
    const char* unit;
    const char* procedure;
    // Line is the absolute source line; offset is the line's position inside its procedure, and
    // only the offset reaches the identifier.
    std::uint32_t line;
    std::uint32_t offset;
};

// Builds a stack list that owns one entry per frame, in the given order.
std::unique_ptr<TOspreyStackList> StackOf(const std::vector<Frame>& frames)
{
    auto stack = std::make_unique<TOspreyStackList>();
    for (const Frame& frame : frames) {
        auto entry = std::make_unique<TOspreyDebugInfo>();
        entry->ThreadID = frame.thread;
        entry->DebugDetail = frame.detail;
        entry->UnitName = frame.unit;
        entry->ProcedureName = frame.procedure;
        entry->Line = frame.line;
        entry->ProcOffsetLine = frame.offset;
        stack->Add(std::move(entry));
    }
    return stack;
}

// The first thread's frames come first. Its module-only frame has no source and is skipped, and
// the thread 2 frame is ignored.
const std::vector<Frame> kFailure = {{1, ddSourceCode, "Scan.cpp", "Walk", 120, 4},
                                     {1, ddModule, "", "", 0, 0},
                                     {1, ddSourceCode, "Main.cpp", "Run", 30, 2},
                                     {2, ddSourceCode, "Other.cpp", "Idle", 9, 1}};

TEST(ErrorIdentifier, IsTheCRC16OfTheKeyAndTheFirstThreadsSourceLines)
{
    // The key is followed by unit, procedure and offset for each source frame of the first thread,
    // for example "Scan.cppWalk4". The identifier is the CRC16 of that text as four hex digits.
    const std::string expected =
        kv::Format("%.4X", {CRC16String("app" + std::string("Scan.cpp") + "Walk4" + "Main.cpp" + "Run2")});
    EXPECT_EQ(ErrorIdentifier("app", *StackOf(kFailure)), expected);
    // An empty stack hashes the key alone.
    EXPECT_EQ(ErrorIdentifier("app", TOspreyStackList()), kv::Format("%.4X", {CRC16String("app")}));
}

TEST(ErrorIdentifier, ALineAddedAboveTheRoutineKeepsItOneAddedInsideChangesIt)
{
    const std::string id = ErrorIdentifier("app", *StackOf(kFailure));
    std::vector<Frame> above = kFailure;
    // Shifting every absolute line keeps the offsets, so the identifier stays the same.
    for (Frame& frame : above) frame.line += 1; // every line moves, the offsets in their routines stay
    EXPECT_EQ(ErrorIdentifier("app", *StackOf(above)), id);
    std::vector<Frame> inside = kFailure;
    inside[0].line += 1;
    inside[0].offset += 1;
    EXPECT_NE(ErrorIdentifier("app", *StackOf(inside)), id);
    std::vector<Frame> otherThread = kFailure;
    otherThread[3].offset += 5;
    EXPECT_EQ(ErrorIdentifier("app", *StackOf(otherThread)), id) << "other threads do not count";
    EXPECT_NE(ErrorIdentifier("other app", *StackOf(kFailure)), id);
}

// ---- Filters

void AddFilter(TOspreyModuleOptions& options, const char* className, TFilterExceptionType type, bool active = true)
{
    auto filter = std::make_unique<TOspreyExceptionFilter>();
    filter->ExceptionClassName = className;
    filter->ExceptionType = type;
    filter->Active = active;
    options.ExceptionsFilters().Add(std::move(filter));
}

TEST_F(ReportRules, TheFirstActiveFilterThatTakesTheClassOrAnAncestorApplies)
{
    // The inactive filter at index 0 is never chosen, even though it names the exact class.
    AddFilter(options_, "EAccessViolation", fetAll, false);
    AddFilter(options_, "EConvertError", fetAll);
    AddFilter(options_, "Exception", fetUnhandled);
    AddFilter(options_, "EAccessViolation", fetAll);
    const kv::EAccessViolation fault(L"fault", EXCEPTION_RECORD{});
    // With false, the fetUnhandled filter at index 2 on the ancestor Exception matches before the
    // exact-class filter at 3. With true it does not apply, so index 3 is returned.
    EXPECT_EQ(FindExceptionFilter(&fault, false), 2) << "an ancestor's filter comes first";
    EXPECT_EQ(FindExceptionFilter(&fault, true), 3);
    const std::runtime_error other("not ours");
    // An exception outside this class hierarchy matches no filter and yields -1.
    EXPECT_EQ(FindExceptionFilter(&other, true), -1);
}

// An exception known only by its class names (from another component)
// matches a filter that names one of them, whatever the filter's type.
TEST_F(ReportRules, AnExceptionKnownByItsNamesMatchesOneOfThem)
{
    AddFilter(options_, "EOleSysError", fetHandled);
    // The class names are separated by CRLF, most derived first. The fetHandled filter still
    // matches with false, because for such exceptions the filter type is not checked.
    const TActiveXException foreign("EOleSysError\r\nEOleError\r\nException", "Class not registered");
    EXPECT_EQ(FindExceptionFilter(&foreign, false), 0);
    options_.ExceptionsFilters().Clear();
    AddFilter(options_, "EInOutError", fetAll);
    EXPECT_EQ(FindExceptionFilter(&foreign, false), -1);
}

// ---- Sending

struct SendCase {
    const char* name;
    TEmailSendMode mail;
    TWebSendMode web;
    TExceptionDialogType dialog;
    bool confirmed;
    bool declined;
    bool send;
};

// Combines the fixture's option reset with parameters, so each case starts from fresh options and
// dialog state.
class MustSend : public ReportRules, public ::testing::WithParamInterface<SendCase> {};

TEST_P(MustSend, FollowsTheModesAndTheUsersAnswer)
{
    const SendCase& c = GetParam();
    options_.SetEMailSendMode(c.mail);
    options_.SetWebSendMode(c.web);
    options_.SetExceptionDialogType(c.dialog);
    DialogState().SendConfirmed = c.confirmed;
    DialogState().SendDeclined = c.declined;
    EXPECT_EQ(MustSendMessage(), c.send);
}

// With no send mode nothing is sent. A mode without a dialog sends unasked, with a dialog it needs
// confirmation, and a decline stops sending even without a dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, MustSend,
    ::testing::Values(SendCase{"NoMode", esmNoSend, wsmNoSend, edtNone, true, false, false},
                      SendCase{"MailWithoutDialog", esmSMTPClient, wsmNoSend, edtNone, false, false, true},
                      SendCase{"WebWithoutDialog", esmNoSend, wsmHTTP, edtNone, false, false, true},
                      SendCase{"DialogNotConfirmed", esmSMTPClient, wsmNoSend, edtOspreyLog, false, false, false},
                      SendCase{"DialogConfirmed", esmSMTPClient, wsmNoSend, edtOspreyLog, true, false, true},
                      SendCase{"Declined", esmSMTPClient, wsmHTTP, edtNone, true, true, false}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// ---- The automatic crash

TEST_F(ReportRules, TwoReportsWithinAMinuteMeetARuleOfTwo)
{
    options_.SetAutoCrashOperation(tbTerminate);
    options_.SetAutoCrashNumber(2);
    options_.SetAutoCrashMinutes(1);
    // Times are in days, so 30.0 / 86400 is thirty seconds.
    const kv::TDateTime now = 45000.5;
    NoteReportForAutoCrash(now);
    EXPECT_FALSE(AutoCrashRuleMet(options_));
    NoteReportForAutoCrash(now + 30.0 / 86400);
    // Two reports thirty seconds apart meet the rule of two within one minute.
    EXPECT_TRUE(AutoCrashRuleMet(options_));
    // The oldest goes: two reports more than a minute apart do not.
    NoteReportForAutoCrash(now + 100.0 / 86400);
    // Only the newest two times are kept: 30 s and 100 s, seventy seconds apart, which is more
    // than the one-minute window.
    EXPECT_EQ(RecentReportTimes().size(), 2u);
    EXPECT_FALSE(AutoCrashRuleMet(options_));
}

TEST_F(ReportRules, NumbersBelowOneTurnTheRuleOff)
{
    options_.SetAutoCrashOperation(tbRestart);
    // A number of zero or below records nothing, so the rule can never be met.
    for (int number : {0, -3}) {
        options_.SetAutoCrashNumber(number);
        NoteReportForAutoCrash(45000.5);
        NoteReportForAutoCrash(45000.5);
        EXPECT_TRUE(RecentReportTimes().empty());
        EXPECT_FALSE(AutoCrashRuleMet(options_));
    }
    options_.SetAutoCrashNumber(1);
    // With no operation set, times are not recorded even for a positive number.
    options_.SetAutoCrashOperation(tbNone);
    NoteReportForAutoCrash(45000.5);
    EXPECT_TRUE(RecentReportTimes().empty()) << "no operation: no times kept";
}

TEST_F(ReportRules, TheCustomMessageWinsOverTheLastReportedOne)
{
    SetCustomExceptionMessage("custom");
    EXPECT_EQ(GetCustomOrLastExceptionMessage(), "custom");
    SetCustomExceptionMessage("");
    // Clearing the custom message with an empty string falls back to the last reported message.
    EXPECT_NE(GetCustomOrLastExceptionMessage(), "custom");
}

} // namespace
