/*
 * Hands a report to the user's mail program in one of two ways. SendMailMapi loads a Simple MAPI
 * library and logs on. It then builds a MapiMessage whose recipient and file records point into
 * local string vectors, and maps the send's result to Sent, Cancelled or Failed;
 * SendMailMapiFileList and SendMailByClient reduce that result to a bool. SendMailShell instead
 * runs the command registered for mailto, with a URL from BuildMailtoURL in place of each "%1";
 * the body is escaped and cut by whole lines so that the command line stays within MaxCommandLine.
 */
#include "crashreport/delivery/EMailClient.h"

#include <windows.h>
#include <mapi.h>

#include <algorithm>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterState.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EWindows.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kv::crashreport {
namespace {

constexpr ULONG MapiSuccess = 0;
constexpr ULONG MapiUserAbort = 1;
// SendMailShell's waits: how long the started client may take to be ready for input, then a
// further pause before its window is raised.
constexpr DWORD MailClientIdleWaitMs = 10000;
constexpr DWORD MailClientSettleMs = 2000;
// The user may take long over the mail; the send (and the reporter's lock)
// does not wait for that: a client still open by then has started.
constexpr DWORD MailClientEndWaitMs = 10000;
constexpr DWORD MailtoCreationFlags = CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS;

// The options of the current exception's module, else the log options; with neither, SendMailMapi
// shows no send dialog.
const TOspreyModuleOptions* MailOptions()
{
    if (const TOspreyModuleOptions* options = CurrentExceptionRecord().CurrentModuleOptions) return options;
    return CurrentOspreyLogOptions();
}

// Mail clients change the current folder and leave it so.
class CurrentFolderKeeper {
public:
    // Saves the folder when made and restores it when destroyed; if the folder cannot be read,
    // nothing is restored.
    CurrentFolderKeeper()
    {
        char folder[MAX_PATH + 1] = {};
        if (::GetCurrentDirectoryA(sizeof folder, folder) != 0) folder_ = folder;
    }
    ~CurrentFolderKeeper()
    {
        if (!folder_.empty()) ::SetCurrentDirectoryA(folder_.c_str());
    }
    CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
    CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

private:
    std::string folder_;
};

std::string MailClientDLLPath(HKEY root)
{
    // The key's default value names the client, and that client's own key holds the DLL path.
    const std::string client = ReadRegistryString(root, "SOFTWARE\\Clients\\Mail", "");
    if (client.empty()) return {};
    return ReadRegistryString(root, "SOFTWARE\\Clients\\Mail\\" + client, "DLLPath");
}

// The registered client's DLL, else the system's own MAPI: never a
// mapi32.dll that the search path finds beside the program.
ModuleHandle LoadMapiLibrary()
{
    std::string path = MailClientDLLPath(HKEY_CURRENT_USER);
    if (path.empty()) path = MailClientDLLPath(HKEY_LOCAL_MACHINE);
    ModuleHandle library;
    // The registered path may hold tags; if that load fails, the system library is tried instead.
    if (!path.empty()) library.Reset(::LoadLibraryA(ExpandPathTags(path).c_str()));
    if (!library.IsValid()) {
        const std::string system = SystemMapiLibraryPath();
        if (!system.empty()) library.Reset(::LoadLibraryA(system.c_str()));
    }
    return library;
}

TMailClientResult ReportMapiFailure(const std::string& text)
{
    OutputWarning(eeEmailMAPIError, text);
    return TMailClientResult::Failed;
}

ULONG_PTR MapiParentWindow()
{
    // Only the reporter's main thread passes its process window as the MAPI parent; any other
    // thread passes 0, no parent.
    if (::GetCurrentThreadId() != ReporterMainThreadId()) return 0;
    return reinterpret_cast<ULONG_PTR>(FindProcessMainWindow(::GetCurrentProcessId()));
}

std::string FullFileName(const std::string& name)
{
    const std::string expanded = ExpandPathTags(name);
    char full[MAX_PATH * 2] = {};
    // A failed or too long full path leaves the expanded name as given.
    const DWORD length = ::GetFullPathNameA(expanded.c_str(), sizeof full, full, nullptr);
    return length != 0 && length < sizeof full ? std::string(full, length) : expanded;
}

// The text budget of one "%1" of the template.
std::size_t MailtoBudget(const std::string& commandTemplate)
{
    std::size_t count = 0;
    for (std::size_t at = commandTemplate.find("%1"); at != std::string::npos; at = commandTemplate.find("%1", at + 2))
        ++count;
    // Each "%1" gets an equal share of what the rest of the template leaves. Example: a 40-byte
    // template with two "%1" has 36 fixed bytes, so each URL may take (MaxCommandLine - 36) / 2. A
    // template as long as the limit gives 0, and one with no "%1" gets the whole limit.
    const std::size_t fixed = commandTemplate.size() - 2 * count;
    if (fixed >= MaxCommandLine) return 0;
    return count == 0 ? MaxCommandLine : (MaxCommandLine - fixed) / count;
}

// What a mailto URL carries as it stands; every other byte is escaped.
bool PlainInMailto(char c)
{
    // EscapedLength counts by the same rule, so it gives EscapeMailtoText's output length exactly.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::size_t EscapedLength(std::string_view text)
{
    std::size_t length = 0;
    for (const char c : text) length += PlainInMailto(c) ? 1 : 3;
    return length;
}

std::string CutNotice()
{
    std::string notice = "(The report is cut here: the whole report is in the log file";
    // Names the log file only when log options exist and give a path.
    if (const TOspreyModuleOptions* options = CurrentOspreyLogOptions()) {
        const std::string log = ExpandPathTags(options->OutputLogFile(""));
        if (!log.empty()) notice += " \"" + log + "\"";
    }
    return notice + ".)";
}

} // namespace

TMailClientResult SendMailMapi(const std::string& recipients, const std::string& subject, const std::string& body,
                               const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles)
{
    // Held for the whole call, so that each return puts back the folder the client may have
    // changed.
    CurrentFolderKeeper folder;
    const TOspreyModuleOptions* options = MailOptions();
    // The subject loses its control characters; the body keeps its line breaks.
    const std::string expandedSubject = CollapseControlChars(ExpandPathTags(subject));
    const std::string expandedBody = ExpandPathTags(body);
    const std::vector<std::string> addresses = SplitTextToList(recipients, ",;", false, false);

    const ModuleHandle library = LoadMapiLibrary();
    if (!library.IsValid()) return ReportMapiFailure("Cannot open the MAPI dll.");
    const auto logon = reinterpret_cast<LPMAPILOGON>(::GetProcAddress(library.Get(), "MAPILogon"));
    const auto logoff = reinterpret_cast<LPMAPILOGOFF>(::GetProcAddress(library.Get(), "MAPILogoff"));
    const auto sendMail = reinterpret_cast<LPMAPISENDMAIL>(::GetProcAddress(library.Get(), "MAPISendMail"));
    if (logon == nullptr || logoff == nullptr || sendMail == nullptr)
        return ReportMapiFailure("Cannot found the MAPI functions.");

    const ULONG_PTR parent = MapiParentWindow();
    LHANDLE session = 0;
    // MAPI_LOGON_UI lets the client ask for a profile; a failed logon returns before any logoff is
    // set up.
    if (logon(parent, nullptr, nullptr, MAPI_LOGON_UI, 0, &session) != MapiSuccess)
        return ReportMapiFailure("Cannot LogOn into the MAPI service.");
    // Logs off on every return after a successful logon, the failed send included.
    struct Logoff {
        LPMAPILOGOFF logoff;
        LHANDLE session;
        ULONG_PTR parent;
        ~Logoff() { logoff(session, parent, 0, 0); }
    } logoffAtEnd{logoff, session, parent};

    // The texts stay alive in these lists for the length of the call.
    std::vector<std::string> paths, names;
    // Extra files go first, then attachments; empty names and missing files are left out, and each
    // kept file is sent by its full path under a decorated name.
    for (const auto* list : {&extraFiles, &attachments}) {
        for (const std::string& name : *list) {
            if (name.empty()) continue;
            const std::string path = FullFileName(name);
            if (!FileExists(path)) continue;
            paths.push_back(path);
            names.push_back(DecorateAttachmentName(path));
        }
    }
    std::vector<MapiFileDesc> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Simple MAPI's "no position": the file is not placed within the note text.
        files[i].nPosition = 0xFFFFFFFF;
        files[i].lpszPathName = paths[i].data();
        files[i].lpszFileName = names[i].data();
    }
    std::vector<std::string> smtpAddresses;
    // Each address goes with the SMTP address type, and the plain address is also its display
    // name.
    for (const std::string& address : addresses) smtpAddresses.push_back("SMTP:" + address);
    std::vector<std::string> recipientNames = addresses;
    std::vector<MapiRecipDesc> recipientList(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        recipientList[i].ulRecipClass = MAPI_TO;
        recipientList[i].lpszName = recipientNames[i].data();
        recipientList[i].lpszAddress = smtpAddresses[i].data();
    }
    // Copies, because MapiMessage takes writable char pointers.
    std::string subjectText = expandedSubject, noteText = expandedBody;
    MapiMessage message{};
    message.lpszSubject = subjectText.data();
    message.lpszNoteText = noteText.data();
    message.nRecipCount = static_cast<ULONG>(recipientList.size());
    message.lpRecips = recipientList.empty() ? nullptr : recipientList.data();
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();

