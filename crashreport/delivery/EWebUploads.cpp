#include "crashreport/delivery/EWebUploads.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "crashreport/delivery/EHTTPConnection.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/EWebURL.h"
#include "crashreport/delivery/EWinInet.h"
#include "platform/Immortal.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

struct UploadProxy {
    std::string Text;
    std::string UserName;
    std::string Password;
};

UploadProxy& TheUploadProxy()
{
    static Immortal<UploadProxy> proxy;
    return *proxy;
}

constexpr std::size_t UploadBlockSize = 1024;
// The connection's request flags, and no cookies: an upload is one request.
constexpr DWORD UploadRequestFlags = HTTPRequestFlags | INTERNET_FLAG_NO_COOKIES;
constexpr DWORD UploadHTTPSRequestFlags = UploadRequestFlags | INTERNET_FLAG_SECURE;

std::uint32_t Clamp32(std::size_t value)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

void Report(const TUploadProgress& progress, std::uint8_t kind, std::size_t total, std::size_t sent)
{
    if (progress) progress(kind, Clamp32(total), Clamp32(sent));
}

// The upload proxy when one is set ("host:port"; a port alone is none).
std::optional<TProxyRecord> UploadProxyRecord()
{
    const UploadProxy& upload = TheUploadProxy();
    auto proxy = ProxyFromText(upload.Text);
    if (proxy && (!upload.UserName.empty() || !upload.Password.empty())) {
        proxy->UserName = upload.UserName;
        proxy->Password = upload.Password;
    }
    return proxy;
}

// The upload's result for a failed call, its text filled when still empty.
int Failure(DWORD code, std::string& errorText)
{
    if (errorText.empty()) errorText = WinInetFailureText(code);
    return static_cast<int>(code);
}

// An FTP server's words explain its failures best ("530 Login incorrect.").
int FTPFailure(std::string& errorText)
{
    const DWORD code = LastWinInetError();
    if (errorText.empty()) errorText = GetWinInetErrorText(code);
    return Failure(code, errorText);
}
int LastFailure(std::string& errorText) { return Failure(LastWinInetError(), errorText); }

TSessionHandle OpenUploadRequest(const std::shared_ptr<TCuttableSession>& session, HINTERNET connect,
                                 const std::string& path, bool useHTTPS, const std::string& contentType,
                                 const std::string& userName, const std::string& password)
{
    const std::string object = !path.empty() && path.front() == '/' ? path : "/" + path;
    TSessionHandle request(session, WinInet().HttpOpenRequestA(connect, "POST", object.c_str(), nullptr, nullptr,
                                                               nullptr,
                                                               useHTTPS ? UploadHTTPSRequestFlags : UploadRequestFlags, 0));
    if (!request) return request;
    SetWebTimeouts(request.Get());
    AddRequestHeader(request.Get(), contentType);
    if (!userName.empty() || !password.empty()) {
        AddRequestHeader(request.Get(), BasicAuthorizationHeader(userName, password));
    }
    return request;
}

std::string QueryText(HINTERNET request, DWORD info)
{
    std::string text;
    return QueryInfoText(request, info, text) ? text : std::string();
}

} // namespace

void SetUploadProxy(std::string_view proxyURL, std::uint16_t proxyPort)
{
    TheUploadProxy().Text = std::string(proxyURL) + ":" + std::to_string(proxyPort);
}

void SetUploadProxyLogin(std::string_view userName, std::string_view password)
{
    TheUploadProxy().UserName = std::string(userName);
    TheUploadProxy().Password = std::string(password);
}

std::string BuildUploadBody(const AnsiStringList& fields, const std::vector<std::string>& fileNames,
                            const std::vector<std::string>& files, std::string_view boundary)
{
    std::string body = MultipartFields(fields, boundary);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto content = ReadFileToSend(files[i]);
        if (!content) continue;
        const std::string name = i < fileNames.size() ? fileNames[i] : ExtractFileName(files[i]);
        body += MultipartFile(boundary, "el_upload_file_" + std::to_string(i), name, *content);
    }
    return body + MultipartEnd(boundary);
}

namespace {

// What an upload's work owns: it may be left to end by itself, so it
// touches nothing of its caller's.
struct UploadJob {
    std::shared_ptr<TCuttableSession> Session;
    std::string Host, Path, UserName, Password;
    std::uint16_t Port = 0;
    std::optional<TProxyRecord> Proxy;
    int Result = 0;
    std::string ErrorText;
    // The whole body is with the library, whose reply comes back only once
    // its headers are whole: until then no byte of it counts as moving.
    std::atomic<bool> AwaitsReplyHeaders{false};

