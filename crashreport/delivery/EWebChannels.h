#pragma once
// The web channels the send procedure's web frame calls: the upload of the
// report's files by HTTP(S) or FTP, and the bug-tracker dialogues. Each
// returns whether the report went out and records its own failure
// (OutputWarning with the channel's code); each closes the send-progress
// window when it is done.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/StringList.h"

namespace kv::crashreport {

// A web address in its parts, as the options' WebURL gives them; the send
// procedure then puts WebPort, WebUserID and WebPassword in.
struct TWebURL {
    std::string Protocol;
    std::string UserName;
    std::string Password;
    std::string Host;
    std::string Path;
    std::uint16_t Port = 0;
};

// "protocol://user:password@host:port/path/" into its parts; a missing part
// stays empty (port 0). False only when the port is no number.
bool SplitURL(const std::string& url, TWebURL& parts);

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

} // namespace kv::crashreport