    const bool showDialog = options != nullptr && options->CommonSendOptions().Contains(sndShowSendDialog);
    // The client's own send window is shown only when sndShowSendDialog is set; without
    // MAPI_DIALOG the message goes as built.
    const ULONG result = sendMail(session, parent, &message, showDialog ? MAPI_LOGON_UI | MAPI_DIALOG : MAPI_LOGON_UI, 0);
    if (result == MapiSuccess) return TMailClientResult::Sent;
    // A user abort is a result of its own, so a cancelled mail can be told apart from a failure.
    if (result == MapiUserAbort) {
        OutputWarning(eeEmailMAPIError, "The message was not sent: it was cancelled in the mail client.");
        return TMailClientResult::Cancelled;
    }
    return ReportMapiFailure("Cannot send the MAPI message.");
}

std::string SystemMapiLibraryPath()
{
    char folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryA(folder, sizeof folder);
    // A failed call, or a folder too long for the buffer, gives no path, and so there is no
    // fallback library.
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(folder, length) + "\\mapi32.dll";
}

bool SendMailMapiFileList(const std::string& recipients, const std::string& subject, const std::string& body,
                          const std::string& fileListText)
{
    // The list text is split at ',' or ';' like the recipients; only Sent counts as true, so a
    // cancel is false.
    return SendMailMapi(recipients, subject, body, SplitTextToList(fileListText, ",;", false, false), {}) ==
           TMailClientResult::Sent;
}