    void Fail(DWORD code) { Result = Failure(code, ErrorText); }
    void Connected() { Post(1, 0); }
    void Sending(std::size_t sent, TWorkProgress& moved)
    {
        Post(2, sent);
        moved.store(sent);
    }
    // What happened since the last call, in order: every block is shown,
    // as when the upload ran on the caller's thread.
    std::vector<std::pair<std::uint8_t, std::size_t>> TakeEvents()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return std::exchange(Events, {});
    }

private:
    void Post(std::uint8_t kind, std::size_t sent)
    {
        std::lock_guard<std::mutex> hold(Lock);
        Events.emplace_back(kind, sent);
    }

    std::mutex Lock;
    // kind 1 (connected) or 2 (sending) and the bytes sent.
    std::vector<std::pair<std::uint8_t, std::size_t>> Events;
};

std::shared_ptr<UploadJob> NewUploadJob(const std::string& host, const std::string& path, const std::string& userName,
                                        const std::string& password, std::uint16_t port)
{
    auto job = std::make_shared<UploadJob>();
    job->Proxy = UploadProxyRecord();
    job->Host = host;
    job->Path = path;
    job->UserName = userName;
    job->Password = password;
    job->Port = port;
    return job;
}

// Runs the upload's work within its deadline, showing its progress and
// serving an inline send's window meanwhile. At the deadline the session is
// closed and the upload fails with a time-out whose text says which bound
// passed.
int RunUpload(const std::shared_ptr<UploadJob>& job, std::size_t total, TDeadline& deadline,
              const TUploadProgress& progress, std::string& errorText, std::function<void(TWorkProgress&)> work)
{
    const auto show = [&] {
        for (const auto& [kind, sent] : job->TakeEvents()) Report(progress, kind, total, std::min(sent, total));
    };
    const bool ended = RunWithDeadline(
        std::move(work), deadline,
        [&] {
            show();
            PumpSendMessages();
        },
        [job] { job->Session->Cut(); });
    if (!ended) {
        errorText = job->AwaitsReplyHeaders.load() ? deadline.NoReplyText() : deadline.ReasonText();
        return ERROR_INTERNET_TIMEOUT;
    }
    show();
    errorText = job->ErrorText;
    return job->Result;
}

