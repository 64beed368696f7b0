#pragma once
// Filing a report in a bug tracker through its ordinary web pages, as a
// user with a browser would: log in, choose the project, search for an
// earlier report of the same crash, then file a new bug with the report's
// zip attached, or raise the occurrence count of the one found. Each step
// reads what the next needs (hidden inputs, lists, tokens) from the reply of
// the one before; a step whose reply is not the page it expects ends the
// dialogue with that step's result.
#include <memory>
#include <string>

#include "crashreport/delivery/EHTTPConnection.h"
#include "crashreport/delivery/ESendTypes.h"
#include "platform/StringList.h"

namespace kv::crashreport {

// What a dialogue files, as the send procedure fills it.
struct TBugPost {
    std::string Version; // the program's file version
    std::string BugType; // the exception's class name
    std::string BugText; // the exception's message, ending in '.'
    std::string BugID;   // the report's identifier
    std::string BaseURL;
    std::string ProxyURL;
    std::string UserName;
    std::string Password;
    std::string ProjectName;
    std::string Category;
    std::string AssignTo;
    std::string AttachedFile; // empty: nothing attached
    // The host program's extra fields, then four lines the dialogues read by
    // name and never post as such: FogBugzTrialID, EL_OSType, EL_OSBuild,
    // EL_ReproduceText.
    AnsiStringList CustomFields;
};

// "[v<version> - 1]: <type> (<id>)": the count after " - " is raised each
// time the same crash is filed again.
std::string BugTitle(const TBugPost& post);
// "<type> (<id>)"; Bugzilla searches " (<id>)" alone.
std::string BugSearchText(const TBugPost& post);
// The value of one of the four fixed lines at the end of the custom fields.
std::string FixedCustomLine(const AnsiStringList& customFields, std::string_view name);

class THTTPSendReport {
public:
    THTTPSendReport() = default;
    virtual ~THTTPSendReport() = default;
    THTTPSendReport(const THTTPSendReport&) = delete;
    THTTPSendReport& operator=(const THTTPSendReport&) = delete;

    // The class of the connection the dialogue opens (the send procedure's
    // shows its progress).
    void SetHTTPConnectionClass(THTTPConnectionClass connectionClass) { FHTTPConnectionClass = connectionClass; }

    // Opens the connection, runs the dialogue and closes the connection; the
    // last reply stays in `response`. A connection that cannot be opened or
    // closed throws EHTTPConnectionError.
    TSendResult PostBug(const TBugPost& post, THTTPResponse& response);

protected:
    virtual TSendResult Converse(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response) = 0;

private:
    THTTPConnectionClass FHTTPConnectionClass = &THTTPConnectionBase::Create<THTTPConnectionBase>;
};

class THTTPMantisSendReport : public THTTPSendReport {
protected:
    TSendResult Converse(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response) override;
};

class THTTPBugzillaSendReport : public THTTPSendReport {
protected:
    TSendResult Converse(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response) override;
};

class THTTPFogBugzSendReport : public THTTPSendReport {
protected:
    TSendResult Converse(THTTPConnectionBase& connection, const TBugPost& post, THTTPResponse& response) override;
};

// Makes a tracker's dialogue.
using THTTPSendReportClass = std::unique_ptr<THTTPSendReport> (*)();
template <class T>
std::unique_ptr<THTTPSendReport> MakeSendReport()
{
    return std::make_unique<T>();
}

// Makes the dialogue, gives it the connection class and files the bug.
TSendResult PostBugToTracker(THTTPConnectionClass connectionClass, THTTPSendReportClass reportClass,
                             const TBugPost& post, THTTPResponse& response);

} // namespace kv::crashreport
