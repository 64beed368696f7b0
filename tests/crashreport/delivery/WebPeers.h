/*
 * Finds where the delivery tests' web peers listen and reads back what they recorded. Ports and
 * the record folder come from environment variables. Each use files its requests under a token
 * from NewWebToken, and RecordedRequests parses that token's record file into requests with their
 * headers, query, fields and uploaded files. TrustTestAuthority adds the peers' certificate
 * authority to the machine's root store once per run, before any HTTPS test relies on it.
 */
#pragma once
// The web peers the delivery tests talk to (tools/test-web-peers.py, started
// by tools/with-test-servers.sh on 127.0.0.1): their ports, what they
// recorded of each request, and the test authority the HTTPS peer's
// certificate comes from, made trusted in the test prefix.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

namespace kvtest {

// The peer's port ("web", "https", "https-untrusted", "https-wrong-name",
// "silent", "ftp", "ftp-stalled", "stalled-upload", "drip"); 0 when the
// peers were not started.
inline std::uint16_t WebPeerPort(const std::string& peer)
{
    // The variable name is the peer's name upper-cased with '-' turned into '_'. For example,
    // "https-wrong-name" reads KV_TEST_WEB_HTTPS_WRONG_NAME_PORT.
    std::string variable = "KV_TEST_WEB_";
    for (const char c : peer) variable += c == '-' ? '_' : static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    const char* value = std::getenv((variable + "_PORT").c_str());
    // A value atoi cannot read gives 0, the same as an unset one.
    return value != nullptr ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

// The peers' record folder (with trailing backslash).
inline std::string WebPeersRoot()
{
    const char* root = std::getenv("KV_TEST_WEB_ROOT");
    // When the variable is unset this gives an empty root, so the paths built on it become
    // relative ones.
    return root != nullptr ? root : "";
}

// ASSERT_NE returns from the test body at once when the peers are not running.
#define KV_REQUIRE_WEB_PEERS() \
    ASSERT_NE(kvtest::WebPeerPort("web"), 0) << "run through tools/with-test-servers.sh with KV_TEST_WEB_PEERS=1"

// A token of its own for each use: the peers file what they receive under it.
inline std::string NewWebToken()
{
    // The counter is shared by every caller in the program, so tokens stay distinct even within
    // one test. For example, the third token taken during test "A/B" is "t3_A_B".
    static int counter = 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? test->name() : "test";
    for (char& c : name) {
        if (!::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return "t" + std::to_string(++counter) + "_" + name;
}

inline std::string PeerURL(const std::string& scheme, const std::string& peer, const std::string& path)
{
    return scheme + "://127.0.0.1:" + std::to_string(WebPeerPort(peer)) + "/" + path;
}

struct RecordedFile {
    std::string Name;
    std::string FileName;
    std::size_t Size = 0;
    std::string Saved; // the file's bytes as the peer received them
};

struct RecordedRequest {
    std::string Method;
    std::string Path;
    std::string Proxy;
    std::vector<std::pair<std::string, std::string>> Headers, Query, Fields;
    std::vector<RecordedFile> Files;

    std::vector<std::string> FieldNames() const
    {
        std::vector<std::string> names;
        for (const auto& field : Fields) names.push_back(field.first);
        return names;
    }
    // The first field of that name; "<absent>" when none.
    std::string Field(const std::string& name) const
    {
        for (const auto& field : Fields) {
            if (field.first == name) return field.second;
        }
        return "<absent>";
    }
    std::string Header(const std::string& name) const
    {
        for (const auto& header : Headers) {
            if (header.first == name) return header.second;
        }
        return "<absent>";
    }
};

// A backslash makes the next character literal, except that "\r" and "\n" stand for CR and LF. So
// "a\\\\b" gives "a\\b", and a lone trailing backslash is kept as it is.
inline std::string UnescapeRecorded(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            result += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            result += text[i];
        }
    }
    return result;
}

inline std::pair<std::string, std::string> SplitRecorded(const std::string& text, char separator)
{
    // The text is split at the first separator character. With no separator, the whole text is the
    // first part and the second is empty.
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) return {UnescapeRecorded(text), ""};
    return {UnescapeRecorded(text.substr(0, at)), UnescapeRecorded(text.substr(at + 1))};
}

// Every request the peers received under the token, in order.
inline std::vector<RecordedRequest> RecordedRequests(const std::string& token)
{
    const std::wstring folder = kv::AnsiToWide(WebPeersRoot()) + L"requests\\";
    const std::string text = ReadBytes(folder + kv::AnsiToWide(token) + L".txt");
    std::vector<RecordedRequest> requests;
    RecordedRequest current;
    std::size_t start = 0;
    // A REQUEST line starts a new request and an END line stores it. Unknown kinds are skipped,
    // and lines after the last END are dropped.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t blank = line.find(' ');
        const std::string kind = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (kind == "REQUEST") {
            current = RecordedRequest{};
            const auto methodAndPath = SplitRecorded(rest, ' ');
            current.Method = methodAndPath.first;
            current.Path = methodAndPath.second;
        } else if (kind == "PROXY") {
            current.Proxy = UnescapeRecorded(rest);
        } else if (kind == "HEADER") {
            auto header = SplitRecorded(rest, ':');
            // One space after the colon is removed, so "Host: x" gives ("Host", "x").
            if (!header.second.empty() && header.second.front() == ' ') header.second.erase(0, 1);
            current.Headers.push_back(header);
        } else if (kind == "QUERY") {
            current.Query.push_back(SplitRecorded(rest, '='));
        } else if (kind == "FIELD") {
            current.Fields.push_back(SplitRecorded(rest, '='));
        } else if (kind == "FILE") {
            RecordedFile file;
            // A FILE line holds the field name, the size, the saved file's name in the requests
            // folder and the client's file name. The last is taken to the end of the line, so it
            // may contain spaces.
            std::size_t a = rest.find(' '), b = rest.find(' ', a + 1), c = rest.find(' ', b + 1);
            file.Name = UnescapeRecorded(rest.substr(0, a));
            file.Size = static_cast<std::size_t>(std::stoull(rest.substr(a + 1, b - a - 1)));
            file.Saved = ReadBytes(folder + kv::AnsiToWide(rest.substr(b + 1, c - b - 1)));
            file.FileName = UnescapeRecorded(rest.substr(c + 1));
            current.Files.push_back(file);
        } else if (kind == "END") {
            requests.push_back(current);
        }
    }
    return requests;
}

