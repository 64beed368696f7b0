/*
 * Checks how reporter events reach their receivers. Local handlers in the handler list are called
 * last-added first, then the matching global procedure. When the exception was raised in another
 * module that carries the reporter, that module's export is called first, and only if its data
 * version reader gives 6000 to 6100. The fixture loads such a DLL, and the DLL reports back
 * through Note. The exports of this executable are called with the register convention, as another
 * module would call them: they run only the local receivers, switch to this module's options and
 * store them. RunOnExceptionThread hands events to the waiting thread, and every test starts and
 * ends with Reset.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/capture/ECapture.h"
#include "platform/Exceptions.h"
#include "platform/Handles.h"

namespace cr = kv::crashreport;

namespace {

// What the receivers saw, in order (the DLL's handlers write here too).
std::vector<std::string> g_notes;
// Handed to the DLL at install time, so its handlers append their notes to the same list as the
// local ones.
void Note(const char* text) { g_notes.emplace_back(text); }

int g_reporterVersion = 0;
// The version reader the events consult for a foreign module; it ignores the module and returns
// whatever the test put in g_reporterVersion.
int ReadVersion(HMODULE) { return g_reporterVersion; }

// Every test starts with an empty handler list, no global procedures, no
// other module reachable and a fresh record.
class Events : public ::testing::Test {
protected:
    // Reset runs before and after each test, so no handler, procedure or module from one test
    // leaks into the next.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        g_notes.clear();
        // Freeing and recreating the list leaves an empty handler list.
        cr::FreeOspreyLogList();
        cr::CreateOspreyLogList();
        cr::ExceptionNotifyProc = nullptr;
        cr::HandledExceptionNotifyProc = nullptr;
        cr::ExceptionActionNotifyProc = nullptr;
        cr::CustomButtonClickProc = nullptr;
        cr::PasswordRequestProc = nullptr;
        cr::CustomDataRequestProc = nullptr;
        cr::SetReporterDataVersionReader(nullptr);
        cr::SetPasswordRequestModule(nullptr);
        cr::ReplaceReporterService(&cr::TReporterServices::EventDuplicateCheck, nullptr);
        cr::SetEventsDisabled(false);
        cr::CurrentExceptionRecord() = cr::TOspreyExceptionRecord{};
        // Handled starts true, as the events expect before any receiver changes it.
        cr::EventHandled() = true;
        cr::CustomDataFields().Clear();
        cr::EventPassword().clear();
    }

    // A handler that notes each event under `name`.
    static cr::TOspreyLogHandler Recording(std::string name)
    {
        cr::TOspreyLogHandler handler;
        handler.OnExceptionNotify = [name](cr::TOspreyExceptionRecord* record, bool& handled) {
            // Exception notify receives the current record itself, not a copy.
            EXPECT_EQ(record, &cr::CurrentExceptionRecord());
            g_notes.push_back(name + ":ExceptionNotify:" + (handled ? "1" : "0"));
        };
        handler.OnCustomDataRequest = [name](cr::TOspreyExceptionRecord*, kv::AnsiStringList& fields) {
            fields.Add(name);
            g_notes.push_back(name + ":CustomDataRequest");
        };
        handler.OnExceptionActionNotify = [name](cr::TOspreyExceptionRecord* record, std::int32_t action, void*) {
            // Action notify receives a copy. The LogText written here must not reach the current
            // record, as ActionHandlersWorkOnACopy checks.
            EXPECT_NE(record, &cr::CurrentExceptionRecord());
            record->LogText = "changed by " + name;
            g_notes.push_back(name + ":ExceptionActionNotify:" + std::to_string(action));
        };
        return handler;
    }
};

void GlobalExceptionNotify(cr::TOspreyExceptionRecord*, bool& handled)
{
    g_notes.push_back(std::string("global:ExceptionNotify:") + (handled ? "1" : "0"));
}

TEST_F(Events, NothingRegisteredChangesNothing)
{
    cr::EventHandled() = true;
    cr::CustomButtonCloseDialog() = false;
    // With no handler and no procedure, each fire leaves Handled, CloseDialog and the custom
    // fields untouched.
    cr::FireExceptionNotify();
    cr::FireHandledExceptionNotify();
    cr::FireCustomDataRequest();
    cr::FireCustomButtonClick();
    cr::FirePasswordRequest();
    EXPECT_TRUE(cr::EventHandled());
    EXPECT_FALSE(cr::CustomButtonCloseDialog());
    EXPECT_TRUE(cr::CustomDataFields().Empty());
    // Firing after the list is freed does nothing and does not fail.
    cr::FreeOspreyLogList();
    cr::FireExceptionNotify();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(Events, LocalHandlersLastToFirstThenTheGlobalProcedure)
{
    cr::TOspreyLogHandler first = Recording("first"), second = Recording("second");
    // A handler with no callbacks is skipped without a note.
    cr::TOspreyLogHandler silent; // handles nothing
    cr::OspreyLogList()->Add(&first);
    cr::OspreyLogList()->Add(&silent);
    cr::OspreyLogList()->Add(&second);
    cr::ExceptionNotifyProc = &GlobalExceptionNotify;
    cr::FireExceptionNotify();
    cr::FireCustomDataRequest();
    // Handlers run from last added to first, then the global procedure. Custom data has no global
    // procedure here, so only the two handlers add to it.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"second:ExceptionNotify:1", "first:ExceptionNotify:1",
                                                 "global:ExceptionNotify:1", "second:CustomDataRequest",
                                                 "first:CustomDataRequest"}));
    // The fields come back one per line, each ended by CRLF, in the order the handlers ran.
    EXPECT_EQ(cr::CustomDataFields().Text(), "second\r\nfirst\r\n");
}

TEST_F(Events, ActionHandlersWorkOnACopy)
{
    cr::TOspreyLogHandler handler = Recording("only");
    cr::OspreyLogList()->Add(&handler);
    cr::CurrentExceptionRecord().LogText = "report";
    bool canContinue = true;
    // No foreign module is reachable after Reset, so the module call adds nothing and the only
    // note comes from the local handler.
    cr::CallModuleExceptionActionNotify(cr::CurrentExceptionRecord(), 2, &canContinue);
    cr::CallExceptionActionNotifyHandlers(cr::CurrentExceptionRecord(), 2, &canContinue);
    EXPECT_EQ(g_notes, std::vector<std::string>{"only:ExceptionActionNotify:2"});
    // The handler rewrote its copy's LogText; the current record still holds "report".
    EXPECT_EQ(cr::CurrentExceptionRecord().LogText, "report");
}

// ---- Another module carrying the reporter

class ForeignModule : public Events {
protected:
    void SetUp() override
    {
        Events::SetUp();
        // The DLL is loaded from the test executable's folder and unloaded by dll_.Reset() in
        // TearDown.
        dll_.Reset(::LoadLibraryW((kvtest::ExecutableFolder() + L"kv_events_testdll.dll").c_str()));
        ASSERT_TRUE(dll_);
        // Installs Note in the DLL as its reporting callback.
        reinterpret_cast<void (*)(void (*)(const char*))>(::GetProcAddress(dll_.Get(), "KvEventsDll_Install"))(&Note);
        dllLogText_ = reinterpret_cast<const char* (*)()>(::GetProcAddress(dll_.Get(), "KvEventsDll_CurrentLogText"));
        // The exception was raised inside the DLL.
        cr::CurrentExceptionRecord().ExceptionAddress =
            reinterpret_cast<const void*>(::GetProcAddress(dll_.Get(), "KvEventsDll_Install"));
        // The DLL's exception notify puts this LogText in its note, so the notes show which record
        // it was given.
        cr::CurrentExceptionRecord().LogText = "the report";
        cr::SetReporterDataVersionReader(&ReadVersion);
        // 6023 lies inside the accepted 6000 to 6100, so the DLL's exports are called.
        g_reporterVersion = 6023;
    }
    void TearDown() override
    {
        Events::TearDown();
        // Reset runs while the DLL is still loaded; only then is it unloaded.
        dll_.Reset();
    }

    kv::ModuleHandle dll_;
    const char* (*dllLogText_)() = nullptr;
};

TEST_F(ForeignModule, TheRaisingModulesExportComesFirst)
{
    cr::TOspreyLogHandler local = Recording("local");
    cr::OspreyLogList()->Add(&local);
    cr::ExceptionNotifyProc = &GlobalExceptionNotify;
    // The DLL's export runs first; it clears Handled, and the local handler and global procedure
    // see 0.
    cr::FireExceptionNotify();
    // The DLL's handler cleared Handled; the local receivers see it cleared.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"dll:ExceptionNotify:the report:1", "local:ExceptionNotify:0",
                                                 "global:ExceptionNotify:0"}));
    EXPECT_FALSE(cr::EventHandled());
    // After the call the DLL's current record holds no LogText, so the record was handed back.
    EXPECT_STREQ(dllLogText_(), "");
}

TEST_F(ForeignModule, OnlyMatchingVersionsAreCalled)
{
    const struct {
        int version;
        bool called;
    } cases[] = {{6000, true}, {6100, true}, {5999, false}, {6101, false}, {0, false}};
    for (const auto& c : cases) {
        g_notes.clear();
        g_reporterVersion = c.version;
        cr::FireAttachedFilesRequest();
        EXPECT_EQ(!g_notes.empty(), c.called) << c.version;
    }
    // Without a version reader nothing is ever called.
    cr::SetReporterDataVersionReader(nullptr);
    g_notes.clear();
    cr::FireAttachedFilesRequest();
    EXPECT_TRUE(g_notes.empty());
    // An exception of this module reaches only the local receivers.
    cr::SetReporterDataVersionReader(&ReadVersion);
    // An address inside this executable makes this module the raising one, so the DLL is skipped.
    cr::CurrentExceptionRecord().ExceptionAddress = reinterpret_cast<const void*>(&Note);
    cr::FireAttachedFilesRequest();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(ForeignModule, ListsArriveAsCopies)
{
    cr::AttachedFilesList().Clear();
    cr::AttachedFilesList().Add("C:\\kvtest\\attached.txt");
    cr::FireAttachedFilesRequest();
    cr::CustomDataFields().Add("a=1");
    cr::CustomDataFields().Add("b=2");
    cr::FireCustomDataRequest();
    // The DLL gets the attached file names and the two custom fields as lists of its own; its
    // notes show the file and the field count.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"dll:AttachedFilesRequest:C:\\kvtest\\attached.txt",
                                                 "dll:CustomDataRequest:2"}));
}

TEST_F(ForeignModule, ActionAndErrorEventsPassTheirData)
{
    bool canContinue = true;
    cr::CallModuleExceptionActionNotify(cr::CurrentExceptionRecord(), 3, &canContinue);
    // The DLL's action handler writes false into the flag it was given.
    EXPECT_FALSE(canContinue);
    cr::CallModuleExceptionErrorNotify(cr::CurrentExceptionRecord(), 3, &canContinue);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"dll:ExceptionActionNotify:3", "dll:ExceptionErrorNotify:3"}));
}

TEST_F(ForeignModule, AForeignObjectIsMadeAgainFromItsWindowsRecord)
{
    // The object's class is this executable's, not the DLL's: the DLL makes
    // its own from the Windows record.
    kv::EAbort ours;
    // Two parameters, as an access violation record carries; the DLL builds its own
    // EAccessViolation from this record.
    EXCEPTION_RECORD windowsRecord{};
    windowsRecord.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    windowsRecord.NumberParameters = 2;
    cr::CurrentExceptionRecord().ExceptionObject = &ours;
    cr::CurrentExceptionRecord().Win32ExceptionRecord = &windowsRecord;
    cr::EventHandled() = true;
    cr::FireHandledExceptionNotify();
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_NE(g_notes[0].find("EAccessViolation"), std::string::npos) << g_notes[0];
    // Without a readable Windows record there is no object.
    g_notes.clear();
    // Without a Windows record the DLL gets no object, and its note names no class.
    cr::CurrentExceptionRecord().Win32ExceptionRecord = nullptr;
    cr::FireHandledExceptionNotify();
    EXPECT_EQ(g_notes, std::vector<std::string>{"dll:HandledExceptionNotify:"});
}

TEST_F(ForeignModule, AFailingHandlerStillGivesTheRecordBack)
{
    cr::CustomButtonCloseDialog() = false;
    // The DLL's handler for this event fails; the note shows it ran, and its record is still given
    // back.
    cr::FireCustomButtonClick();
    EXPECT_EQ(g_notes, std::vector<std::string>{"dll:CustomButtonClick"});
    EXPECT_STREQ(dllLogText_(), "");
}

TEST_F(ForeignModule, PasswordFromTheModuleWhoseDataIsOpened)
{
    // The password is asked of this module, not of the module that raised the exception.
    cr::SetPasswordRequestModule(dll_.Get());
    cr::EventPassword() = "ask";
    cr::FirePasswordRequest();
    EXPECT_EQ(cr::EventPassword(), "from-dll");
    EXPECT_EQ(g_notes, std::vector<std::string>{"dll:PasswordRequest:ask"});
}

// ---- Exports, called as another module's reporter calls them

// Calls an export with the register convention: EAX, EDX, ECX.
void CallRegister(FARPROC procedure, const void* a, const void* b, const void* c)
{
    // The three pointers are bound to EAX, EDX and ECX as read-write operands because the callee
    // may change those registers; the memory and flags clobbers cover what the export writes and
    // compares.
    asm volatile("call *%3" : "+a"(a), "+d"(b), "+c"(c) : "r"(procedure) : "memory", "cc");
}

// Looks up an export of this executable itself.
FARPROC OwnExport(const char* name) { return ::GetProcAddress(::GetModuleHandleW(nullptr), name); }

TEST_F(Events, ExportsRunOnlyTheLocalReceivers)
{
    cr::TOspreyLogHandler local = Recording("local");
    cr::OspreyLogList()->Add(&local);
    cr::CurrentExceptionRecord().LogText = "ours";
    cr::TOspreyExceptionRecord theirs;
    theirs.LogText = "theirs";

    std::uint8_t handled = 1;
    // theirs is the caller's record. Only the local handler runs, no DLL and no global procedure,
    // and the current record keeps its own LogText.
    CallRegister(OwnExport("OspreyLog_ExceptionNotifyEvent"), &theirs, &handled, nullptr);
    EXPECT_EQ(g_notes, std::vector<std::string>{"local:ExceptionNotify:1"});
    EXPECT_EQ(cr::CurrentExceptionRecord().LogText, "ours");

    g_notes.clear();
    kv::AnsiStringList callers("x=1\r\ny=2\r\n");
    // The caller's fields are copied in first and the local handler appends its own. The caller's
    // list itself keeps its two entries.
    CallRegister(OwnExport("OspreyLog_CustomDataRequestEventEx"), &theirs, &callers, nullptr);
    EXPECT_EQ(cr::CustomDataFields().Text(), "x=1\r\ny=2\r\nlocal\r\n");
    EXPECT_EQ(callers.Count(), 2u);

    g_notes.clear();
    // The action code travels in EDX as a plain value, here 1.
    CallRegister(OwnExport("OspreyLog_ExceptionActionNotifyEvent"), &theirs, reinterpret_cast<const void*>(1),
                 nullptr);
    EXPECT_EQ(g_notes, std::vector<std::string>{"local:ExceptionActionNotify:1"});
}

TEST_F(Events, PasswordExportsFillTheBuffer)
{
    cr::PasswordRequestProc = [](cr::TOspreyExceptionRecord*, std::string& password) {
        password = password + "-secret";
    };
    // A length-prefixed buffer: byte 0 holds 3, the next three bytes hold "key". The export is
    // given 255 as the most it may write back.
    std::uint8_t buffer[256] = {3, 'k', 'e', 'y'};
    CallRegister(OwnExport("OspreyLog_PasswordRequestEvent"), buffer, reinterpret_cast<const void*>(255), nullptr);
    // The procedure turned "key" into "key-secret", written back with its length of 10 in byte 0.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "key-secret");
    // At most MaxLength characters come back.
    cr::TOspreyExceptionRecord theirs;
    // Cutting the length to 1 makes the incoming password "k"; with a limit of 4, "k-secret" comes
    // back as "k-se".
    buffer[0] = 1;
    CallRegister(OwnExport("OspreyLog_PasswordRequestEventEx"), &theirs, buffer, reinterpret_cast<const void*>(4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "k-se");
    cr::PasswordRequestProc = nullptr;
}

const void* g_lastSeen = nullptr;

TEST_F(Events, AnObjectMadeForAForeignRecordIsTheLastExceptionUntilLeave)
{
    EXCEPTION_RECORD windowsRecord{};
    windowsRecord.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    windowsRecord.ExceptionAddress = reinterpret_cast<void*>(0x401234);
    cr::TOspreyExceptionRecord theirs;
    theirs.Win32ExceptionRecord = &windowsRecord;
    // During the call the object made from the Windows record is LastException and sits in the
    // record, with a class built from the divide-by-zero code.
    cr::ExceptionNotifyProc = [](cr::TOspreyExceptionRecord* record, bool&) {
        g_lastSeen = cr::LastException().Object;
        EXPECT_NE(record->ExceptionObject, nullptr);
        EXPECT_EQ(g_lastSeen, record->ExceptionObject);
        EXPECT_NE(cr::ClassNameOf(record->ExceptionObject).find("EDivByZero"), std::string::npos);
    };
    std::uint8_t handled = 1;
    CallRegister(OwnExport("OspreyLog_ExceptionNotifyEvent"), &theirs, &handled, nullptr);
    EXPECT_NE(g_lastSeen, nullptr);
    // Once the export leaves, LastException no longer refers to that object.
    EXPECT_EQ(cr::LastException().Object, nullptr);
}

// Options whose stores into the shared copy are counted.
class CountingOptions : public cr::TOspreyModuleOptions {
public:
    using TOspreyModuleOptions::TOspreyModuleOptions;
    // Counts stores instead of writing the shared copy.
    void StoreSharedData() override { ++stores; }
    int stores = 0;
};

CountingOptions* g_ourOptions = nullptr;
const cr::TOspreyModuleOptions* g_seenOptions = nullptr;

TEST_F(Events, ExportsSwitchToThisModulesOptionsAndStoreThem)
{
    CountingOptions ours("ours"), callers("callers");
    g_ourOptions = &ours;
    const cr::ScopedReporterService lookup(&cr::TReporterServices::ModuleOptions,
                                           [](HMODULE) -> cr::TOspreyModuleOptions* { return g_ourOptions; });
    cr::CustomButtonClickProc = [](cr::TOspreyExceptionRecord* record, bool& closeDialog) {
        g_seenOptions = record->CurrentModuleOptions;
        closeDialog = true;
    };
    cr::TOspreyExceptionRecord theirs;
    theirs.CurrentModuleOptions = &callers;
    std::uint8_t closeDialog = 0;
    CallRegister(OwnExport("OspreyLog_CustomButtonClickEvent"), &theirs, &closeDialog, nullptr);
    EXPECT_EQ(closeDialog, 1);
    // The handler sees this module's options, not the caller's.
    EXPECT_EQ(g_seenOptions, &ours);
    EXPECT_EQ(ours.stores, 1);
    EXPECT_EQ(callers.stores, 0);
    // After the export returns, the current record refers to no options again.
    EXPECT_EQ(cr::CurrentExceptionRecord().CurrentModuleOptions, nullptr);
    cr::CustomButtonClickProc = nullptr;
}

// Options of another module loaded in this process: this module never writes
// their shared copy itself (only the module they belong to does), so the
// tests write it as that module would.
constexpr const char* kOtherModule = "kernel32.dll";
std::string g_seenHost;
cr::TOspreyModuleOptions* g_listedOptions = nullptr;

// Writes the shared copy of kernel32.dll's options, as that module's reporter would after a
// change.
void ShareAsTheirModuleWould(const char* smtpHost, const char* smtpFrom)
{
    cr::TOspreyModuleOptionsEx theirs(kOtherModule);
    theirs.SetSMTPHost(smtpHost);
    theirs.SetSMTPFrom(smtpFrom);
    cr::StoreSharedOptions(theirs);
}

// This module listed the caller's module long ago; the caller has changed
// its options since. The handlers see them as they are now, and those go
// back to the shared copy the caller reads.
TEST_F(Events, ExportsStartFromTheCallersOptionsAsTheyAreNow)
{
    cr::TOspreyModuleOptionsEx listed(kOtherModule), callers(kOtherModule);
    // The stale value this module read when it listed the caller; the handler must not see it.
    listed.SetSMTPHost("read when listed");
    ShareAsTheirModuleWould("as the caller has them now", "caller@kestrelvane.test");
    g_listedOptions = &listed;
    const cr::ScopedReporterService lookup(&cr::TReporterServices::ModuleOptions,
                                           [](HMODULE) -> cr::TOspreyModuleOptions* { return g_listedOptions; });
    g_seenHost.clear();
    cr::CustomButtonClickProc = [](cr::TOspreyExceptionRecord* record, bool&) {
        g_seenHost = record->CurrentModuleOptions->SMTPHost();
    };
    cr::TOspreyExceptionRecord theirs;
    theirs.CurrentModuleOptions = &callers;
    std::uint8_t closeDialog = 0;
    CallRegister(OwnExport("OspreyLog_CustomButtonClickEvent"), &theirs, &closeDialog, nullptr);
    EXPECT_EQ(g_seenHost, "as the caller has them now");

    callers.LoadSharedData();
    // LoadSharedData reads back what the handlers saw, so the caller gets the current options
    // through the shared copy.
    EXPECT_EQ(callers.SMTPHost(), "as the caller has them now") << "Leave handed back what the handlers saw";
    // Releases the shared mapping the test opened, so the next test starts without it.
    cr::ReleaseSharedOptionsMapping();
}

// A library's report: its options are a copy of the library's, changed for
// this report alone (the address typed in the dialog). An event whose
// handlers change nothing leaves that change; one whose handlers in the
// library change the options brings their change in.
TEST_F(Events, AReportKeepsItsOwnChangesUnlessAnEventChangedItsOptions)
{
    ShareAsTheirModuleWould("smtp.library.test", "library@kestrelvane.test");
    cr::TOspreyModuleOptionsEx report(kOtherModule);
    // The report starts as a copy of the library's shared options, then changes its sender for
    // this report alone.
    report.LoadSharedData();
    report.SetSMTPFrom("typed@kestrelvane.test");
    cr::CurrentExceptionRecord().CurrentModuleOptions = &report;

    cr::RunOnExceptionThread([] {});
    // An event whose handler changes nothing leaves the report's own change in place.
    EXPECT_EQ(report.SMTPFrom(), "typed@kestrelvane.test");

    // This handler rewrites the library's shared copy; afterwards the report holds the new host
    // and sender, and the typed sender is gone.
    cr::RunOnExceptionThread([] { ShareAsTheirModuleWould("smtp.changed.test", "handler@kestrelvane.test"); });
    EXPECT_EQ(report.SMTPHost(), "smtp.changed.test");
    EXPECT_EQ(report.SMTPFrom(), "handler@kestrelvane.test");
    cr::ReleaseSharedOptionsMapping();
}

// ---- The thread events run on

std::atomic<DWORD> g_ranOnThread{0};
std::atomic<int> g_runs{0};
std::atomic<int> g_checks{0};

void RecordThread()
{
    // Records the thread that ran the event, so the test can compare it with the waiting one.
    g_ranOnThread = ::GetCurrentThreadId();
    ++g_runs;
}
void Throwing()
{
    ++g_runs;
    throw std::runtime_error("a handler that fails");
}
void CountCheck() { ++g_checks; }

// The report thread: fires three events, the middle one failing.
DWORD WINAPI ReportThread(void*)
{
    // Each of the three events goes to the waiting thread. The throwing one in the middle does not
    // stop the third.
    cr::RunOnExceptionThread(&RecordThread);
    cr::RunOnExceptionThread(&Throwing);
    cr::RunOnExceptionThread(&RecordThread);
    return 0;
}

TEST_F(Events, HandedOverToTheWaitingThread)
{
    g_ranOnThread = 0;
    g_runs = 0;
    g_checks = 0;
    const cr::ScopedReporterService check(&cr::TReporterServices::EventDuplicateCheck, &CountCheck);
    // Marks this thread as the one waiting, so events from the report thread are handed to it.
    cr::BeginWaitingForReport();
    kv::KernelHandle thread(::CreateThread(nullptr, 0, &ReportThread, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    // Runs the handed events on this thread until the report thread ends.
    cr::WaitForReportThread(thread.Get());
    EXPECT_EQ(g_ranOnThread.load(), ::GetCurrentThreadId());
    EXPECT_EQ(g_runs.load(), 3);
    // All three runs happened here, each preceded by one duplicate check, and no event is left
    // pending.
    EXPECT_EQ(g_checks.load(), 3);
    EXPECT_EQ(cr::PendingEventProcedure(), nullptr);
}

TEST_F(Events, OnTheRaisingThreadItRunsAtOnce)
{
    g_ranOnThread = 0;
    cr::RunOnExceptionThread([] {
        g_ranOnThread = ::GetCurrentThreadId();
        // While an event runs at once, the pending slot holds PendingMarker; it goes back to null
        // afterwards.
        EXPECT_EQ(cr::PendingEventProcedure(), cr::PendingMarker);
    });
    EXPECT_EQ(g_ranOnThread.load(), ::GetCurrentThreadId());
    EXPECT_EQ(cr::PendingEventProcedure(), nullptr);
    // While this thread is the waiting one, too.
    cr::BeginWaitingForReport();
    g_ranOnThread = 0;
    // The waiting thread firing an event itself runs it at once too.
    cr::RunOnExceptionThread(&RecordThread);
    cr::EndWaitingForReport();
    EXPECT_EQ(g_ranOnThread.load(), ::GetCurrentThreadId());
    // A throwing event run at once does not let the exception escape.
    EXPECT_NO_THROW(cr::RunOnExceptionThread(&Throwing));
}

TEST_F(Events, DisabledEventsRunNothing)
{
    g_runs = 0;
    g_checks = 0;
    const cr::ScopedReporterService check(&cr::TReporterServices::EventDuplicateCheck, &CountCheck);
    // With events disabled, neither the direct call nor the handed-over events run, and the
    // duplicate check is never called.
    cr::SetEventsDisabled(true);
    cr::RunOnExceptionThread(&RecordThread);
    cr::BeginWaitingForReport();
    kv::KernelHandle thread(::CreateThread(nullptr, 0, &ReportThread, nullptr, 0, nullptr));
    cr::WaitForReportThread(thread.Get());
    EXPECT_EQ(g_runs.load(), 0);
    EXPECT_EQ(g_checks.load(), 0);
}

} // namespace
