/*
 * Loads WinInet at run time under a use count and resolves each entry point into one shared table,
 * which the rest of the code reaches through WinInet(). A load that misses any entry point fails
 * and leaves the table as it was. Sessions, time-outs, headers, proxy logins and reply queries all
 * call through that table, so they work only while a load is in force. StreamRequest drives one
 * request: it sends the body in blocks, ends the request, sends the body again whole when WinInet
 * or a proxy asks, and counts a missing status as failure. Failure texts come, in a fixed order,
 * from a server's refusal, a built-in table, WinInet's or the system's messages, and small tables
 * for socket and certificate codes.
 */
#include "crashreport/delivery/EWinInet.h"

#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "platform/Format.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

// The user agent every session passes to InternetOpenA.
constexpr const char* Agent = "OspreyLog";

// State shared by every user: Lock guards all four other fields during load, unload and rename,
// but WinInet() reads API without it.
struct WinInetLibrary {
    std::mutex Lock;
    int Users = 0;
    ModuleHandle Module;
    TWinInetAPI API{};
    // Read only by LoadWinInet when Users is 0, so a new name takes effect at the next load from
    // no users.
    std::string Name = "wininet.dll";
};

WinInetLibrary& Library()
{
    // A function-local static, so it is built once, even when threads make their first call
    // together.
    static Immortal<WinInetLibrary> library;
    return *library;
}

template <class Entry>
bool TakeEntry(HMODULE module, const char* name, Entry& entry)
{
    // GetProcAddress gives a generic FARPROC, which is cast to the member's own pointer type; the
    // result is null when the module has no export of that name.
    entry = reinterpret_cast<Entry>(::GetProcAddress(module, name));
    return entry != nullptr;
}

bool TakeEntries(HMODULE module, TWinInetAPI& api)
{
    // The && chain stops at the first missing name and leaves the later members as they were,
    // which is zero in LoadWinInet's fresh table.
    return TakeEntry(module, "InternetOpenA", api.InternetOpenA) &&
           TakeEntry(module, "InternetConnectA", api.InternetConnectA) &&
           TakeEntry(module, "HttpOpenRequestA", api.HttpOpenRequestA) &&
           TakeEntry(module, "HttpAddRequestHeadersA", api.HttpAddRequestHeadersA) &&
           TakeEntry(module, "HttpSendRequestA", api.HttpSendRequestA) &&
           TakeEntry(module, "HttpSendRequestExA", api.HttpSendRequestExA) &&
           TakeEntry(module, "InternetWriteFile", api.InternetWriteFile) &&
           TakeEntry(module, "HttpEndRequestA", api.HttpEndRequestA) &&
           TakeEntry(module, "HttpQueryInfoA", api.HttpQueryInfoA) &&
           TakeEntry(module, "InternetCloseHandle", api.InternetCloseHandle) &&
           TakeEntry(module, "InternetQueryOptionA", api.InternetQueryOptionA) &&
           TakeEntry(module, "InternetSetOptionA", api.InternetSetOptionA) &&
           TakeEntry(module, "FtpOpenFileA", api.FtpOpenFileA) &&
           TakeEntry(module, "InternetGetLastResponseInfoA", api.InternetGetLastResponseInfoA) &&
           TakeEntry(module, "InternetOpenUrlA", api.InternetOpenUrlA) &&
           TakeEntry(module, "InternetReadFile", api.InternetReadFile) &&
           TakeEntry(module, "InternetGetConnectedState", api.InternetGetConnectedState);
}

struct WinInetError {
    DWORD Code;
    const char* Text;
};