// The test authority goes into the test prefix's trusted roots, once a run:
// the HTTPS peer's certificate then passes every check WinInet makes.
inline bool TrustTestAuthority()
{
    static std::once_flag once;
    static bool trusted = false;
    // The work runs once per process. Later calls return the first result, even a false one.
    std::call_once(once, [] {
        const std::string der = ReadBytes(kv::AnsiToWide(WebPeersRoot()) + L"test-authority.der");
        kv::ModuleHandle crypt32(::LoadLibraryW(L"crypt32.dll"));
        if (der.empty() || !crypt32) return;
        const auto open = reinterpret_cast<decltype(&::CertOpenStore)>(::GetProcAddress(crypt32.Get(), "CertOpenStore"));
        const auto add = reinterpret_cast<decltype(&::CertAddEncodedCertificateToStore)>(
            ::GetProcAddress(crypt32.Get(), "CertAddEncodedCertificateToStore"));
        const auto close =
            reinterpret_cast<decltype(&::CertCloseStore)>(::GetProcAddress(crypt32.Get(), "CertCloseStore"));
        if (!open || !add || !close) return;
        // The certificate goes into the local machine's "Root" store. CERT_STORE_ADD_USE_EXISTING
        // makes adding a certificate that is already there count as success.
        HCERTSTORE store = open(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
        if (store == nullptr) return;
        trusted = add(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
        close(store, 0);
    });
    return trusted;
}

} // namespace kvtest
