/*
 * Sends the report through the web channels: HTTP or HTTPS upload, FTP upload, and a bug posted to
 * a tracker chosen by the options' web send mode. The uploads first apply the options' proxy. HTTP
 * and the tracker first let the host program's handlers edit the custom fields on the exception
 * thread. Each channel then closes the send-progress window and turns a failure into a warning
 * through ReportWebSendFailure or ReportTrackerResult, returning true on success.
 */
#include <windows.h>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/delivery/EBugTrackers.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/EWebChannels.h"
#include "crashreport/delivery/EWebUploads.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EReportState.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

// The host program's fields, asked for on the thread that raised the
// exception; the handlers see (and may change) what the list holds.
void RequestCustomWebFields(AnsiStringList& customWebFields)
{
    // Copies the list in, runs the handlers and copies the result back, so changes the handlers
    // make reach the caller's list.
    CustomWebFieldsList() = customWebFields;
    RunOnExceptionThread(FireCustomWebFieldsRequest);
    customWebFields = CustomWebFieldsList();
}

std::vector<std::string> AttachmentNames(const std::vector<std::string>& files)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    // The names follow the same order as the files, so the two lists line up for the upload.
    for (const std::string& file : files) names.push_back(DecorateAttachmentName(file));
    return names;
}

// Uses the options in force, or the defaults when no options are in force.
const TOspreyModuleOptions& Options() { return OptionsInForceOrDefaults(); }

// The options' proxy for the uploads that follow.
void UseOptionsUploadProxy()
{
    const TOspreyModuleOptions& options = Options();
    SetUploadProxy(options.ProxyURL(), options.ProxyPort());
    SetUploadProxyLogin(options.ProxyUserID(), options.ProxyPassword());
}

THTTPSendReportClass TrackerDialogue(TWebSendMode mode)
{
    switch (mode) {
    case wsmBugZilla:
        return &MakeSendReport<THTTPBugzillaSendReport>;
    case wsmFogBugz:
        return &MakeSendReport<THTTPFogBugzSendReport>;
    case wsmMantis:
        return &MakeSendReport<THTTPMantisSendReport>;
    default:
        // Any other mode gives no dialogue, so the tracker send stays srUnknownError.
        return nullptr;
    }
}

std::string ProgramVersion()
{
    std::string description, version;
    GetFileVersionText(GetExeFileName(), description, version);
    // Only the version is used; the description is dropped.
    return version;
}

// What the tracker files: the report's facts and the options' tracker texts.
TBugPost TrackerPost(const std::vector<std::string>& files, const AnsiStringList& customWebFields)
{
    const TOspreyModuleOptions& options = Options();
    const TReportState& report = CurrentReport();
    TBugPost post;
    // Only the first file is attached; with no files AttachedFile is empty.
    post.AttachedFile = files.empty() ? std::string() : files.front();
    post.BaseURL = BuildTrackerURL(options.WebURL(), options.WebUserID(), options.WebPassword(),
                                   static_cast<std::uint16_t>(options.WebPort()));
    post.ProxyURL = BuildTrackerURL(options.ProxyURL(), options.ProxyUserID(), options.ProxyPassword(),
                                    options.ProxyPort());
    post.Version = ProgramVersion();
    post.BugType = report.ExceptionClassName;
    post.BugText = report.ExceptionMessage;
    // Ensures a final period: "Access violation" becomes "Access violation.", and an empty message
    // becomes ".".
    if (post.BugText.empty() || post.BugText.back() != '.') post.BugText += '.';
    post.BugID = report.ExceptionID;
    post.UserName = options.TrakerUserID();
    post.Password = options.TrakerPassword();
    post.ProjectName = ExpandPathTags(options.TrakerProject());
    post.Category = ExpandPathTags(options.TrakerCategory());
    post.AssignTo = ExpandPathTags(options.TrakerAssignTo());
    post.CustomFields = customWebFields;
    // These fixed fields are appended after whatever the host program's handlers left in the list.
    post.CustomFields.Add("FogBugzTrialID=" + options.TrakerTrialID());
    post.CustomFields.Add("EL_OSType=" + GetOSDescription());
    post.CustomFields.Add("EL_OSBuild=" + GetOSBuildText());
    post.CustomFields.Add("EL_ReproduceText=" + options.ReproduceText());
    return post;
}