// The descriptions WinInet's documentation gives its error codes.
constexpr WinInetError WinInetErrors[] = {
    {12001, "No more handles could be generated at this time."},
    {12002, "The request has timed out."},
    {12003, "An extended error was returned from the server. This is typically a string or buffer containing a "
            "verbose error message. Call InternetGetLastResponseInfo to retrieve the error text."},
    {12004, "An internal error has occurred."},
    {12005, "The URL is invalid."},
    {12006, "The URL scheme could not be recognized, or is not supported."},
    {12007, "The server name could not be resolved."},
    {12008, "The requested protocol could not be located."},
    {12009, "A request to InternetQueryOption or InternetSetOption specified an invalid option value."},
    {12010, "The length of an option supplied to InternetQueryOption or InternetSetOption is incorrect for the "
            "type of option specified."},
    {12011, "The request option cannot be set, only queried."},
    {12012, "The Win32 Internet function support is being shut down or unloaded."},
    {12013, "The request to connect and log on to an FTP server could not be completed because the supplied user "
            "name is incorrect."},
    {12014, "The request to connect and log on to an FTP server could not be completed because the supplied "
            "password is incorrect."},
    {12015, "The request to connect to and log on to an FTP server failed."},
    {12016, "The requested operation is invalid."},
    {12017, "The operation was canceled, usually because the handle on which the request was operating was closed "
            "before the operation completed."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The requested operation cannot be carried out because the handle supplied is not in the correct "
            "state."},
    {12020, "The request cannot be made via a proxy."},
    {12021, "A required registry value could not be located."},
    {12022, "A required registry value was located but is an incorrect type or has an invalid value."},
    {12023, "Direct network access cannot be made at this time."},
    {12024, "An asynchronous request could not be made because a zero context value was supplied."},
    {12025, "An asynchronous request could not be made because a callback function has not been set."},
    {12026, "The required operation could not be completed because one or more requests are pending."},
    {12027, "The format of the request is invalid."},
    {12028, "The requested item could not be located."},
    {12029, "The attempt to connect to the server failed."},
    {12030, "The connection with the server has been terminated."},
    {12031, "The connection with the server has been reset."},
    {12032, "Calls for the Win32 Internet function to redo the request."},
    {12033, "The request to the proxy was invalid."},
    {12036, "The request failed because the handle already exists."},
    {12037, "SSL certificate date that was received from the server is bad. The certificate is expired."},
    {12038, "SSL certificate common name (host name field) is incorrect."},
    {12039, "The application is moving from a non-SSL to an SSL connection because of a redirect."},
    {12040, "The application is moving from an SSL to an non-SSL connection because of a redirect."},
    {12041, "The content is not entirely secure. Some of the content being viewed may have come from unsecured "
            "servers."},
    {12042, "The application is posting and attempting to change multiple lines of text on a server that is not "
            "secure."},
    {12043, "The application is posting data to a server that is not secure."},
    {12044, "The server is requesting client authentication."},
    {12045, "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
    {12052, "The data being submitted to an SSL connection is being redirected to a non-SSL connection."},
    {12055, "The SSL certificate contains errors."},
    {12110, "The requested operation cannot be made on the FTP session handle because an operation is already in "
            "progress."},
    {12111, "The FTP operation was not completed because the session was aborted."},
    {12112, "Passive mode is not available on the server."},
    {12130, "An error was detected while parsing data returned from the Gopher server."},
    {12131, "The request must be made for a file locator."},
    {12132, "An error was detected while receiving data from the Gopher server."},
    {12133, "The end of the data has been reached."},
    {12134, "The supplied locator is not valid."},
    {12135, "The type of the locator is not correct for this operation."},
    {12136, "The requested operation can be made only against a Gopher+ server, or with a locator that specifies a "
            "Gopher+ operation."},
    {12137, "The requested attribute could not be located."},
    {12138, "The locator type is unknown."},
    {12150, "The requested header could not be located."},
    {12151, "The server did not return any headers."},
    {12152, "The server response could not be parsed."},
    {12153, "The supplied header is invalid."},
    {12154, "The request made to HttpQueryInfo is invalid."},
    {12155, "The header could not be added because it already exists."},
    {12156, "The redirection failed because either the scheme changed (for example, HTTP to FTP) or all attempts "
            "made to redirect failed (default is five attempts)."},
    {12160, "The HTTP request was not redirected."},
    {12161, "The HTTP cookie requires confirmation."},
    {12162, "The HTTP cookie was declined by the server."},
    {12163, "The Internet connection has been lost."},
    {12164, "The Web site or server indicated is unreachable."},
    {12165, "The designated proxy server cannot be reached."},
    {12166, "There was an error in the automatic proxy configuration script."},
    {12167, "The automatic proxy configuration script could not be downloaded. The INTERNET_FLAG_MUST_CACHE_REQUEST "
            "flag was set."},
    {12168, "The redirection requires user confirmation."},
    {12169, "SSL certificate is invalid."},
    {12170, "SSL certificate was revoked."},
    {12171, "The function failed due to a security check."},
};
// Adding or removing an entry without changing this count stops the build.
static_assert(std::size(WinInetErrors) == 76);

// Certificate checks that fail with codes outside WinInet's table (Wine's
// WinInet refuses an unknown authority with the revocation code, and gives no
// text for it): their descriptions in WinInet's documentation.
constexpr WinInetError CertificateErrors[] = {
    {12056, "The SSL certificate was not revoked."},
    {12057, "The revocation check of the SSL certificate failed."},
};

// Socket errors that WinInet passes on as they are, with no text of its
// own and none from the system under Wine.
constexpr WinInetError SocketErrors[] = {
    {WSAETIMEDOUT, "The connection timed out."},
};

// The server's own words for the last failure on this thread: a reply of
// refusal (a code of 400 and more) or one WinInet marked as an error. The
// last reply stays there after every later success and failure, so a reply
// of success ("226 Transfer complete.") explains nothing.
bool IsRefusalReply(DWORD error, const std::string& text)
{
    // A nonzero code means WinInet marked the reply as an error, whatever its text says.
    // Otherwise, "530 Login incorrect." starts with '5' and two digits, so it counts as a refusal;
    // "226 Transfer complete." starts with '2', so it does not.
    if (error != 0) return true;
    return text.size() >= 3 && (text[0] == '4' || text[0] == '5') && std::isdigit(static_cast<unsigned char>(text[1])) &&
           std::isdigit(static_cast<unsigned char>(text[2]));
}

std::string LastRefusalReply()
{
    // 3000 bytes is a first guess. On ERROR_INSUFFICIENT_BUFFER, length holds the size needed, so
    // the second try gets that plus 100 bytes. A third shortfall is not tried, and the result is
    // empty.
    std::vector<char> buffer(3000);
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD error = 0;
        DWORD length = static_cast<DWORD>(buffer.size());
        if (WinInet().InternetGetLastResponseInfoA(&error, buffer.data(), &length)) {
            // The length is clamped to the buffer so a reported size can never read past it; every
            // trailing control or space character is then stripped.
            std::string text(buffer.data(), std::min<std::size_t>(length, buffer.size()));
            while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
            return IsRefusalReply(error, text) ? text : std::string();
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(static_cast<std::size_t>(length) + 100);
    }
    return {};
}

std::string MessageFromSystem(DWORD code, HMODULE module)
{
    char text[1024];
    // With a module, the code is looked up in that module's message resources; without one, in the
    // system's. IGNORE_INSERTS leaves any %1-style inserts as they are, since no arguments are
    // given.
    const DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    // Language 0 lets FormatMessageA pick by its default search. It returns 0 on failure, which
    // gives an empty string.
    DWORD length = ::FormatMessageA(flags, module, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    return std::string(text, length);
}

} // namespace

// Only the first user (Users 0) opens the module; each later one only counts up. The module stays
// in a local owner until every entry is found, so a failed load changes nothing shared.
bool LoadWinInet()
{
    WinInetLibrary& library = Library();
    std::lock_guard<std::mutex> hold(library.Lock);
    if (library.Users == 0) {
        ModuleHandle module(::LoadLibraryA(library.Name.c_str()));
        if (!module) return false;
        TWinInetAPI api{};
        if (!TakeEntries(module.Get(), api)) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return false;
        }
        // Module and API are set only after all entries resolved, so no user ever sees a partial
        // table.
        library.Module = std::move(module);
        library.API = api;
    }
    ++library.Users;
    return true;
}

