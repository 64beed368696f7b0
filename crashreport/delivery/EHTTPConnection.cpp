/*
 * Sends HTTP requests to one host through WinInet and reads form fields back out of the last
 * reply. The constructor splits the URL into host, port, credentials and a base folder. Open
 * creates the session and the connection. SetRequest, AddField and AddFile then queue one request,
 * and SendRequest sends it, follows redirects and keeps the reply in FResponse. Each single
 * request runs on a thread of its own under a deadline, sharing a cuttable session with the
 * connection so that it can be cut off at the deadline. The AddField* methods read inputs, text
 * areas and lists from FResponse to build the next request.
 */
#include "crashreport/delivery/EHTTPConnection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "crashreport/core/EBase64.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/delivery/EHTMLFields.h"
#include "crashreport/delivery/ESendProgress.h"
#include "platform/Format.h"
#include "platform/Immortal.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// HTTPS requests use the same flags as plain ones, plus the one that makes WinInet use TLS.
constexpr DWORD HTTPSRequestFlags = HTTPRequestFlags | INTERNET_FLAG_SECURE;

// The size of each block written from the body and each block read from the reply, and of the
// stack buffer in ReadReply.
constexpr std::size_t RequestBlockSize = 4096;

// Both rmPOST and rmBinaryPOST send "POST"; they differ only in the body and content type that
// SendOnce builds.
std::string_view VerbOf(TRequestMethod method) { return method == rmGET ? "GET" : "POST"; }

// std::nearbyint uses the current rounding mode, which by default sends halves to the even
// neighbour: 12.5 gives 12 and 13.5 gives 14.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Accepts only 1 to 12 ASCII digits after trimming, so stoll cannot throw and the result stays
// below 10^12. A sign, an inner blank or empty text returns false and leaves number as it was. For
// example, " 404 " gives 404 and "-1" fails.
bool ParseNumber(std::string_view text, long long& number)
{
    const std::string trimmed = TrimText(text);
    if (trimmed.empty() || trimmed.size() > 12 ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    number = std::stoll(trimmed);
    return true;
}

// The value of the "Refresh" header among the raw headers (WinInet has no
// query for it that works everywhere).
std::string RefreshHeader(std::string_view headers)
{
    // Splits on '\n' and drops a trailing '\r'. The name before the first colon is trimmed and
    // lower-cased, so "REFRESH : 0" matches. Lines without a colon, such as the status line, are
    // skipped, and the first match wins.
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string_view::npos) end = headers.size();
        std::string_view line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && LowerCaseText(TrimText(line.substr(0, colon))) == "refresh") {
            return TrimText(line.substr(colon + 1));
        }
        start = end + 1;
    }
    return {};
}

// The target of "5; url=page.php", or empty.
std::string RefreshTarget(std::string_view refresh)
{
    // The search runs on a lower-cased copy, but the target is cut from the original text, so the
    // target keeps its case. Anything before "url=", such as the delay, is ignored. For example,
    // "5; URL='page.php'" gives page.php.
    const std::size_t url = LowerCaseText(refresh).find("url=");
    if (url == std::string::npos) return {};
    std::string target = TrimText(refresh.substr(url + 4));
    // Only a matching pair is removed, so 'page.php" keeps both of its quotes.
    if (target.size() >= 2 && (target.front() == '\'' || target.front() == '"') && target.back() == target.front()) {
        target = target.substr(1, target.size() - 2);
    }
    return target;
}

} // namespace

// ---- Bodies and texts

std::string MultipartContentType(std::string_view boundary)
{
    // A whole header line, which AddRequestHeaders adds as it is.
    return "Content-Type: multipart/form-data; boundary=" + std::string(boundary);
}

