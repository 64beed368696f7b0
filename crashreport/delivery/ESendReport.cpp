#include "crashreport/delivery/ESendReport.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "crashreport/delivery/EMailClient.h"
#include "crashreport/delivery/EReportToSend.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/ESmtp.h"
#include "crashreport/delivery/EWebChannels.h"
#include "crashreport/delivery/EZip.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/EWebTools.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"
#include "platform/Paths.h"
#include "platform/WorkerThread.h"

namespace kv::crashreport {
namespace {

constexpr int KeptUnsentReports = 10;
constexpr DWORD DialogUpPollMs = 50;
// The window comes up at once or not at all; the send does not wait for ever.
constexpr DWORD DialogUpWaitMs = 5000;
constexpr std::string_view LogCopyEnd = "\r\n\r\n\r\n";

// Action and error codes of the events this procedure fires.
constexpr std::int32_t ActionEMailBefore = 4;
constexpr std::int32_t ActionEMailAfter = 5;
constexpr std::int32_t ActionWebBefore = 6;
constexpr std::int32_t ActionWebAfter = 7;
constexpr std::int32_t ErrorEMail = 5;
constexpr std::int32_t ErrorWeb = 7;

struct TSendProcedureState {
    std::vector<std::string> FilesToSend;
    AnsiStringList CustomWebFields;
    // Set by an error event's handler to try the channel again.
    bool SendRetry = false;
    // The files of this send could be packed (or there were none).
    bool ZipReady = true;
    bool BugClosedBoxShown = false;
};

TSendProcedureState& State()
{
    // Never destroyed: a send at the module's end may still use it.
    static Immortal<TSendProcedureState> state;
    return *state;
}

std::atomic<int> g_sendThreads{0};

const TOspreyModuleOptions& Options() { return OptionsInForceOrDefaults(); }

bool SendOption(TCommonSendOption option) { return Options().CommonSendOptions().Contains(option); }

void FireAttachedFilesRequestOnRaisingThread() { FireAttachedFilesRequest(); }

std::string LogTextToSend()
{
    const TReportState& report = CurrentReport();
    return SendOption(sndSendEntireLog) ? report.EntireLogText : report.LogText;
}

void WriteLogCopy()
{
    const std::string name = GetLogCopyFileName();
    if (name.empty()) return;
    std::string text = LogTextToSend();
    if (text.size() < LogCopyEnd.size() || text.compare(text.size() - LogCopyEnd.size(), LogCopyEnd.size(), LogCopyEnd) != 0)
        text += LogCopyEnd;
    FileHandle file(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return;
    DWORD written = 0;
    ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The channel's own warning when the files it was to send could not be packed.
bool RefuseWithoutZip(TOspreyLogErrorCode code, const char* channel)
{
    if (State().ZipReady) return false;
    OutputWarning(code, Format("[%s] The report's files could not be packed into \"%s\": the report is not sent.",
                               {channel, GetZipFileName()}));
    CloseSendProgressDialog();
    return true;
}

bool SendByEMailOnce()
{
    const TOspreyModuleOptions& options = Options();
    const std::string& addresses = options.EMailAddresses();
    const std::string& subject = options.EMailSubject();
    const std::string& message = options.EMailMessage();
    const std::string body = options.AppendLogs() ? message + std::string(LogCopyEnd) + LogTextToSend() : message;
    switch (options.EMailSendMode()) {
    case esmSMTPClient:
    case esmSMTPServer: {
        StartSendProgressDialog(!SendOption(sndSendInSeparatedThread));
        if (RefuseWithoutZip(eeEmailSMTPError, "SMTP")) return false;
        const TOspreyModuleOptions& now = Options();
        return SendMailSmtp(now.EMailSendMode() == esmSMTPServer, now.SMTPFrom(), now.SMTPHost(), FilesToSend(), {},
                            body, subject, addresses, now.SMTPPassword(), now.SMTPUserID(), now.SMTPPort());
    }
    case esmEmailClient: {
        if (RefuseWithoutZip(eeEmailMAPIError, "MAPI")) return false;
        switch (SendMailMapi(addresses, subject, body, FilesToSend(), {})) {
        case TMailClientResult::Sent: return true;
        // The user chose not to send: no other way round that.
        case TMailClientResult::Cancelled: return false;
        case TMailClientResult::Failed: return SendMailShell(addresses, subject, message);
        }
        return false;
    }
    case esmNoSend: break;
    }
    return false;
}

bool SendByWebOnce()
{
    StartSendProgressDialog(!SendOption(sndSendInSeparatedThread));
    const TOspreyModuleOptions& options = Options();
    TWebURL url;
    SplitURL(options.WebURL(), url);
    url.Port = static_cast<std::uint16_t>(options.WebPort() & 0xFFFF);
    url.UserName = options.WebUserID();
    url.Password = options.WebPassword();
    switch (options.WebSendMode()) {
    case wsmHTTP:
    case wsmHTTPS: {
        const bool https = options.WebSendMode() == wsmHTTPS;
        if (RefuseWithoutZip(https ? eeWebHTTPSError : eeWebHTTPError, https ? "HTTPS" : "HTTP")) return false;
        return SendReportByHTTP(url, FilesToSend(), CustomWebFields(), https);
    }
    case wsmFTP:
        if (RefuseWithoutZip(eeWebFTPError, "FTP")) return false;
        return SendReportByFTP(url, FilesToSend());
    case wsmBugZilla:
    case wsmFogBugz:
    case wsmMantis: {
        if (RefuseWithoutZip(eeWebTrakerError, "Tracker")) return false;
        bool boxShown = false;
        const bool sent = SendReportToBugTracker(FilesToSend(), CustomWebFields(), boxShown);
        State().BugClosedBoxShown = State().BugClosedBoxShown || boxShown;
        return sent;
    }
    case wsmNoSend: break;
    }
    CloseSendProgressDialog();
    return false;
}

// The frame both channels share. The action events' flag (the handling
// procedure's, which the program's handlers see) is also the channel's success.
bool SendThroughChannel(std::int32_t before, std::int32_t errorCode, std::int32_t after, bool (*sendOnce)())
{
    bool& canContinue = CanContinue();
    canContinue = true;
    FireExceptionActionNotify(before, canContinue);
    if (!canContinue) return false;
    bool& retry = State().SendRetry;
    do {
        canContinue = false;
        canContinue = sendOnce();
        retry = false;
        if (!canContinue) FireExceptionErrorNotify(errorCode, retry);
    } while (retry);
    FireExceptionActionNotify(after, canContinue);
    return canContinue;
}

void ShowSendOutcome(bool sent)
{
    const std::string caption = CurrentText(mtInformationMsgCaption);
    const std::string text = CurrentText(sent ? mtSend_SuccessMsg : mtSend_FailureMsg);
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                  MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION | (sent ? MB_ICONINFORMATION : MB_ICONERROR));
}

std::string LogFolder()
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    return options != nullptr ? ExtractFilePath(ExpandPathTags(options->OutputLogFile(""))) : std::string();
}

void KeepUnsentCopy()
{
    const std::string zip = GetZipFileName();
    const std::string folder = LogFolder();
    if (folder.empty() || !FileExists(zip)) return;
    // Copy allowed: the temporary folder and the log's may lie on different drives.
    if (::MoveFileExA(zip.c_str(), UnsentReportFileName(folder).c_str(), MOVEFILE_COPY_ALLOWED))
        DeleteOldUnsentReports(folder);
}

void DeleteTemporaryFiles()
{
    ForceDeleteFile(GetXMLCopyFileName());
    if (!IsCGIApplication()) ForceDeleteFile(GetLastHTMLPageFileName());
    ForceDeleteFile(GetLogCopyFileName());
    ForceDeleteFile(GetZipFileName());
    RemoveEmptyReportFilesFolder();
}

// The unsent copies' names: the zip's own name with the decorations and,
// for a name already taken, a number.
std::string UnsentStem() { return ChangeFileExt(ExtractFileName(GetZipFileName()), ""); }

std::vector<std::string> FilesMatching(const std::string& folder, const std::string& mask)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    FindHandle find(::FindFirstFileA((folder + mask).c_str(), &data));
    if (!find.IsValid()) return names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(data.cFileName);
    } while (::FindNextFileA(find.Get(), &data));
    return names;
}

