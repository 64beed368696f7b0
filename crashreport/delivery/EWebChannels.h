#pragma once
// The web channels the send procedure's web frame calls: the upload of the
// report's files by HTTP(S) or FTP, and the bug-tracker dialogues. Each
// returns whether the report went out and records its own failure
// (OutputWarning with the channel's code); each closes the send-progress
// window when it is done.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/delivery/ESendTypes.h"
#include "crashreport/delivery/EWebURL.h"
#include "crashreport/core/ETypes.h"
#include "platform/StringList.h"

namespace kv::crashreport {

struct THTTPResponse;

// Fills `customWebFields` through the CustomWebFieldsRequest event, then
// uploads `files` (the report's zip) by a multipart POST; https chooses TLS.
bool SendReportByHTTP(const TWebURL& url, const std::vector<std::string>& files, AnsiStringList& customWebFields,
                      bool https);
bool SendReportByFTP(const TWebURL& url, const std::vector<std::string>& files);
// Files or updates the bug in the tracker the options' WebSendMode names.
// bugClosedBoxShown: the tracker found the bug closed and said so in a box
// of its own (the send procedure then shows no box of its own).
bool SendReportToBugTracker(const std::vector<std::string>& files, AnsiStringList& customWebFields,
                            bool& bugClosedBoxShown);

// An upload's result: 0 is success; anything else is recorded as the
// channel's warning "<label> error code: <result>" with what is known of it.
bool ReportWebSendFailure(TOspreyLogErrorCode code, std::string_view label, int result, std::string_view errorText);
// A tracker's result: srOK and srBugClosed are success; anything else is
// recorded as the tracker warning with the reply's error code and message.
bool ReportTrackerResult(TSendResult result, const THTTPResponse& response);
// The URL with its credentials and port put in (AddURLCredentials).
std::string BuildTrackerURL(std::string url, std::string_view userName, std::string_view password,
                            std::uint16_t port);

} // namespace kv::crashreport