// One generator serves every call and is seeded once. The mutex keeps calls from different threads
// from using the engine at the same time.
std::string NewMultipartBoundary()
{
    struct Generator {
        std::mutex Lock;
        std::mt19937 Numbers{std::random_device{}()};
    };
    static Immortal<Generator> generator;
    // Each group formats as four uppercase hex digits ("%.4X" pads with zeros), so 0xA1 becomes
    // "00A1" and the boundary is 27 dashes followed by 12 hex digits.
    std::uniform_int_distribution<int> group(0, 0xFFFE);
    std::lock_guard<std::mutex> hold(generator->Lock);
    const int a = group(generator->Numbers), b = group(generator->Numbers), c = group(generator->Numbers);
    return std::string(27, '-') + Format("%.4X%.4X%.4X", {a, b, c});
}

// One text part: the delimiter line, a Content-Disposition header with the name in quotes, a blank
// line, then the value and CRLF. The 64 reserved bytes cover the fixed text.
std::string MultipartField(std::string_view boundary, std::string_view name, std::string_view value)
{
    std::string part;
    part.reserve(boundary.size() + name.size() + value.size() + 64);
    part.append("--").append(boundary).append("\r\n");
    part.append("Content-Disposition: form-data; name=\"").append(name).append("\";\r\n\r\n");
    part.append(value).append("\r\n");
    return part;
}

// One file part, always typed application/octet-stream; its content is sent byte for byte.
std::string MultipartFile(std::string_view boundary, std::string_view name, std::string_view fileName,
                          std::string_view content)
{
    std::string part;
    part.reserve(boundary.size() + name.size() + fileName.size() + content.size() + 128);
    part.append("--").append(boundary).append("\r\n");
    part.append("Content-Disposition: form-data; name=\"").append(name).append("\"; filename=\"");
    part.append(fileName).append("\";\r\n");
    part.append("Content-Type: application/octet-stream\r\n\r\n");
    part.append(content).append("\r\n");
    return part;
}

// The closing delimiter ends with "--" and must follow every part.
std::string MultipartEnd(std::string_view boundary) { return "--" + std::string(boundary) + "--\r\n"; }

// Each field is stored as "name=value"; NameOf and ValueOf split it again, and the order of the
// list is kept.
std::string MultipartFields(const AnsiStringList& fields, std::string_view boundary)
{
    std::string body;
    for (const std::string& field : fields) {
        body += MultipartField(boundary, AnsiStringList::NameOf(field), AnsiStringList::ValueOf(field));
    }
    return body;
}

// Fields come first, then files, then the closing delimiter. A file that does not exist still gets
// a part, with an empty file name and empty content.
std::string BuildMultipartBody(const AnsiStringList& files, const AnsiStringList& fields, std::string_view boundary)
{
    std::string body = MultipartFields(fields, boundary);
    for (const std::string& file : files) {
        const std::string path = AnsiStringList::ValueOf(file);
        const auto content = ReadFileToSend(path);
        body += MultipartFile(boundary, AnsiStringList::NameOf(file), content ? ExtractFileName(path) : "",
                              content.value_or(std::string()));
    }
    return body + MultipartEnd(boundary);
}

// Returns nullopt only when the file does not exist; the path is widened before reading.
std::optional<std::string> ReadFileToSend(const std::string& fileName)
{
    if (!FileExists(fileName)) return std::nullopt;
    return ReadWholeFile(AnsiToWide(fileName));
}

// Every byte below 32, tab, CR and LF included, becomes a space. Length and offsets stay the same,
// and bytes from 128 up are untouched.
std::string BlankControlChars(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return result;
}

// Joins user name and password with ':' before encoding, so "a" and "b" give "Authorization: Basic
// YTpi".
std::string BasicAuthorizationHeader(std::string_view userName, std::string_view password)
{
    return "Authorization: Basic " + Base64EncodeString(std::string(userName) + ":" + std::string(password));
}

// ---- The connection

