#include "crashreport/delivery/EWebURL.h"

#include <algorithm>

#include "crashreport/core/ECommon.h"

namespace kv::crashreport {
namespace {

bool IsAsciiLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeText(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '+';
    });
}

bool IsHostName(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
            return IsAsciiLetterOrDigit(c) || c == ':' || c == '.' || c == '%';
        });
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return IsAsciiLetterOrDigit(c) || c == '-' || c == '.'; });
}

// Digits only, at most 65535; an empty text is no port and no failure.
bool ParsePort(std::string_view text, std::uint16_t& port)
{
    if (text.empty()) return true;
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    const unsigned long value = std::stoul(std::string(text));
    if (value > 0xFFFF) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// What may stand in a URL's user name or password as it is.
bool IsUnreservedInURL(char c) { return IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string PercentEscape(std::string_view text, bool (*keep)(char))
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (keep(c)) {
            result += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += Hex[byte >> 4];
            result += Hex[byte & 15];
        }
    }
    return result;
}

// ":port" just before the final '/', the form AddURLCredentials appends;
// removed with the '/' in front of it when there is one.
bool TakeTrailingPort(std::string& text, std::uint16_t& port, bool& found)
{
    found = false;
    const std::size_t end = text.size() - 1;
    std::size_t start = end;
    while (start > 0 && IsDigit(text[start - 1])) --start;
    if (start == end || start == 0 || text[start - 1] != ':') return true;
    if (!ParsePort(std::string_view(text).substr(start, end - start), port)) return false;
    found = true;
    const std::size_t colon = start - 1;
    if (colon > 0 && text[colon - 1] == '/') {
        text.erase(colon, end - colon + 1);
    } else {
        text.erase(colon, end - colon);
    }
    return true;
}

} // namespace

bool SplitURL(std::string_view url, TWebURL& parts)
{
    parts = TWebURL{};
    std::string text = TrimText(url);
    if (text.empty() || text.back() != '/') text += '/';

    bool trailingPort = false;
    if (!TakeTrailingPort(text, parts.Port, trailingPort)) return false;

    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos && IsSchemeText(std::string_view(text).substr(0, scheme))) {
        parts.Protocol = text.substr(0, scheme);
        text.erase(0, scheme + 3);
    }

    const std::size_t slash = text.find('/');
    const std::string_view authority = std::string_view(text).substr(0, slash);
    const std::size_t at = authority.rfind('@');
    const std::string_view userInfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
    const std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);

    std::string_view host = hostAndPort, portText;
    const std::size_t bracket = hostAndPort.rfind(']');
    const std::size_t colon = hostAndPort.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = hostAndPort.substr(0, colon);
        portText = hostAndPort.substr(colon + 1);
    }
    if (!IsHostName(host)) {
        // Not a host: the text is a bare path.
        parts.Path = text.substr(0, text.size() - 1);
        return true;
    }
    std::uint16_t authorityPort = 0;
    if (!ParsePort(portText, authorityPort)) return false;
    if (!trailingPort) parts.Port = authorityPort;
    parts.Host = std::string(host);
    if (at != std::string_view::npos) {
        const std::size_t separator = userInfo.find(':');
        parts.UserName = PercentDecode(userInfo.substr(0, separator));
        if (separator != std::string_view::npos) parts.Password = PercentDecode(userInfo.substr(separator + 1));
    }
    const std::string rest = text.substr(slash + 1);
    parts.Path = rest.empty() ? rest : rest.substr(0, rest.size() - 1);
    return true;
}

void AddURLCredentials(std::string& url, std::string_view userName, std::string_view password, std::uint16_t port)
{
    if (port != 0) url += ":" + std::to_string(port);
    if (userName.empty() && password.empty()) return;
    const std::string credentials =
        PercentEscape(userName, IsUnreservedInURL) + ":" + PercentEscape(password, IsUnreservedInURL) + "@";
    const std::size_t scheme = url.find("://");
    url.insert(scheme == std::string::npos ? 0 : scheme + 3, credentials);
}

std::string URLEncode(std::string_view text) { return PercentEscape(text, IsAsciiLetterOrDigit); }

std::optional<TProxyRecord> ProxyFromText(std::string_view text)
{
    TWebURL parts;
    if (!SplitURL(text, parts) || parts.Host.empty()) return std::nullopt;
    TProxyRecord proxy;
    proxy.Server = parts.Host;
    proxy.Port = parts.Port != 0 ? parts.Port : 8080;
    proxy.UserName = parts.UserName;
    proxy.Password = parts.Password;
    return proxy;
}

} // namespace kv::crashreport