bool SendMailByClient(const std::string& addresses, const std::string& subject, const std::string& body,
                      const std::vector<std::string>& files)
{
    return SendMailMapi(addresses, subject, body, files, {}) == TMailClientResult::Sent;
}

// Every byte but letters, digits and '-' becomes %XX in capital hexadecimal. Example: "a b" gives
// "a%20b", and "?" gives "%3F".
std::string EscapeMailtoText(const std::string& text)
{
    std::string result;
    result.reserve(EscapedLength(text));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (PlainInMailto(c)) {
            result += c;
        } else {
            result += '%';
            result += "0123456789ABCDEF"[byte >> 4];
            result += "0123456789ABCDEF"[byte & 15];
        }
    }
    return result;
}

std::string BuildMailtoURL(const std::string& commandTemplate, const std::string& recipients,
                           const std::string& subject, const std::string& text)
{
    // The recipients go in unescaped; only the subject and body are escaped.
    const std::string head = "mailto:" + recipients + "?Subject=" + EscapeMailtoText(subject) + "&Body=";
    const std::size_t budget = MailtoBudget(commandTemplate);
    // The whole text is used when the head and the text's escaped form fit the budget.
    if (head.size() + EscapedLength(text) <= budget) return head + EscapeMailtoText(text);

    // Whole lines, as many as fit beside the notice that says where the rest is.
    const std::string notice = "\r\n" + CutNotice();
    // The room left for the body once the head and the escaped notice are set aside; none when
    // they alone pass the budget, and then the body is only the notice.
    const std::size_t room = budget > head.size() + EscapedLength(notice) ? budget - head.size() - EscapedLength(notice)
                                                                          : 0;
    std::size_t used = 0, end = 0;
    // Each line counts with its CRLF, and the first line that does not fit ends the text. Example:
    // with room 20, "ab\r\n" (8 escaped) and "cd\r\n" (8) fit, a third such line would reach 24,
    // so 16 are used.
    while (end < text.size()) {
        std::size_t lineEnd = text.find("\r\n", end);
        lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
        const std::size_t length = EscapedLength(std::string_view(text).substr(end, lineEnd - end));
        if (used + length > room) break;
        used += length;
        end = lineEnd;
    }
    std::string kept = text.substr(0, end);
    // The kept text's last CRLF is dropped, since the notice starts with its own.
    if (kept.size() >= 2 && kept.compare(kept.size() - 2, 2, "\r\n") == 0) kept.resize(kept.size() - 2);
    return head + EscapeMailtoText(kept + notice);
}