THTTPConnectionBase::THTTPConnectionBase(const std::string& url, const std::string& proxy)
{
    // Without WinInet the object keeps its default members; Open and SendRequest check the library
    // again.
    if (!FWinInet.Loaded()) return;
    TWebURL parts;
    SplitURL(url, parts);
    FUserName = parts.UserName;
    FPassword = parts.Password;
    FHost = parts.Host;
    FPort = parts.Port;
    // The query is dropped and the path is made to start and end with '/'. For example,
    // "bugs/index.php?x=1" becomes "/bugs/index.php/", and an empty path becomes "/".
    std::string base = parts.Path;
    const std::size_t query = base.find('?');
    if (query != std::string::npos) base.erase(query);
    if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
    if (base.back() != '/') base += '/';
    FBasePath = base;
    FUseHTTPS = LowerCaseText(parts.Protocol) == "https";
    // Port 0 means the URL named none: 443 for https, otherwise 80. The protocol is compared
    // ignoring case.
    if (FPort == 0) FPort = FUseHTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (const auto setting = ProxyFromText(proxy)) {
        FProxySetting = *setting;
        FUseProxy = true;
    }
}

THTTPConnectionBase::~THTTPConnectionBase() { CloseHandles(); }

void THTTPConnectionBase::Open()
{
    // Calling Open on an open connection does nothing.
    if (!FWinInet.Loaded() || IsOpen()) return;
    SetSendState(ssConnecting, 0);
    // Until both handles exist, their owners hold them, so a failure closes whatever was made.
    // GetLastError is read first, before the error text is built. When the session itself fails,
    // connect stays empty and the same error is thrown.
    InternetHandle internet =
        OpenInternetSession(FUseProxy ? std::optional<TProxyRecord>(FProxySetting) : std::nullopt);
    InternetHandle connect;
    if (internet) {
        connect.Reset(WinInet().InternetConnectA(internet.Get(), FHost.c_str(), FPort,
                                                  FUserName.empty() ? nullptr : FUserName.c_str(),
                                                  FPassword.empty() ? nullptr : FPassword.c_str(),
                                                  INTERNET_SERVICE_HTTP,
                                                  INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0));
    }
    if (!connect) {
        const DWORD code = ::GetLastError();
        throw EHTTPConnectionError(AnsiToWide(Format("Cannot create an HTTP connection with the host: %s", {FHost})),
                                   code);
    }
    // The session goes into a shared TCuttableSession that the connection and every request job
    // share; the connection handle is tied to it.
    FSession = std::make_shared<TCuttableSession>(std::move(internet));
    FConnect = TSessionHandle(FSession, connect.Release());
    SetWebTimeouts(FConnect.Get());
    SetSendState(ssConnected, 0);
}

void THTTPConnectionBase::Close()
{
    // Closing a closed connection reports no state and does nothing.
    if (!FSession && !FConnect) return;
    SetSendState(ssDisconnecting, 0);
    // When a handle fails to close, the handles have already been let go and the state stays at
    // disconnecting.
    if (const DWORD code = CloseHandles(); code != ERROR_SUCCESS) {
        throw EHTTPConnectionError(AnsiToWide(Format("Cannot close the HTTP connection with the host: %s", {FHost})),
                                   code);
    }
    SetSendState(ssDisconnected, 0);
}

DWORD THTTPConnectionBase::CloseHandles() noexcept
{
    // Closed by hand, not by their owners: a handle that will not close is a
    // failure to report. The session is taken, not only let go: work left
    // running at a deadline still shares it, and must find it closed rather
    // than close a handle under it whose value WinInet has since handed out
    // again. A session cut at a deadline closed its connection with it.
    DWORD code = ERROR_SUCCESS;
    // The connection closes before the session, and the first failure code is kept.
    if (!FConnect.Close()) code = ::GetLastError();
    const HINTERNET session = FSession ? FSession->Take() : nullptr;
    if (session != nullptr && !WinInet().InternetCloseHandle(session) && code == ERROR_SUCCESS) code = ::GetLastError();
    // Drops only this object's share; a job still running keeps its own.
    FSession.reset();
    return code;
}