// "<stem>_0002.zip": the number of a numbered copy, 0 for any other name.
int CopyNumber(const std::string& name, const std::string& stem)
{
    const std::string tail = name.size() > stem.size() + 1 ? name.substr(stem.size() + 1) : std::string();
    if (UpperCaseText(name.substr(0, stem.size() + 1)) != UpperCaseText(stem + "_") || tail.size() != 8 ||
        UpperCaseText(tail.substr(4)) != ".ZIP" ||
        !std::all_of(tail.begin(), tail.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(tail.substr(0, 4));
}

// What the handling procedure leaves to the send thread when it sends on
// one: the automatic-crash rule, freeing the report's call stack, and ending
// or restarting the program when that was asked for.
void FinishSendThread()
{
    ApplyAutoCrashRule();
    FreeGlobalCallStack();
    TerminateIfRequested();
}

// What the handling procedure leaves to a send that has no thread of its
// own after all: the report it took goes out here, in force as on a thread.
void SendTakenReportHere(TReportToSend& report)
{
    TReportToSendInForce inForce(report);
    SendReport();
    FinishSendThread();
}

// The thread that sends a report after its handling, under the main lock.
// Its class name tells the thread hooks that it is the reporter's own.
class TSendThread : public WorkerThread {
public:
    // Takes the report only once the thread exists: without one, the caller
    // still has it to send.
    explicit TSendThread(std::unique_ptr<TReportToSend>& report) : report_(std::move(report))
    {
        SetPriority(THREAD_PRIORITY_HIGHEST);
    }

protected:
    void Execute() override
    {
        struct Running {
            ~Running() { --g_sendThreads; }
        } running;
        EnterMainLock();
        struct Lock {
            ~Lock() { LeaveMainLock(); }
        } lock;
        // Other reports may have been made since this one's handling let the
        // lock go: the send and its end act on this report, not on theirs.
        TReportToSendInForce inForce(*report_);
        try {
            SendReport();
        } catch (...) {
            ReportOwnFailure(std::current_exception(), "SendReport");
        }
        try {
            FinishSendThread();
        } catch (...) {
            ReportOwnFailure(std::current_exception(), "SendThread");
        }
    }

private:
    std::unique_ptr<TReportToSend> report_;
};

// The thread that owns the modal send-progress window.
class TSendDialogThread : public WorkerThread {
public:
    explicit TSendDialogThread(bool modal) : FModal(modal) { SetPriority(THREAD_PRIORITY_HIGHEST); }

protected:
    void Execute() override
    {
        try {
            if (const auto show = ReporterServices().ShowSendProgressDialog) show(FModal);
        } catch (...) {
            ReportOwnFailure(std::current_exception(), "SendDialog");
        }
    }

private:
    bool FModal;
};

} // namespace

std::vector<std::string>& FilesToSend() { return State().FilesToSend; }
AnsiStringList& CustomWebFields() { return State().CustomWebFields; }

void StartSendReport()
{
    if (SendOption(sndSendInSeparatedThread) && !ReportInline()) {
        std::unique_ptr<TReportToSend> report = TReportToSend::TakeCurrent();
        ++g_sendThreads;
        try {
            WorkerThread::Start<TSendThread>(report);
            return;
        } catch (...) {
            --g_sendThreads;
        }
        // No thread to be had: the report goes out here instead, and the
        // handling procedure, which left the rest to that thread, gets it here.
        if (report) {
            SendTakenReportHere(*report);
        } else {
            SendReport();
            FinishSendThread();
        }
        return;
    }
    SendReport();
}

bool WaitForSendThreads(unsigned timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (g_sendThreads.load() != 0) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(10);
    }
    return true;
}