bool SendMailShell(const std::string& recipients, const std::string& subject, const std::string& body)
{
    const std::string expandedSubject = ExpandPathTags(subject);
    const std::string expandedBody = ExpandPathTags(body);
    const std::string commandTemplate =
        ExpandPathTags(ReadRegistryString(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", ""));
    const std::string url = BuildMailtoURL(commandTemplate, recipients, expandedSubject,
                                           expandedBody + "\r\n\r\n\r\n" + CurrentReport().LogText);
    // Every "%1" gets the same URL, matching the even split that MailtoBudget makes.
    std::string commandLine = ReplaceAllText(commandTemplate, "%1", url);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMAXIMIZED;
    PROCESS_INFORMATION process{};
    // An empty command, when no mailto handler is registered, is reported as ERROR_NO_ASSOCIATION
    // without starting anything.
    if (commandLine.empty() || !::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                                 MailtoCreationFlags, nullptr, nullptr, &startup, &process)) {
        const DWORD error = commandLine.empty() ? ERROR_NO_ASSOCIATION : ::GetLastError();
        const std::string text = SystemErrorText(error);
        // Falls back to the bare error number when the system has no text for it.
        OutputWarning(eeEmailShellError, text.empty() ? Format("Error %d", {error}) : text);
        return false;
    }
    const KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    ::WaitForInputIdle(processHandle.Get(), MailClientIdleWaitMs);
    ::Sleep(MailClientSettleMs);
    // After the client has had up to 10 s to get ready and 2 s more, its main window, if found, is
    // kept above the others.
    if (const HWND window = FindProcessMainWindow(process.dwProcessId))
        ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // A client that stays open for the user is a client that started.
    ::WaitForSingleObject(processHandle.Get(), MailClientEndWaitMs);
    DWORD exitCode = 0;
    // True whenever the exit code can be read, whether the client has ended or still runs past the
    // wait; the code itself is not checked.
    return ::GetExitCodeProcess(processHandle.Get(), &exitCode) != 0;
}

} // namespace kv::crashreport