void THTTPConnectionBase::SetRequest(std::string_view webPage, TRequestMethod method)
{
    // The page is joined to the base folder, so "/bugs/" and "login.php" give "/bugs/login.php".
    // Earlier fields and files are cleared, so SetRequest must come before AddField and AddFile.
    FPath = FBasePath + std::string(webPage);
    FRequestMethod = method;
    FFields.Clear();
    FFiles.Clear();
}

void THTTPConnectionBase::AddField(std::string_view name, std::string_view value)
{
    // Stored as "name=value"; adding a name twice keeps both entries.
    FFields.Add(std::string(name) + "=" + std::string(value));
}

void THTTPConnectionBase::AddFile(std::string_view name, std::string_view fileName)
{
    FFiles.Add(std::string(name) + "=" + std::string(fileName));
}

namespace {

// A request path as folder (with its final '/'), page and query (with its
// '?'); a protocol and host in front are dropped: the connection has one host.
struct RequestPath {
    std::string Folder, Page, Query;
};
RequestPath SplitRequestPath(std::string_view path)
{
    RequestPath split;
    const std::size_t question = path.find('?');
    if (question != std::string_view::npos) split.Query = std::string(path.substr(question));
    std::string_view rest = path.substr(0, question);
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t slash = rest.find('/', scheme + 3);
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    const std::size_t last = rest.rfind('/');
    split.Page = std::string(last == std::string_view::npos ? rest : rest.substr(last + 1));
    if (last != std::string_view::npos) split.Folder = std::string(rest.substr(0, last + 1));
    return split;
}

} // namespace

bool THTTPConnectionBase::SendRequest(THTTPResponse& response, bool updateStatus)
{
    // Cleared first, so a failure leaves only this call's error in the response.
    response.Clear();
    if (!FWinInet.Loaded()) {
        response.ErrorCode = FWinInet.LoadError();
        response.ErrorMessage = MissingWinInetText();
        return false;
    }
    if (!IsOpen()) {
        response.ErrorCode = ERROR_INVALID_HANDLE;
        response.ErrorMessage = "The connection is not open.";
        return false;
    }
    RequestPath target = SplitRequestPath(FPath);
    response.ReplayPage = target.Page;
    // A redirect folder starting with '/' replaces the current folder, any other folder is
    // appended to it, and no folder keeps it. After a redirect the request becomes a GET with no
    // fields or files. Only a 302 (including a 200 with a Refresh target, which SendOnce reports
    // as 302) is requested again. So the first request plus up to MaxRedirects followed 302s are
    // sent, and one more 302 fails.
    for (int redirects = 0;; ++redirects) {
        std::string next;
        if (!SendOnce(response, updateStatus, target.Folder + target.Page, target.Query, next)) return false;
        if (next.empty()) break;
        const RequestPath moved = SplitRequestPath(next);
        if (!moved.Folder.empty()) {
            target.Folder = moved.Folder.front() == '/' ? moved.Folder : target.Folder + moved.Folder;
        }
        target.Page = moved.Page;
        target.Query = moved.Query;
        FPath = target.Folder + target.Page + target.Query;
        response.ReplayPage = target.Page;
        FRequestMethod = rmGET;
        FFields.Clear();
        FFiles.Clear();
        if (response.StatusCode != 302) break;
        if (redirects + 1 > MaxRedirects) {
            response.ErrorCode = ERROR_HTTP_REDIRECT_FAILED;
            response.ErrorMessage = Format("The server redirected the request more than %d times.", {MaxRedirects});
            return false;
        }
    }
    if (updateStatus) SetSendState(ssSent, 0);
    // RawHTML keeps the bytes as received, for text areas whose line breaks matter. HTML gets
    // blanked control characters for the other look-ups. FResponse is what IsSuccessfulSend and
    // the AddField* methods read.
    response.RawHTML = response.HTML;
    response.HTML = BlankControlChars(response.HTML);
    FResponse.Assign(response);
    return true;
}