void UploadOverHTTP(UploadJob& job, const std::string& body, const std::string& contentType, bool useHTTPS,
                    TWorkProgress& moved)
{
    const INTERNET_PORT connectPort =
        job.Port != 0 ? job.Port : useHTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    TSessionHandle connect(job.Session, WinInet().InternetConnectA(job.Session->Get(), job.Host.c_str(), connectPort,
                                                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connect) return job.Fail(LastWinInetError());
    SetWebTimeouts(connect.Get());
    job.Connected();

    TSessionHandle request =
        OpenUploadRequest(job.Session, connect.Get(), job.Path, useHTTPS, contentType, job.UserName, job.Password);
    if (!request) return job.Fail(LastWinInetError());
    if (job.Proxy) SetProxyLogin(request.Get(), job.Proxy->UserName, job.Proxy->Password);

    DWORD error = 0;
    const auto afterBlock = [&](std::size_t written) {
        job.Sending(written, moved);
        if (written == body.size()) job.AwaitsReplyHeaders.store(true);
    };
    const bool proxyLogin = job.Proxy && (!job.Proxy->UserName.empty() || !job.Proxy->Password.empty());
    const bool streamed = StreamRequest(request.Get(), body, UploadBlockSize, proxyLogin, afterBlock, error);
    job.AwaitsReplyHeaders.store(false);
    if (!streamed) return job.Fail(error);

    const std::string status = QueryText(request.Get(), HTTP_QUERY_STATUS_CODE);
    if (status.empty() || status.size() > 9 ||
        !std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        job.Result = UploadStatusNotANumber;
        return;
    }
    const int code = std::stoi(status);
    if (code == 200) return;
    job.ErrorText = QueryText(request.Get(), HTTP_QUERY_STATUS_TEXT);
    job.Result = code;
}

// An FTP server's words explain its failures best ("530 Login incorrect.").
void FailFTP(UploadJob& job)
{
    const DWORD code = LastWinInetError();
    if (job.ErrorText.empty()) job.ErrorText = GetWinInetErrorText(code);
    job.Fail(code);
}

struct FTPFile {
    std::string Remote;
    std::string Content;
};

void UploadOverFTP(UploadJob& job, const std::vector<FTPFile>& files, TWorkProgress& moved)
{
    TSessionHandle connect(job.Session, WinInet().InternetConnectA(
        job.Session->Get(), job.Host.c_str(), job.Port != 0 ? job.Port : INTERNET_DEFAULT_FTP_PORT,
        job.UserName.empty() ? nullptr : job.UserName.c_str(), job.Password.empty() ? nullptr : job.Password.c_str(),
        INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    if (!connect) return FailFTP(job);
    SetWebTimeouts(connect.Get());
    job.Connected();

    std::size_t sent = 0;
    for (const FTPFile& one : files) {
        TSessionHandle file(job.Session, WinInet().FtpOpenFileA(connect.Get(), one.Remote.c_str(), GENERIC_WRITE,
                                                                FTP_TRANSFER_TYPE_BINARY, 0));
        if (!file) return FailFTP(job);
        for (std::size_t written = 0; written < one.Content.size();) {
            const DWORD block = static_cast<DWORD>(std::min(UploadBlockSize, one.Content.size() - written));
            DWORD done = 0;
            if (!WinInet().InternetWriteFile(file.Get(), one.Content.data() + written, block, &done) || done == 0) {
                return FailFTP(job);
            }
            written += done;
            sent += done;
            job.Sending(sent, moved);
        }
        // Closing the file waits for the server's word that the transfer is complete.
        if (!file.Close()) return FailFTP(job);
    }
}

} // namespace

int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& userName,
                    std::string& errorText, const TUploadProgress& progress, const AnsiStringList& fields,
                    const std::vector<std::string>& fileNames, const std::vector<std::string>& files, bool useHTTPS,
                    std::uint16_t port, const std::string& password)
{
    WinInetUser winInet;
    if (!winInet.Loaded()) return UploadWithoutWinInet;
    const std::string boundary = NewMultipartBoundary();
    auto body = std::make_shared<const std::string>(BuildUploadBody(fields, fileNames, files, boundary));
    const std::string contentType = MultipartContentType(boundary);
    Report(progress, 0, body->size(), 0);

    const std::shared_ptr<UploadJob> job = NewUploadJob(host, path, userName, password, port);
    InternetHandle internet = OpenInternetSession(job->Proxy);
    if (!internet) return LastFailure(errorText);
    job->Session = std::make_shared<TCuttableSession>(std::move(internet));

    // One request with its whole reply.
    TDeadline deadline(body->size());
    return RunUpload(job, body->size(), deadline, progress, errorText,
                     [job, body, contentType, useHTTPS](TWorkProgress& moved) {
                         UploadOverHTTP(*job, *body, contentType, useHTTPS, moved);
                     });
}

int FTPUploadFiles(const std::string& host, const std::string& folder, const std::string& userName,
                   std::string& errorText, const TUploadProgress& progress, const std::vector<std::string>& fileNames,
                   const std::vector<std::string>& files, std::uint16_t port, const std::string& password)
{
    if (files.empty()) return 0;
    WinInetUser winInet;
    if (!winInet.Loaded()) return UploadWithoutWinInet;

    std::size_t total = 0;
    for (const std::string& file : files) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (FileExists(file) && ::GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) {
            total += static_cast<std::size_t>(data.nFileSizeLow);
        }
    }
    Report(progress, 0, total, 0);

    const std::shared_ptr<UploadJob> job = NewUploadJob(host, folder, userName, password, port);
    InternetHandle internet = OpenInternetSession(job->Proxy);
    if (!internet) return FTPFailure(errorText);
    job->Session = std::make_shared<TCuttableSession>(std::move(internet));

    std::string remoteFolder = folder;
    if (!remoteFolder.empty() && remoteFolder.back() != '/') remoteFolder += '/';
    auto upload = std::make_shared<std::vector<FTPFile>>();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto content = ReadFileToSend(files[i]);
        if (!content) continue;
        bytes += content->size();
        upload->push_back({remoteFolder + ExtractFileName(i < fileNames.size() ? fileNames[i] : ExtractFileName(files[i])),
                           std::move(*content)});
    }

    // One upload, every file of it.
    TDeadline deadline(bytes);
    return RunUpload(job, total, deadline, progress, errorText,
                     [job, upload](TWorkProgress& moved) { UploadOverFTP(*job, *upload, moved); });
}

} // namespace kv::crashreport
