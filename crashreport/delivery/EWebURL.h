#pragma once
// The URL texts the web sending reads from its options: split into their
// parts, given credentials and a port, and form values escaped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::crashreport {

struct TWebURL {
    std::string Protocol;
    std::string UserName;
    std::string Password;
    std::string Host;
    std::uint16_t Port = 0;
    // Without a leading or a final '/'.
    std::string Path;
};

// "protocol://user:password@host:port/path/": credentials only before the
// authority's '@' (percent-escapes decoded), the port at the authority's end
// or in the form AddURLCredentials writes (":port" after the whole URL, which
// wins). An authority that is no host name is not split: the whole text is the
// path. False, the parts as far as read, for a port that is no number of 16 bits.
bool SplitURL(std::string_view url, TWebURL& parts);

// Appends ":port" (unless 0) and puts "user:password@" after "://" (or in
// front), the two percent-escaped so that any character survives SplitURL.
void AddURLCredentials(std::string& url, std::string_view userName, std::string_view password, std::uint16_t port);

// Letters and digits as they are, every other byte as "%XX".
std::string URLEncode(std::string_view text);

struct TProxyRecord {
    std::string Server;
    std::uint16_t Port = 0;
    std::string UserName;
    std::string Password;
};

// The proxy a text names, with port 8080 when it gives none; none for an
// empty text or one without a host (":8080" alone).
std::optional<TProxyRecord> ProxyFromText(std::string_view text);

} // namespace kv::crashreport