namespace {

// A failed WinInet call: its code and what WinInet or the system says of it.
bool FailWith(THTTPResponse& response, DWORD code)
{
    // Always returns false, so callers can return its result directly.
    response.ErrorCode = code;
    response.ErrorMessage = WinInetFailureText(code);
    return false;
}
bool FailWithLastError(THTTPResponse& response) { return FailWith(response, LastWinInetError()); }

// One request's work: the request handle, its body and what came back.
// Shared with the thread that runs it, which may be left to end by itself.
struct RequestJob {
    // The atomics are written by the work's thread and read by the progress display on the
    // caller's thread. Length starts at 1, so the reading share never divides by zero. Response,
    // Location and Completed are read by SendOnce only once the work has ended.
    std::shared_ptr<TCuttableSession> Session;
    TSessionHandle Request;
    std::string Body;
    bool ProxyLogin = false;
    std::atomic<std::size_t> Written{0};
    std::atomic<bool> Sent{false};
    std::atomic<std::size_t> Read{0};
    std::atomic<long long> Length{1};
    THTTPResponse Response;
    std::string Location;
    bool Completed = false;
};

// Work left running past its deadline stops at its next step: once the
// session is cut, the request's handle value may already name another
// handle, and is never used again.
bool WasCut(RequestJob& job)
{
    // Checked before each use of the request handle, so no call is made on a value that may name
    // another handle.
    if (!job.Session->IsCut()) return false;
    FailWith(job.Response, ERROR_INTERNET_OPERATION_CANCELLED);
    return true;
}

// The whole body is with the library, whose reply comes back only once its
// headers are whole: until then no byte of it counts as moving.
bool AwaitsReplyHeaders(const RequestJob& job) { return !job.Sent.load() && job.Written.load() == job.Body.size(); }

bool ReadReply(RequestJob& job, TWorkProgress& moved)
{
    if (WasCut(job)) return false;
    const HINTERNET request = job.Request.Get();
    THTTPResponse& response = job.Response;
    std::string status;
    long long statusCode = 0;
    if (!QueryInfoText(request, HTTP_QUERY_STATUS_CODE, status)) return FailWithLastError(response);
    // Only the status code is required. An unreadable or out-of-range code gives 0, and missing
    // status text or headers become empty.
    response.StatusCode = ParseNumber(status, statusCode) && statusCode <= 0x7FFFFFFF ? static_cast<int>(statusCode) : 0;
    if (!QueryInfoText(request, HTTP_QUERY_STATUS_TEXT, response.StatusText)) response.StatusText.clear();
    if (!QueryInfoText(request, HTTP_QUERY_RAW_HEADERS_CRLF, response.Header)) response.Header.clear();
    std::string lengthText;
    long long contentLength = 0;
    // A missing, unreadable or non-positive Content-Length becomes 1. The reading share is then
    // bytes read over 1, which the display caps at 100.
    if (!QueryInfoText(request, HTTP_QUERY_CONTENT_LENGTH, lengthText) || !ParseNumber(lengthText, contentLength) ||
        contentLength <= 0) {
        contentLength = 1;
    }
    job.Length.store(contentLength);

    response.HTML.clear();
    char block[RequestBlockSize];
    for (;;) {
        DWORD read = 0;
        if (WasCut(job)) return false;
        if (!WinInet().InternetReadFile(request, block, sizeof block, &read)) return FailWithLastError(response);
        if (read == 0) break;
        // Checked before appending, so the reply never exceeds MaxReplyLength; one more byte fails
        // the request. The moved count adds reply bytes to the body size.
        if (response.HTML.size() + read > MaxReplyLength) {
            response.ErrorCode = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            response.ErrorMessage =
                Format("The server's reply is longer than %d bytes.", {static_cast<std::uint32_t>(MaxReplyLength)});
            return false;
        }
        response.HTML.append(block, read);
        job.Read.store(response.HTML.size());
        moved.store(job.Body.size() + response.HTML.size());
    }
    return true;
}

void RunRequest(RequestJob& job, TWorkProgress& moved)
{
    DWORD error = 0;
    // Each block written stores the running total, both for the display and for the count passed
    // back to RunWithDeadline.
    const auto afterBlock = [&](std::size_t written) {
        job.Written.store(written);
        moved.store(written);
    };
    if (!StreamRequest(job.Request.Get(), job.Body, RequestBlockSize, job.ProxyLogin, afterBlock, error)) {
        FailWith(job.Response, error);
        return;
    }
    job.Sent.store(true);
    // Once StreamRequest returns, the count goes one past the body size, so finishing the write is
    // itself a change in the count.
    moved.store(job.Body.size() + 1);
    if (!ReadReply(job, moved)) return;
    const int code = job.Response.StatusCode;
    // Location is read only for 301, 302 and 303. Completed is set only when every step succeeded,
    // and a cut or a failure leaves it false.
    if (code == 301 || code == 302 || code == 303) {
        if (WasCut(job)) return;
        if (!QueryInfoText(job.Request.Get(), HTTP_QUERY_LOCATION, job.Location)) job.Location.clear();
    }
    job.Completed = true;
}

} // namespace

