/*
 * Names, creates and removes the files and folders a report writes, and keeps the shared log file
 * open between calls. Each attachment name is empty while its send option is off, and
 * CollectFilesToSend gathers only the non-empty ones. SharedLogFile() is null until OpenLogFile()
 * has run with options present. UpdateDuplicateReportCount() opens that log itself and closes it
 * again on every exit. Report files belong in a per-report folder inside a per-process folder in
 * the temporary directory, and CreateReportFilesFolder() must make both before anything is written
 * there.
 */
#include "crashreport/output/EReportFiles.h"

#include <memory>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/EReportState.h"
#include "platform/Format.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"
#include "platform/StringList.h"

namespace kv::crashreport {

namespace {

// File is null while no log is open; Name is the expanded name File was opened under.
struct SharedLog {
    std::unique_ptr<TLogFile> File;
    std::string Name;
};

SharedLog& TheSharedLog()
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<SharedLog> log;
    return *log;
}

// The log file's name with its %TAG%s expanded.
std::string ExpandedLogFileName(const TOspreyModuleOptions& options)
{
    return ExpandPathTags(options.OutputLogFile(""));
}

// With no current options, every send option reads as off.
bool SendOption(TCommonSendOption option)
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    return options != nullptr && options->CommonSendOptions().Contains(option);
}

std::string TempFile(const std::string& name) { return GetTempPathText() + name; }

std::string ReportFile(const std::string& name) { return ReportFilesFolder() + name; }

// "yyyymmddhhnnss"
std::string CompactDateText(TDateTime value)
{
    // A time that cannot be converted gives an empty text. Otherwise each field is zero-padded,
    // the year to four digits and the rest to two, making 14 digits in all.
    const auto time = DateTimeToSystemTime(value);
    if (!time) return {};
    return Format("%.4d%.2d%.2d%.2d%.2d%.2d",
                  {time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond});
}

} // namespace

void OpenLogFile()
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (options == nullptr) return;
    SharedLog& log = TheSharedLog();
    const std::string name = ExpandedLogFileName(*options);
    // A log whose expanded name has changed since it was opened is closed, and the new name is
    // opened in its place. An unchanged name keeps the file already open.
    if (log.File && name != log.Name) log.File.reset();
    if (!log.File) {
        log.Name = name;
        log.File = std::make_unique<TLogFile>(name, false);
    }
}

void CloseLogFile() { TheSharedLog().File.reset(); }

TLogFile* SharedLogFile() noexcept { return TheSharedLog().File.get(); }

void RecheckDuplicateReport() { UpdateDuplicateReportCount(false); }

// With the no-duplicates option off, no report is ever marked a duplicate. Otherwise a report
// counts as a duplicate when the log holds its exception ID under item "2.7". Only with raiseCount
// is that entry's "2.8" count raised and the log saved.
void UpdateDuplicateReportCount(bool raiseCount)
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (options == nullptr) return;
    TReportState& report = CurrentReport();
    if (!options->LogOptions().Contains(loNoDuplicateErrors)) {
        report.DuplicateReport = false;
        return;
    }
    struct Closer {
        ~Closer() { CloseLogFile(); }
    } closer;
    OpenLogFile();
    // OpenLogFile has just run with options present, so a log file exists here.
    TLogFile& log = *SharedLogFile();
    const int index = log.FindItem({"2.7"}, {report.ExceptionID});
    report.DuplicateReport = index != -1;
    if (!report.DuplicateReport || !raiseCount) return;
    int count = 1;
    // A stored "3" gives count 3 and saves "4". An unreadable value, such as "3x" (stoi stops
    // early) or an empty one (stoi throws), falls back to 1 and saves "2".
    try {
        const std::string stored = log.GetItemValue("2.8", index);
        std::size_t used = 0;
        const int value = std::stoi(stored, &used);
        if (used == stored.size()) count = value;
    } catch (const std::exception&) {
        count = 1;
    }
    log.SetItemValue("2.8", std::to_string(count + 1), "Count", index);
    log.Save();
}

// Keeps only the file name and inserts the enabled parts before its extension. For example,
// "C:\x\Log.txt" on computer "PC1" becomes "Log__PC1.txt", and with the date option on as well,
// "Log__PC1__" followed by 14 digits and ".txt".
std::string DecorateAttachmentName(const std::string& fileName)
{
    std::string result = ExtractFileName(fileName);
    if (SendOption(sndAddComputerNameInFileName)) {
        result = ChangeFileExt(result, "") + "__" + GetComputerNameText() + ExtractFileExt(result);
    }
    if (SendOption(sndAddDateInFileName)) {
        result = ChangeFileExt(result, "") + "__" + CompactDateText(CurrentReport().ExceptionTime) +
                 ExtractFileExt(result);
    }
    return result;
}

std::string ProcessReportFilesFolder()
{
    // The process ID is written as eight uppercase hex digits, e.g. process 4660 gives
    // "BugReport-00001234\".
    return GetTempPathText() + Format("BugReport-%.8X\\", {static_cast<std::uint32_t>(OwnProcessID())});
}