bool SendReport()
{
    struct Cleanup {
        ~Cleanup()
        {
            try {
                DeleteTemporaryFiles();
            } catch (...) {
            }
        }
    } cleanup;
    // Every channel's dialogues together stay within the send's own cap: the
    // main lock is held no longer.
    TSendDeadlineScope deadlines;
    TSendProcedureState& state = State();
    CanContinue() = true;
    state.FilesToSend.clear();
    state.CustomWebFields.Clear();
    state.ZipReady = true;
    state.BugClosedBoxShown = false;
    ClearLastWarning();

    // The log copy, the XML copy and the zip are written into the folder.
    CreateReportFilesFolder();
    WriteLogCopy();
    SaveLastHTMLPage(CurrentReport().LastHTMLPageText);
    SaveXMLLogCopy();

    bool sent = true;
    if (Options().EMailSendMode() != esmNoSend) {
        PrepareFilesToSend(true);
        if (Options().EMailSendMode() != esmNoSend) sent = SendReportByEMail();
    }
    if (Options().WebSendMode() != wsmNoSend) {
        if (Options().EMailSendMode() == esmNoSend || Options().AppendLogs()) PrepareFilesToSend(false);
        if (Options().WebSendMode() != wsmNoSend) sent = SendReportByWeb() && sent;
    }

    const TBehaviourOptions behaviour = Options().BehaviourOptions();
    if (!sent && behaviour.Contains(boCopyLogInCaseOfError)) SetClipboardAnsiText(CurrentReport().LogText);
    if (SendOption(sndShowSuccessFailureMsg) && !state.BugClosedBoxShown) ShowSendOutcome(sent);
    if (!sent && behaviour.Contains(boSaveCompressedCopyInCaseOfError)) KeepUnsentCopy();
    return sent;
}