bool THTTPConnectionBase::SendOnce(THTTPResponse& response, bool updateStatus, const std::string& page,
                                   std::string query, std::string& next)
{
    std::string body, contentType;
    switch (FRequestMethod) {
    case rmGET:
        // The query is a copy, so GET fields extend only this request. Both name and value are
        // URL-encoded, '?' first and '&' after: query "?a=1" with field b=2 gives "?a=1&b=2".
        for (const std::string& field : FFields) {
            query += query.empty() ? "?" : "&";
            query += URLEncode(AnsiStringList::NameOf(field)) + "=" + URLEncode(AnsiStringList::ValueOf(field));
        }
        break;
    case rmPOST:
        contentType = "Content-Type: application/x-www-form-urlencoded";
        // Form POST bodies encode only the value; the name goes as it is.
        for (const std::string& field : FFields) {
            if (!body.empty()) body += '&';
            body += AnsiStringList::NameOf(field) + "=" + URLEncode(AnsiStringList::ValueOf(field));
        }
        break;
    case rmBinaryPOST: {
        // Each binary POST gets a fresh boundary.
        const std::string boundary = NewMultipartBoundary();
        contentType = MultipartContentType(boundary);
        body = BuildMultipartBody(FFiles, FFields, boundary);
        break;
    }
    }

    const std::string object = page + query;
    const std::string verb(VerbOf(FRequestMethod));
    TSessionHandle request(FSession, WinInet().HttpOpenRequestA(FConnect.Get(), verb.c_str(), object.c_str(), nullptr,
                                                                nullptr, nullptr,
                                                                FUseHTTPS ? HTTPSRequestFlags : HTTPRequestFlags,
                                                                reinterpret_cast<DWORD_PTR>(this)));
    if (!request) return FailWithLastError(response);
    SetWebTimeouts(request.Get());
    AddRequestHeaders(request.Get(), contentType);

    // The request and its whole reply run on a thread of their own within
    // the request's deadline (and the dialogue's): a peer that stops or
    // drips its reply is cut off there. What the work touches is its own.
    auto job = std::make_shared<RequestJob>();
    // The job holds its own share of the session and owns the request handle, so both outlive this
    // frame when the work is left running.
    job->Session = FSession;
    job->Request = std::move(request);
    job->Body = std::move(body);
    // True only when a proxy is used and it has a user name or a password.
    job->ProxyLogin = FUseProxy && (!FProxySetting.UserName.empty() || !FProxySetting.Password.empty());
    TDeadline deadline(job->Body.size(), FDeadline);
    int shown = 0;
    // With a 1000-byte body, 250 bytes written shows 25. A finished write shows 50, and 300 of 600
    // reply bytes shows 0.5*50+50 = 75. A state is sent only when the percent changes, and an
    // empty body counts as 1 byte.
    const auto show = [&] {
        if (!updateStatus) return;
        const auto showPercent = [&](int percent) {
            if (percent != shown) SetSendState(ssSending, percent);
            shown = percent;
        };
        // Up to half while writing, half once written, up to the whole while reading.
        const double size = static_cast<double>(std::max<std::size_t>(job->Body.size(), 1));
        if (!job->Sent.load()) {
            showPercent(std::min(RoundHalfEven(static_cast<double>(job->Written.load()) / size * 100), 50));
            return;
        }
        if (shown < 50) SetSendState(ssSending, 50);
        shown = std::max(shown, 50);
        const double share = static_cast<double>(job->Read.load()) / static_cast<double>(job->Length.load());
        showPercent(std::min(RoundHalfEven(share * 50 + 50), 100));
    };
    // The work captures the job by shared pointer, so it stays valid after a timeout. The second
    // function shows progress and pumps messages on this thread, and the third cuts the session.
    const bool ended = RunWithDeadline([job](TWorkProgress& moved) { RunRequest(*job, moved); }, deadline,
                                       [&] {
                                           show();
                                           PumpSendMessages();
                                       },
                                       [job] { job->Session->Cut(); });
    // The request is closed here, by its owner, while its connection is
    // open: the work's thread lets go of the job only after it has said it
    // is done, maybe once this connection is closed and its handle values
    // belong to another (a cut session closes it with the session).
    if (ended) job->Request.Close();
    if (!ended) {
        // The cut closes the session and everything under it, on a thread of
        // its own: the connection's handle is let go of now, so that no later
        // request is made on a value that may soon name another handle. The
        // session stays, for Close to take if the cut has not yet.
        FConnect.Abandon();
        // The message depends on whether the body was fully written but no reply headers came
        // back.
        response.ErrorCode = ERROR_INTERNET_TIMEOUT;
        response.ErrorMessage = AwaitsReplyHeaders(*job) ? deadline.NoReplyText() : deadline.ReasonText();
        return false;
    }
    // One last update after the work ends shows the final share.
    show();
    response.StatusCode = job->Response.StatusCode;
    response.StatusText = std::move(job->Response.StatusText);
    response.Header = std::move(job->Response.Header);
    response.HTML = std::move(job->Response.HTML);
    // Even on failure, the status, headers and any HTML that arrived are handed to the caller.
    if (job->Response.ErrorCode != 0 || !job->Completed) {
        response.ErrorCode = job->Response.ErrorCode;
        response.ErrorMessage = std::move(job->Response.ErrorMessage);
        return false;
    }

    // Only a 200 carrying a Refresh target becomes a redirect, reported as 302 so that SendRequest
    // follows it. For 301, 302 and 303 the trimmed Location is used, and an empty one ends the
    // loop.
    if (response.StatusCode == 200) {
        next = RefreshTarget(RefreshHeader(response.Header));
        if (!next.empty()) response.StatusCode = 302;
    } else if (response.StatusCode == 301 || response.StatusCode == 302 || response.StatusCode == 303) {
        next = TrimText(job->Location);
    }
    return true;
}

