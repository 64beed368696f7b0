#pragma once
// The report files uploaded in one go: by a multipart HTTP(S) POST or by
// FTP (passive, binary). Each call opens and closes everything it uses.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StringList.h"

namespace kv::crashreport {

// kind 0: connecting (total known); 1: connected; 2: `sent` of `total` bytes sent.
using TUploadProgress = std::function<void(std::uint8_t kind, std::uint32_t total, std::uint32_t sent)>;

// The result of an upload: 0 done; -1 WinInet could not be loaded; else a
// system or WinInet error code, or for HTTP the reply's status when it is not
// 200 (0x7FFFFFFF when the status was no number).
constexpr int UploadWithoutWinInet = -1;
constexpr int UploadStatusNotANumber = 0x7FFFFFFF;

// The proxy of the uploads ("host:port"; no host: none) and its login.
void SetUploadProxy(std::string_view proxyURL, std::uint16_t proxyPort);
void SetUploadProxyLogin(std::string_view userName, std::string_view password);

// The multipart body of an upload: every field line, then each file that can
// be read as "el_upload_file_<i>" under fileNames[i] (a missing file keeps
// its index), then the end line.
std::string BuildUploadBody(const AnsiStringList& fields, const std::vector<std::string>& fileNames,
                            const std::vector<std::string>& files, std::string_view boundary);

int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& userName,
                    std::string& errorText, const TUploadProgress& progress, const AnsiStringList& fields,
                    const std::vector<std::string>& fileNames, const std::vector<std::string>& files, bool useHTTPS,
                    std::uint16_t port, const std::string& password);

// Each file that exists goes into `folder` under the bare name of fileNames[i].
int FTPUploadFiles(const std::string& host, const std::string& folder, const std::string& userName,
                   std::string& errorText, const TUploadProgress& progress, const std::vector<std::string>& fileNames,
                   const std::vector<std::string>& files, std::uint16_t port, const std::string& password);

} // namespace kv::crashreport