TMessageType TrackerResultText(TSendResult result)
{
    switch (result) {
    case srInvalidLogin:
        return mtSend_InvalidLoginMsg;
    case srInvalidSelection:
        return mtSend_InvalidSelectionMsg;
    case srInvalidSearch:
        return mtSend_InvalidSearchMsg;
    case srInvalidInsert:
        return mtSend_InvalidInsertMsg;
    case srInvalidModify:
        return mtSend_InvalidModifyMsg;
    default:
        // Results without a message of their own get the general unknown-error text.
        return mtSend_UnknownErrorMsg;
    }
}

} // namespace

std::string BuildTrackerURL(std::string url, std::string_view userName, std::string_view password,
                            std::uint16_t port)
{
    // The URL is taken by value, so the caller's string keeps no credentials.
    AddURLCredentials(url, userName, password, port);
    return url;
}

bool ReportWebSendFailure(TOspreyLogErrorCode code, std::string_view label, int result, std::string_view errorText)
{
    // A result of 0 is success and logs nothing.
    if (result == 0) return true;
    std::string extra;
    if (result == UploadWithoutWinInet) {
        extra = " - " + MissingWinInetText();
    } else if (!errorText.empty()) {
        extra = " (" + std::string(errorText) + ")";
    }
    // FTP with result 5 and error text "denied" logs "FTP error code: 5 (denied)".
    OutputWarning(code, Format("%s error code: %d%s", {label, result, extra}));
    return false;
}

bool SendReportByHTTP(const TWebURL& url, const std::vector<std::string>& files, AnsiStringList& customWebFields,
                      bool https)
{
    RequestCustomWebFields(customWebFields);
    UseOptionsUploadProxy();
    int result = 0;
    std::string errorText;
    // With no files the result stays 0, so the channel reports success without uploading anything.
    if (!files.empty()) {
        result = HTTPUploadFiles(url.Host, url.Path, url.UserName, errorText, UpdateSendProgress, customWebFields,
                                 AttachmentNames(files), files, https, url.Port, url.Password);
    }
    // The progress window is closed before the outcome is reported, on success and on failure
    // alike.
    CloseSendProgressDialog();
    return ReportWebSendFailure(https ? eeWebHTTPSError : eeWebHTTPError, https ? "HTTPS" : "HTTP", result,
                                errorText);
}

bool SendReportByFTP(const TWebURL& url, const std::vector<std::string>& files)
{
    UseOptionsUploadProxy();
    int result = 0;
    std::string errorText;
    if (!files.empty()) {
        result = FTPUploadFiles(url.Host, url.Path, url.UserName, errorText, UpdateSendProgress,
                                AttachmentNames(files), files, url.Port, url.Password);
    }
    CloseSendProgressDialog();
    return ReportWebSendFailure(eeWebFTPError, "FTP", result, errorText);
}

bool ReportTrackerResult(TSendResult result, const THTTPResponse& response)
{
    // A bug the tracker reports as closed still counts as delivered.
    if (result == srOK || result == srBugClosed) return true;
    OutputWarning(eeWebTrakerError,
                  CurrentText(TrackerResultText(result)) + "\r\n\r\n" +
                      Format("Error Code: %d\r\nError Message: \"%s\"", {response.ErrorCode, response.ErrorMessage}));
    return false;
}

bool SendReportToBugTracker(const std::vector<std::string>& files, AnsiStringList& customWebFields,
                            bool& bugClosedBoxShown)
{
    // Cleared first, so the flag is false on every path that shows no box.
    bugClosedBoxShown = false;
    const THTTPSendReportClass dialogue = TrackerDialogue(Options().WebSendMode());
    RequestCustomWebFields(customWebFields);
    const TBugPost post = TrackerPost(files, customWebFields);
    THTTPResponse response;
    TSendResult result = srUnknownError;
    if (dialogue != nullptr) {
        try {
            result = PostBugToTracker(&THTTPConnectionBase::Create<THTTPConnection>, dialogue, post, response);
        } catch (const EHTTPConnectionError& error) {
            // A connection that will not open or close fails this channel
            // only: the send goes on and keeps its unsent copy.
            result = srUnknownError;
            response.ErrorCode = error.Code();
            response.ErrorMessage = error.what();
        }
    }
    // Whether the window was up is read before it is closed; the bug-closed box is shown only in
    // that case.
    const bool dialogShown = SendProgress().SendProgressWindow.load() != nullptr;
    CloseSendProgressDialog();
    if (result == srBugClosed && dialogShown) {
        const std::string caption = CurrentText(mtInformationMsgCaption);
        const std::string text = CurrentText(mtSend_BugClosedMsg);
        ::MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                      MB_ICONINFORMATION | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION);
        bugClosedBoxShown = true;
    }
    // A tracker error becomes a warning that carries the response's code and message.
    return ReportTrackerResult(result, response);
}

} // namespace kv::crashreport