void THTTPConnectionBase::AddRequestHeaders(HINTERNET request, const std::string& contentType)
{
    // In order: content type, Basic credentials from the URL (also given to InternetConnectA),
    // then the proxy login when a proxy is used.
    if (!contentType.empty()) AddRequestHeader(request, contentType);
    if (!FUserName.empty() || !FPassword.empty()) {
        AddRequestHeader(request, BasicAuthorizationHeader(FUserName, FPassword));
    }
    if (FUseProxy) SetProxyLogin(request, FProxySetting.UserName, FProxySetting.Password);
}

bool THTTPConnectionBase::IsSuccessfulSend(std::string_view replyPage, std::string_view includeCode,
                                           std::string_view excludeCode) const
{
    // Every criterion given must hold, and empty ones are skipped, so three empty criteria give
    // true. The page is the last one of the redirect chain, compared ignoring case; codes are
    // searched in the blanked HTML.
    if (!replyPage.empty() && LowerCaseText(replyPage) != LowerCaseText(FResponse.ReplayPage)) return false;
    if (!includeCode.empty() && !ContainsTextIgnoreCase(FResponse.HTML, includeCode)) return false;
    if (!excludeCode.empty() && ContainsTextIgnoreCase(FResponse.HTML, excludeCode)) return false;
    return true;
}

