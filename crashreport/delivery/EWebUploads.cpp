#include "crashreport/delivery/EWebUploads.h"

#include <algorithm>
#include <limits>

#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/delivery/EHTTPConnection.h"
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

InternetHandle OpenUploadRequest(HINTERNET connect, const std::string& path, bool useHTTPS,
                                 const std::string& contentType, const std::string& userName,
                                 const std::string& password)
{
    const std::string object = !path.empty() && path.front() == '/' ? path : "/" + path;
    InternetHandle request(WinInet().HttpOpenRequestA(connect, "POST", object.c_str(), nullptr, nullptr, nullptr,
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

int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& userName,
                    std::string& errorText, const TUploadProgress& progress, const AnsiStringList& fields,
                    const std::vector<std::string>& fileNames, const std::vector<std::string>& files, bool useHTTPS,
                    std::uint16_t port, const std::string& password)
{
    WinInetUser winInet;
    if (!winInet.Loaded()) return UploadWithoutWinInet;
    const std::string boundary = NewMultipartBoundary();
    const std::string contentType = MultipartContentType(boundary);
    const std::string body = BuildUploadBody(fields, fileNames, files, boundary);
    Report(progress, 0, body.size(), 0);

    const std::optional<TProxyRecord> proxy = UploadProxyRecord();
    InternetHandle internet = OpenInternetSession(proxy);
    if (!internet) return LastFailure(errorText);
    const INTERNET_PORT connectPort =
        port != 0 ? port : useHTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    InternetHandle connect(
        WinInet().InternetConnectA(internet.Get(), host.c_str(), connectPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connect) return LastFailure(errorText);
    SetWebTimeouts(connect.Get());
    Report(progress, 1, body.size(), 0);

    InternetHandle request = OpenUploadRequest(connect.Get(), path, useHTTPS, contentType, userName, password);
    if (!request) return LastFailure(errorText);
    if (proxy) SetProxyLogin(request.Get(), proxy->UserName, proxy->Password);

    DWORD error = 0;
    const auto afterBlock = [&](std::size_t written) { Report(progress, 2, body.size(), written); };
    const bool proxyLogin = proxy && (!proxy->UserName.empty() || !proxy->Password.empty());
    if (!StreamRequest(request.Get(), body, UploadBlockSize, proxyLogin, afterBlock, error)) {
        return Failure(error, errorText);
    }

    const std::string status = QueryText(request.Get(), HTTP_QUERY_STATUS_CODE);
    if (status.empty() || status.size() > 9 ||
        !std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return UploadStatusNotANumber;
    }
    const int code = std::stoi(status);
    if (code == 200) return 0;
    errorText = QueryText(request.Get(), HTTP_QUERY_STATUS_TEXT);
    return code;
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

    const std::optional<TProxyRecord> proxy = UploadProxyRecord();
    InternetHandle internet = OpenInternetSession(proxy);
    if (!internet) return FTPFailure(errorText);
    InternetHandle connect(WinInet().InternetConnectA(
        internet.Get(), host.c_str(), port != 0 ? port : INTERNET_DEFAULT_FTP_PORT,
        userName.empty() ? nullptr : userName.c_str(), password.empty() ? nullptr : password.c_str(),
        INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    if (!connect) return FTPFailure(errorText);
    SetWebTimeouts(connect.Get());
    Report(progress, 1, total, 0);

    std::string remoteFolder = folder;
    if (!remoteFolder.empty() && remoteFolder.back() != '/') remoteFolder += '/';
    std::size_t sent = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto content = ReadFileToSend(files[i]);
        if (!content) continue;
        const std::string remote =
            remoteFolder + ExtractFileName(i < fileNames.size() ? fileNames[i] : ExtractFileName(files[i]));
        InternetHandle file(
            WinInet().FtpOpenFileA(connect.Get(), remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0));
        if (!file) return FTPFailure(errorText);
        for (std::size_t written = 0; written < content->size();) {
            const DWORD block = static_cast<DWORD>(std::min(UploadBlockSize, content->size() - written));
            DWORD done = 0;
            if (!WinInet().InternetWriteFile(file.Get(), content->data() + written, block, &done) || done == 0) {
                return FTPFailure(errorText);
            }
            written += done;
            sent += done;
            Report(progress, 2, total, std::min(sent, total));
        }
        // Closing the file waits for the server's word that the transfer is complete.
        if (!WinInet().InternetCloseHandle(file.Release())) return FTPFailure(errorText);
    }
    return 0;
}

} // namespace kv::crashreport