// A call with no users is ignored. The last user clears the table before releasing the module, so
// WinInet() then holds null pointers rather than ones into a released module.
void UnloadWinInet()
{
    WinInetLibrary& library = Library();
    std::lock_guard<std::mutex> hold(library.Lock);
    if (library.Users == 0) return;
    if (--library.Users == 0) {
        library.API = TWinInetAPI{};
        library.Module.Reset();
    }
}

// Read without the lock: callers must hold a successful load, during which API does not change.
const TWinInetAPI& WinInet() noexcept { return Library().API; }

std::string ReplaceWinInetLibraryName(std::string name)
{
    WinInetLibrary& library = Library();
    std::lock_guard<std::mutex> hold(library.Lock);
    // Returns the previous name. A load already in force keeps its module.
    return std::exchange(library.Name, std::move(name));
}

DWORD WebTimeoutMs() noexcept
{
    // Beyond the stall bound by more than a loaded machine's lag.
    constexpr DWORD MarginMs = 30000;
    // For example, a StallMs of 60000 gives 90000 ms.
    return DeliveryDeadlines().StallMs + MarginMs;
}

void SetWebTimeouts(HINTERNET handle)
{
    // A failed InternetOpenA can be passed straight in; a null handle is skipped.
    if (handle == nullptr) return;
    const DWORD bound = WebTimeoutMs();
    for (const DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                               INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT,
                               INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
        // Copied because the option call takes a non-const pointer; each result is ignored, so a
        // refused option leaves what the handle inherited.
        DWORD timeout = bound;
        WinInet().InternetSetOptionA(handle, option, &timeout, sizeof timeout);
    }
}