// ---- Fields read from the last reply

void THTTPConnectionBase::AddFieldValue(std::string_view fieldName)
{
    // Adds nothing when no input of that name has a non-empty value.
    if (const auto value = FindInputValue(FResponse.HTML, fieldName)) AddField(fieldName, *value);
}

void THTTPConnectionBase::AddFieldByTextArea(std::string_view fieldName)
{
    // Reads RawHTML, so line breaks and tabs in the text survive.
    if (const auto text = FindTextAreaText(FResponse.RawHTML, fieldName)) AddField(fieldName, *text);
}

namespace {

const THTMLOption* SelectedOption(const std::vector<THTMLOption>& options)
{
    // The first selected option, or null when none is selected.
    for (const THTMLOption& option : options) {
        if (option.Selected) return &option;
    }
    return nullptr;
}

} // namespace

std::optional<std::string> THTTPConnectionBase::DefaultListValue(std::string_view listName) const
{
    // With no list, the input of the same name is used, and may be missing. A list with no
    // selected option gives an empty string, so AddFieldByDefaultList then adds the field empty,
    // while AddFieldByDefaultList2 adds nothing.
    const auto options = FindSelectOptions(FResponse.HTML, listName);
    if (!options) return FindInputValue(FResponse.HTML, listName);
    const THTMLOption* selected = SelectedOption(*options);
    return selected != nullptr ? selected->Value : std::string();
}

void THTTPConnectionBase::AddFieldByDefaultList(std::string_view listName)
{
    if (const auto value = DefaultListValue(listName)) AddField(listName, *value);
}

void THTTPConnectionBase::AddFieldByDefaultList2(std::string_view listName)
{
    const auto options = FindSelectOptions(FResponse.HTML, listName);
    if (!options) {
        AddFieldValue(listName);
        return;
    }
    if (const THTMLOption* selected = SelectedOption(*options)) AddField(listName, selected->Value);
}

void THTTPConnectionBase::AddFieldByListTitle(std::string_view listName, std::string_view fieldTitle)
{
    // With no list nothing is added. Otherwise the first option whose shown text equals the title,
    // ignoring case, gives the value, and no match adds the field empty.
    const auto options = FindSelectOptions(FResponse.HTML, listName);
    if (!options) return;
    const std::string title = LowerCaseText(fieldTitle);
    std::string value;
    for (const THTMLOption& option : *options) {
        if (LowerCaseText(option.Text) == title) {
            value = option.Value;
            break;
        }
    }
    AddField(listName, value);
}

void THTTPConnectionBase::AddCustomFields(const AnsiStringList& customFields)
{
    // The last four lines are the dialogues' own facts, read by name.
    const std::size_t count = customFields.Count() > 4 ? customFields.Count() - 4 : 0;
    // The first Count()-4 lines are used: six lines give two, and four or fewer give none. Each
    // one removes every earlier field of the same name and is then added at the end.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = AnsiStringList::NameOf(customFields[i]);
        for (int existing = FFields.IndexOfName(name); existing >= 0; existing = FFields.IndexOfName(name)) {
            FFields.Delete(static_cast<std::size_t>(existing));
        }
        FFields.Add(customFields[i]);
    }
}

bool THTTPConnectionBase::AddFieldIncrementedCount(std::string_view fieldName)
{
    // A missing input counts as an empty title, which has no count and so is added as it is.
    // False, adding nothing, only once the count has reached 9999.
    const auto title = TitleWithIncrementedCount(FindInputValue(FResponse.HTML, fieldName).value_or(std::string()));
    if (!title) return false;
    AddField(fieldName, *title);
    return true;
}

// The base class reports every state through this; here it goes straight to ShowSendState.
void THTTPConnection::SetSendState(TSendState state, int percent) { ShowSendState(state, percent); }

} // namespace kv::crashreport
