/*
 * Files one report in a bug tracker: PostBugToTracker makes the tracker's dialogue and hands it
 * the connection class. PostBug opens the connection, gives it one deadline sized by the attached
 * file, and lets the tracker's Converse run its steps before closing it. BugTitle, BugSearchText
 * and FixedCustomLine give the dialogues the texts they post and search for.
 */
#include "crashreport/delivery/EBugTrackers.h"

#include <windows.h>

#include "platform/Format.h"

namespace kv::crashreport {
namespace {

// Zero when no file is named or its attributes cannot be read, so the deadline is then not grown
// by an attachment.
std::uint64_t AttachedFileSize(const std::string& fileName)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (fileName.empty() || !::GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

std::string BugTitle(const TBugPost& post)
{
    return Format("[v%s - 1]: %s (%s)", {post.Version, post.BugType, post.BugID});
}

std::string BugSearchText(const TBugPost& post) { return Format("%s (%s)", {post.BugType, post.BugID}); }

std::string FixedCustomLine(const AnsiStringList& customFields, std::string_view name)
{
    // The fixed lines are the last four: a host's field of the same name
    // earlier in the list does not count.
    const std::size_t first = customFields.Count() > 4 ? customFields.Count() - 4 : 0;
    // Walks back over at most the last four lines. With three lines, first is 0 and all three are
    // checked; no match gives an empty string.
    for (std::size_t i = customFields.Count(); i > first; --i) {
        const std::string& line = customFields[i - 1];
        if (CompareTextIgnoreCase(AnsiStringList::NameOf(line), name) == 0) return AnsiStringList::ValueOf(line);
    }
    return {};
}

TSendResult THTTPSendReport::PostBug(const TBugPost& post, THTTPResponse& response)
{
    // One deadline for the whole dialogue, grown by the file it attaches.
    TDeadline dialogue(AttachedFileSize(post.AttachedFile));
    const std::unique_ptr<THTTPConnectionBase> connection = FHTTPConnectionClass(post.BaseURL, post.ProxyURL);
    connection->SetDeadline(&dialogue);
    const TSendResult result = Converse(*connection, post, response);
    connection->Close();
    return result;
}

TSendResult PostBugToTracker(THTTPConnectionClass connectionClass, THTTPSendReportClass reportClass,
                             const TBugPost& post, THTTPResponse& response)
{
    const std::unique_ptr<THTTPSendReport> report = reportClass();
    report->SetHTTPConnectionClass(connectionClass);
    return report->PostBug(post, response);
}

} // namespace kv::crashreport
