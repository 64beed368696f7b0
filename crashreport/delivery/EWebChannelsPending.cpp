// The web channels until the web transport is built: every web send fails
// with a warning that says so, and the progress window is closed as a
// channel closes it. The transport's own units replace this file.
#include <cctype>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/EWebChannels.h"

namespace kv::crashreport {
namespace {

bool NotBuilt(TOspreyLogErrorCode code)
{
    CloseSendProgressDialog();
    OutputWarning(code, "web sending is not built");
    return false;
}

bool AllOf(const std::string& text, bool (*accepted)(unsigned char))
{
    for (const char c : text)
        if (!accepted(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ProtocolCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }
bool HostCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }

// The text before `separator` (removed with it); empty when it is absent.
std::string TakeBefore(std::string& text, const std::string& separator, bool (*accepted)(unsigned char) = nullptr)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) return {};
    std::string part = text.substr(0, at);
    if (accepted != nullptr && !AllOf(part, accepted)) return {};
    text.erase(0, at + separator.size());
    return part;
}

} // namespace

bool SplitURL(const std::string& url, TWebURL& parts)
{
    parts = TWebURL();
    std::string text = TrimText(url);
    if (text.empty() || text.back() != '/') text += '/';
    // ":digits" right before the final "/" is the port.
    std::size_t digits = text.size() - 1;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    if (digits < text.size() - 1 && digits > 0 && text[digits - 1] == ':') {
        const std::string port = text.substr(digits, text.size() - 1 - digits);
        if (port.size() > 5 || std::stoul(port) > 0xFFFF) return false;
        parts.Port = static_cast<std::uint16_t>(std::stoul(port));
        text.erase(digits - 1, port.size() + 1);
    }
    parts.Protocol = TakeBefore(text, "://", ProtocolCharacter);
    parts.UserName = TakeBefore(text, ":");
    parts.Password = TakeBefore(text, "@");
    parts.Host = TakeBefore(text, "/", HostCharacter);
    if (!text.empty() && text.back() == '/') text.pop_back();
    parts.Path = text;
    return true;
}

bool SendReportByHTTP(const TWebURL&, const std::vector<std::string>&, AnsiStringList&, bool https)
{
    return NotBuilt(https ? eeWebHTTPSError : eeWebHTTPError);
}

bool SendReportByFTP(const TWebURL&, const std::vector<std::string>&) { return NotBuilt(eeWebFTPError); }

bool SendReportToBugTracker(const std::vector<std::string>&, AnsiStringList&, bool& bugClosedBoxShown)
{
    bugClosedBoxShown = false;
    return NotBuilt(eeWebTrakerError);
}

} // namespace kv::crashreport