DWORD LastWinInetError()
{
    const DWORD error = ::GetLastError();
    // Maps a failure that left ERROR_SUCCESS to an internal error, so a failed call is never
    // reported as success.
    return error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
}

InternetHandle OpenInternetSession(const std::optional<TProxyRecord>& proxy)
{
    InternetHandle internet;
    if (proxy) {
        // For example, Server "proxy" and Port 8080 give "proxy:8080". The "<local>" bypass list
        // sends names without a dot direct.
        const std::string server = proxy->Server + ":" + std::to_string(proxy->Port);
        internet.Reset(WinInet().InternetOpenA(Agent, INTERNET_OPEN_TYPE_PROXY, server.c_str(), "<local>", 0));
    } else {
        // The preconfigured type uses the system's proxy settings.
        internet.Reset(WinInet().InternetOpenA(Agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    }
    // The session may be null here; SetWebTimeouts skips it, and the caller checks the returned
    // handle.
    SetWebTimeouts(internet.Get());
    return internet;
}

void AddRequestHeader(HINTERNET request, const std::string& header)
{
    // A length of -1 means the header is read up to its terminating null. The result is ignored.
    WinInet().HttpAddRequestHeadersA(request, header.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD);
}

void SetProxyLogin(HINTERNET request, const std::string& userName, const std::string& password)
{
    // With neither set, nothing is written, and the request keeps whatever login it inherited.
    if (userName.empty() && password.empty()) return;
    // The lengths exclude the terminator. The const_cast exists only because the option call takes
    // a non-const pointer.
    WinInet().InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(userName.c_str()),
                                 static_cast<DWORD>(userName.size()));
    WinInet().InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(password.c_str()),
                                 static_cast<DWORD>(password.size()));
}

bool QueryInfoText(HINTERNET request, DWORD info, std::string& text)
{
    // Ten bytes covers a status code such as "200". On a shortfall the buffer grows to the larger
    // of needed+1 and double: if 50 bytes are needed, 10 becomes 51 and the second try succeeds.
    // After four shortfalls the result is false.
    std::vector<char> buffer(10);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (WinInet().HttpQueryInfoA(request, info, buffer.data(), &length, nullptr)) {
            text.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
            return true;
        }
        // Any other error, such as a header the reply lacks, gives false at once.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        buffer.resize(std::max<std::size_t>(static_cast<std::size_t>(length) + 1, buffer.size() * 2));
    }
    return false;
}

