#pragma once
// The files a report leaves in the user's temporary folder to be attached
// when it is sent (screenshot, log copy, XML copy, last HTML page, zip; the
// leak catcher's data file is named in core's ESystem.h), the names they are
// attached under, and the duplicate check against the module's log file.
//
// The screenshot, log copy, XML copy and zip lie in a folder of the
// process's own inside the temporary folder: two programs reporting at
// once share the temporary folder, and one's report would otherwise go out
// with the other's zip, or without the screenshot the other deleted. The
// names the files are attached under are the same either way.
#include <string>
#include <vector>

namespace kv::crashreport {

class TLogFile;

// The current module's log file, open between OpenLogFile and CloseLogFile;
// nullptr otherwise.
void OpenLogFile();
void CloseLogFile();
TLogFile* SharedLogFile() noexcept;

// With loNoDuplicateErrors: sets the duplicate flag when the report's
// identifier is in the log and, with raiseCount, adds one to the stored
// report's count and saves the log.
void UpdateDuplicateReportCount(bool raiseCount);
// After an event: an event handler may change what the report is, so the
// duplicate flag is brought up to date, the stored count left alone.
void RecheckDuplicateReport();

std::string DecorateAttachmentName(const std::string& fileName);

// The temporary folder's "BugReport-<process id, 8 hex digits>" folder,
// ending with a backslash.
std::string ProcessReportFilesFolder();
// A folder of its own inside the process's for the report with this number:
// a report sent on a send thread may still be on its way when the next one
// writes its screenshot and zip, under the same names.
std::string NumberedReportFilesFolder(int reportNumber);
// The current report's folder (its FilesFolder, or the process's folder when
// it has none), ending with a backslash. Made before a report's files are
// written there; removed, once empty, when they have been deleted, and the
// process's folder with it once that is empty too.
std::string ReportFilesFolder();
void CreateReportFilesFolder();
void RemoveEmptyReportFilesFolder();

std::string GetScreenshotFileName();
std::string GetChosenScreenshotFileName();
std::string GetLogCopyFileName();
std::string GetZipFileName();
std::string GetLastHTMLPageFileName();
std::string GetSavedLastHTMLPageFileName();
std::string GetXMLCopyFileName();

// Errors are ignored.
void SaveLastHTMLPage(const std::string& text);
// Writes the XML copy of the log copy when the options ask for it.
void SaveXMLLogCopy();

// Empty when the name is empty, the file is missing or cannot be read.
std::string ReadTextFile(const std::string& fileName);

std::vector<std::string> CollectFilesToSend(bool forEMail);

} // namespace kv::crashreport