bool SendReportByEMail()
{
    return SendThroughChannel(ActionEMailBefore, ErrorEMail, ActionEMailAfter, &SendByEMailOnce);
}

bool SendReportByWeb()
{
    return SendThroughChannel(ActionWebBefore, ErrorWeb, ActionWebAfter, &SendByWebOnce);
}

bool PrepareFilesToSend(bool forEMail)
{
    TSendProcedureState& state = State();
    AnsiStringList& requested = AttachedFilesList();
    requested.Clear();
    for (const std::string& name : CollectFilesToSend(forEMail)) requested.Add(name);
    RunOnExceptionThread(&FireAttachedFilesRequestOnRaisingThread);
    state.FilesToSend.clear();
    for (const std::string& name : requested)
        if (FileExists(name)) state.FilesToSend.push_back(name);
    state.ZipReady = ZipFilesToSend(GetZipFileName(), Options().ZipPassword(), state.FilesToSend);
    // From here on every channel sends one file, the zip.
    if (!state.FilesToSend.empty()) state.FilesToSend = {GetZipFileName()};
    return state.ZipReady;
}

void StartSendProgressDialog(bool modal)
{
    TSendProgress& progress = SendProgress();
    progress.SendProgressWindow.store(nullptr);
    progress.SendDialogUp.store(false);
    progress.Attempt = 0;
    progress.AttemptCount = 0;
    const TOspreyModuleOptions& options = Options();
    const auto show = ReporterServices().ShowSendProgressDialog;
    if (show == nullptr || !options.CommonSendOptions().Contains(sndShowSendDialog) ||
        (options.EMailSendMode() == esmNoSend && options.WebSendMode() == wsmNoSend) || !IsGUIApplication() ||
        DialogState().DialogFailed) {
        // The raising thread waits for a dialog to paint before it serves its
        // windows: none will.
        SetDialogPainted(true);
        return;
    }
    if (ReportInline()) {
        show(modal);
    } else {
        try {
            WorkerThread::Start<TSendDialogThread>(modal);
        } catch (...) {
            SetDialogPainted(true);
            return;
        }
    }
    const DWORD start = ::GetTickCount();
    while (!progress.SendDialogUp.load() && ::GetTickCount() - start < DialogUpWaitMs) {
        PumpSendMessages();
        ::Sleep(DialogUpPollMs);
    }
}

void DeleteOldUnsentReports(const std::string& folder)
{
    // Only the unsent copies' own names: the zip's, or it with a decoration
    // or a number after "_"; another zip that merely starts alike is the user's.
    const std::string stem = UnsentStem();
    AnsiStringList names;
    for (const std::string& name : FilesMatching(folder, stem + "*.zip")) {
        const std::string rest = UpperCaseText(name.substr(stem.size()));
        if (rest == ".ZIP" || rest.rfind("_", 0) == 0) names.Add(name);
    }
    names.Sort();
    for (std::size_t i = 0; i + KeptUnsentReports < names.Count(); ++i) ForceDeleteFile(folder + names[i]);
}

std::string UnsentReportFileName(const std::string& folder)
{
    const std::string name = DecorateAttachmentName(GetZipFileName());
    const std::string stem = ChangeFileExt(name, "");
    int highest = 0;
    for (const std::string& taken : FilesMatching(folder, stem + "_*.zip"))
        highest = std::max(highest, CopyNumber(taken, stem));
    if (highest == 0 && !FileExists(folder + name)) return folder + name;
    // After the highest number, never in a gap: the keep-10 rule goes by
    // name, and a copy named into a gap would be taken for an old one.
    return folder + stem + "_" + Format("%.4d", {std::max(highest, 1) + 1}) + ".zip";
}

} // namespace kv::crashreport