namespace {

std::string StatusCodeText(HINTERNET request)
{
    std::string text;
    // Empty when the request has no status code yet.
    return QueryInfoText(request, HTTP_QUERY_STATUS_CODE, text) ? text : std::string();
}

// What went wrong when a request ended without a reply: WinInet keeps the
// socket's word for it (a wait that ran out) or nothing useful.
DWORD NoReplyError(DWORD socketError)
{
    // WSAETIMEDOUT or WSAEWOULDBLOCK means a wait ran out, so this is a timeout; any other code
    // means the server gave no usable reply.
    return socketError == WSAETIMEDOUT || socketError == WSAEWOULDBLOCK ? ERROR_INTERNET_TIMEOUT
                                                                        : ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

} // namespace

bool StreamRequest(HINTERNET request, const std::string& body, std::size_t blockSize, bool proxyLogin,
                   const std::function<void(std::size_t written)>& afterBlock, DWORD& error)
{
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    // The whole body's length is declared before any block is written.
    buffers.dwBufferTotal = static_cast<DWORD>(body.size());
    if (!WinInet().HttpSendRequestExA(request, &buffers, nullptr, 0, 0)) {
        error = LastWinInetError();
        return false;
    }
    try {
        for (std::size_t written = 0; written < body.size();) {
            // Each block is the smaller of blockSize and what remains: a body of 10000 with blocks
            // of 4096 goes as 4096, 4096 and 1808.
            const DWORD block = static_cast<DWORD>(std::min(blockSize, body.size() - written));
            DWORD done = 0;
            // A write that reports 0 bytes is a failure, so the loop cannot spin without progress;
            // a short write only advances by what was done.
            if (!WinInet().InternetWriteFile(request, body.data() + written, block, &done) || done == 0) {
                error = LastWinInetError();
                return false;
            }
            written += done;
            if (afterBlock) afterBlock(written);
        }
    } catch (...) {
        // Ends the request before the exception passes on, so the handle is not left in the middle
        // of a send.
        WinInet().HttpEndRequestA(request, nullptr, 0, 0);
        throw;
    }
    bool ended = WinInet().HttpEndRequestA(request, nullptr, 0, 0) != FALSE;
    // Taken at once, before any other call overwrites it; it decides the retry and, if no status
    // follows, the kind of failure.
    DWORD endError = ::GetLastError();
    // Only WinInet's request to send again is tolerated; any other failure to end fails the
    // request.
    if (!ended && endError != ERROR_INTERNET_FORCE_RETRY) {
        error = LastWinInetError();
        return false;
    }
    // The resend goes out whole through HttpSendRequestA, either because WinInet asked for a retry
    // or because a proxy with a login answered 407.
    if (!ended || (proxyLogin && StatusCodeText(request) == "407")) {
        ended = WinInet().HttpSendRequestA(request, nullptr, 0, const_cast<char*>(body.data()),
                                           static_cast<DWORD>(body.size())) != FALSE;
        // Refreshed so NoReplyError judges the resend, not the first attempt.
        endError = ::GetLastError();
        if (!ended) {
            error = LastWinInetError();
            return false;
        }
    }
    const std::string status = StatusCodeText(request);
    // An empty or "0" status means no status line came back.
    if (status.empty() || status == "0") {
        error = NoReplyError(endError);
        return false;
    }
    return true;
}

// Names the library by its usual file, even after ReplaceWinInetLibraryName changed the name that
// is loaded.
std::string MissingWinInetText() { return Format("Cannot find the \"%s\" library.", {"wininet.dll"}); }

// A linear search of the 76 entries; socket and certificate codes are not among them, so they give
// an empty string here.
std::string WinInetErrorDescription(DWORD code)
{
    for (const WinInetError& error : WinInetErrors) {
        if (error.Code == code) return error.Text;
    }
    return {};
}

std::string GetWinInetErrorText(DWORD code)
{
    // The pointer is null whenever no load is in force, so the server's reply is only asked for
    // while WinInet is loaded; a refusal, when there is one, wins over the table.
    if (WinInet().InternetGetLastResponseInfoA != nullptr) {
        std::string server = LastRefusalReply();
        if (!server.empty()) return server;
    }
    return WinInetErrorDescription(code);
}

// Sources are tried in order, each only while the text is still empty. For example, 12057 falls
// through the table to WinInet's messages, then the system's, and only then to CertificateErrors.
// WSAETIMEDOUT is outside the WinInet range, so SocketErrors answers it before the system is
// asked.
std::string WinInetFailureText(DWORD code)
{
    std::string text = WinInetErrorDescription(code);
    if (text.empty() && code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
        // GetModuleHandleA does not load the module. When it returns null, MessageFromSystem looks
        // in the system's messages instead.
        text = MessageFromSystem(code, ::GetModuleHandleA("wininet.dll"));
    }
    for (const WinInetError& error : SocketErrors) {
        if (text.empty() && error.Code == code) text = error.Text;
    }
    if (text.empty()) text = MessageFromSystem(code, nullptr);
    for (const WinInetError& error : CertificateErrors) {
        if (text.empty() && error.Code == code) text = error.Text;
    }
    return text;
}

} // namespace kv::crashreport