// The per-report folder inside the process folder, e.g. report 2 gives the module handle's eight
// hex digits followed by "-2\".
std::string NumberedReportFilesFolder(int reportNumber)
{
    // Each module that carries the reporter numbers its own reports: its
    // handle keeps two modules' first reports apart.
    return ProcessReportFilesFolder() +
           Format("%.8X-%d\\", {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(OwnModuleHandle())),
                                 reportNumber});
}

std::string ReportFilesFolder()
{
    // A report without its own folder uses the process folder.
    const std::string& own = CurrentReport().FilesFolder;
    return own.empty() ? ProcessReportFilesFolder() : own;
}

// The parent is created first, since CreateDirectoryA makes only one level. A failure, such as a
// folder that already exists, is ignored.
void CreateReportFilesFolder()
{
    ::CreateDirectoryA(ProcessReportFilesFolder().c_str(), nullptr);
    ::CreateDirectoryA(ReportFilesFolder().c_str(), nullptr);
}

// The report folder goes before its parent, because the parent can only be removed once it is
// empty.
void RemoveEmptyReportFilesFolder()
{
    // Only an empty folder goes: another report's files keep the process's.
    ::RemoveDirectoryA(ReportFilesFolder().c_str());
    ::RemoveDirectoryA(ProcessReportFilesFolder().c_str());
}

// The screenshot name exists only with its send option on. The chosen one also needs the report's
// ScreenshotChosen flag.
std::string GetScreenshotFileName() { return SendOption(sndSendScreenshot) ? ReportFile("Screenshot.png") : ""; }

std::string GetChosenScreenshotFileName() { return CurrentReport().ScreenshotChosen ? GetScreenshotFileName() : ""; }

// The log file's name placed in the report folder. It is empty only when there are no options.
std::string GetLogCopyFileName()
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (options == nullptr) return {};
    return ReportFile(ExtractFileName(ExpandedLogFileName(*options)));
}

std::string GetZipFileName() { return ReportFile("BugReport.zip"); }

// The HTML page lives in the temporary directory, not the report folder.
std::string GetLastHTMLPageFileName()
{
    return SendOption(sndSendLastHTMLPage) ? TempFile("LastHTMLPage.html") : "";
}

// Empty while the report holds no page text, even when sending the page is on.
std::string GetSavedLastHTMLPageFileName()
{
    return CurrentReport().LastHTMLPageText.empty() ? "" : GetLastHTMLPageFileName();
}

// The log copy's name with ".xml" in place of its extension, e.g. "Log.txt" gives "Log.xml".
std::string GetXMLCopyFileName()
{
    if (!SendOption(sndSendXMLLogCopy)) return {};
    return ChangeFileExt(GetLogCopyFileName(), ".xml");
}

void SaveLastHTMLPage(const std::string& text)
{
    try {
        // Whether to write depends on the report's stored page text, not on the text passed in.
        // The file is replaced on each call and each line ends with CR LF.
        if (GetSavedLastHTMLPageFileName().empty()) return;
        std::string bytes;
        for (const std::string& line : AnsiStringList(text)) bytes += line + "\r\n";
        FileHandle file(::CreateFileA(GetLastHTMLPageFileName().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) return;
        DWORD written = 0;
        ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    } catch (...) {
        // The page is a convenience for the developer; the report goes on without it.
    }
}

void SaveXMLLogCopy()
{
    const std::string xmlName = GetXMLCopyFileName();
    // The XML copy is written by the services' writer from the log copy. Nothing happens with the
    // option off or with no writer set.
    const auto writer = ReporterServices().SaveXMLLogCopy;
    if (xmlName.empty() || writer == nullptr) return;
    writer(GetLogCopyFileName(), xmlName);
}

std::string ReadTextFile(const std::string& fileName)
{
    if (fileName.empty()) return {};
    // Reads the whole file in 64 KiB chunks. An empty name, a failed open or any failed read gives
    // an empty text, and a failed read also discards what was already read.
    FileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return {};
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (true) {
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return {};
        if (read == 0) break;
        text.append(buffer, read);
    }
    return text;
}

std::vector<std::string> CollectFilesToSend(bool forEMail)
{
    std::vector<std::string> list;
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (options == nullptr) return list;
    // The configured attachments split on ";". The log copy is added unless this is for e-mail and
    // logs are appended to it.
    list = SplitTextToList(options->AttachedFiles(), ";", false, false);
    if (!forEMail || !options->AppendLogs()) list.push_back(GetLogCopyFileName());
    for (const std::string& name : {GetChosenScreenshotFileName(), GetSavedLastHTMLPageFileName(), GetXMLCopyFileName()}) {
        if (!name.empty()) list.push_back(name);
    }
    // Path tags are expanded in every name last, the added report files included.
    for (std::string& name : list) name = ExpandPathTags(name);
    return list;
}

} // namespace kv::crashreport
