#pragma once
// A form-filling HTTP(S) connection to one host, through WinInet, that the
// bug-tracker dialogues drive page by page: each request posts the fields
// prepared from the last reply (read by the field helpers) and keeps its
// reply for the next step. Certificates are always checked.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "crashreport/delivery/ESendTypes.h"
#include "crashreport/delivery/EWebURL.h"
#include "crashreport/delivery/EWinInet.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace kv::crashreport {

enum TRequestMethod : std::uint8_t {
    rmGET,
    rmPOST,      // a form, url-encoded
    rmBinaryPOST // multipart/form-data, with files
};

struct THTTPResponse {
    int StatusCode = 0;
    std::string StatusText;
    std::string Header;
    // The reply's body; control characters are blanks, so markers and values
    // read from it never hold a line break.
    std::string HTML;
    // The reply's body as it came: a text area's text keeps its lines.
    std::string RawHTML;
    // The page that answered: the file part of the path last requested.
    std::string ReplayPage;
    // A system or WinInet error code and its text.
    DWORD ErrorCode = 0;
    std::string ErrorMessage;

    void Assign(const THTTPResponse& source) { *this = source; }
    void Clear() { *this = THTTPResponse{}; }
};

// The connection could not be opened or closed.
class EHTTPConnectionError : public Exception {
public:
    EHTTPConnectionError(std::wstring message, DWORD code) : Exception(std::move(message)), code_(code) {}
    // The system or WinInet error that stopped it.
    DWORD Code() const noexcept { return code_; }

private:
    DWORD code_;
};

// The content type of a multipart body with this boundary.
std::string MultipartContentType(std::string_view boundary);
// "-" x 27 and three random groups of four hexadecimal digits.
std::string NewMultipartBoundary();
// One form field of a multipart body.
std::string MultipartField(std::string_view boundary, std::string_view name, std::string_view value);
// One file of a multipart body, under the given file name (empty for a file
// that is missing, whose content is then empty).
std::string MultipartFile(std::string_view boundary, std::string_view name, std::string_view fileName,
                          std::string_view content);
std::string MultipartEnd(std::string_view boundary);
// Every "name=value" line as a form field.
std::string MultipartFields(const AnsiStringList& fields, std::string_view boundary);
// Every field ("name=value"), then every file ("name=path"; a missing file
// goes with an empty name and no content), then the end line.
std::string BuildMultipartBody(const AnsiStringList& files, const AnsiStringList& fields, std::string_view boundary);

// A file's bytes to send; none when it is missing or cannot be read.
std::optional<std::string> ReadFileToSend(const std::string& fileName);

// Every byte below 32 becomes a blank (CR and LF too).
std::string BlankControlChars(std::string_view text);

// "Authorization: Basic ..." for a user name and password.
std::string BasicAuthorizationHeader(std::string_view userName, std::string_view password);

class THTTPConnectionBase;
// Makes and opens a connection of one class: the class the tracker dialogues
// use (a progress-showing one in the send procedure).
using THTTPConnectionClass = std::unique_ptr<THTTPConnectionBase> (*)(const std::string& url,
                                                                      const std::string& proxy);

class THTTPConnectionBase {
public:
    // Makes a connection of class T and opens it; throws EHTTPConnectionError
    // when it cannot be opened. Without WinInet the connection is made, left
    // closed, and every request fails with the missing library's text.
    template <class T>
    static std::unique_ptr<THTTPConnectionBase> Create(const std::string& url, const std::string& proxy)
    {
        std::unique_ptr<THTTPConnectionBase> connection(new T(url, proxy));
        connection->Open();
        return connection;
    }

    // Made closed: Open (or Create) opens it.
    THTTPConnectionBase(const std::string& url, const std::string& proxy);
    virtual ~THTTPConnectionBase();
    THTTPConnectionBase(const THTTPConnectionBase&) = delete;
    THTTPConnectionBase& operator=(const THTTPConnectionBase&) = delete;

    // Opens the connection, reporting it; throws EHTTPConnectionError when it
    // cannot. Nothing without WinInet.
    void Open();
    // Closes the connection, reporting it; throws EHTTPConnectionError when
    // a handle will not close. Nothing when it is not open.
    void Close();

    // The next request: the page (with a query, if any) below the URL's path.
    void SetRequest(std::string_view webPage, TRequestMethod method);
    void AddField(std::string_view name, std::string_view value);
    void AddFile(std::string_view name, std::string_view fileName);
    // Sends the request, following the redirects a form answers with; the
    // reply goes to `response` and stays as the last reply. False when the
    // request failed (the error in the response).
    bool SendRequest(THTTPResponse& response, bool updateStatus);
    // The last reply came from `replyPage` (any, when empty), holds
    // `includeCode` and lacks `excludeCode` (ignoring case; empty: no test).
    bool IsSuccessfulSend(std::string_view replyPage, std::string_view includeCode,
                          std::string_view excludeCode) const;

    // ---- Fields read from the last reply
    // The value of the <input> named so.
    void AddFieldValue(std::string_view fieldName);
    // The text of the <textarea> named so.
    void AddFieldByTextArea(std::string_view fieldName);
    // The selected value of the <select> named so, added even when none is
    // selected; the <input> of that name when there is no such list.
    void AddFieldByDefaultList(std::string_view listName);
    // What AddFieldByDefaultList adds; none when it adds nothing.
    std::optional<std::string> DefaultListValue(std::string_view listName) const;
    // As AddFieldByDefaultList, but a list without a selected value adds nothing.
    void AddFieldByDefaultList2(std::string_view listName);
    // The value of the list's option that shows `fieldTitle` (ignoring case;
    // empty when none does); nothing when there is no such list.
    void AddFieldByListTitle(std::string_view listName, std::string_view fieldTitle);
    // Every line but the last four, each replacing a field of its name.
    void AddCustomFields(const AnsiStringList& customFields);
    // The <input>'s text with its count raised; false (nothing added) once
    // the count has reached 9999.
    bool AddFieldIncrementedCount(std::string_view fieldName);

    const THTTPResponse& LastResponse() const noexcept { return FResponse; }
    const AnsiStringList& Fields() const noexcept { return FFields; }
    const AnsiStringList& Files() const noexcept { return FFiles; }
    const std::string& Host() const noexcept { return FHost; }
    std::uint16_t Port() const noexcept { return FPort; }
    bool UseHTTPS() const noexcept { return FUseHTTPS; }
    const std::string& BasePath() const noexcept { return FBasePath; }
    const std::string& Path() const noexcept { return FPath; }
    TRequestMethod RequestMethod() const noexcept { return FRequestMethod; }
    bool UseProxy() const noexcept { return FUseProxy; }
    const TProxyRecord& ProxySetting() const noexcept { return FProxySetting; }
    bool IsOpen() const noexcept { return static_cast<bool>(FConnect); }

    // The dialogue's deadline, which every request keeps beside its own (the
    // caller's; it must outlive the requests). None: each request has its own.
    void SetDeadline(TDeadline* deadline) noexcept { FDeadline = deadline; }

    // Progress of the dialogue and of a request (percent within sending);
    // this class shows none.
    virtual void SetSendState(TSendState state, int percent) {}

private:
    // One request of the page (with its folder) and query, and its reply;
    // `next` is where a redirect points (empty: none).
    bool SendOnce(THTTPResponse& response, bool updateStatus, const std::string& page, std::string query,
                  std::string& next);
    void AddRequestHeaders(HINTERNET request, const std::string& contentType);
    // Closes the connection's handles; the first failure's code, or ERROR_SUCCESS.
    DWORD CloseHandles() noexcept;

    WinInetUser FWinInet;
    // Shared with a request's work, which may outlive its wait.
    std::shared_ptr<TCuttableSession> FSession;
    TSessionHandle FConnect;
    TDeadline* FDeadline = nullptr;
    std::string FBasePath = "/";
    THTTPResponse FResponse;
    std::string FHost;
    std::uint16_t FPort = 0;
    std::string FPath;
    bool FUseHTTPS = false;
    std::string FUserName;
    std::string FPassword;
    TRequestMethod FRequestMethod = rmGET;
    AnsiStringList FFiles;
    AnsiStringList FFields;
    bool FUseProxy = false;
    TProxyRecord FProxySetting;
};

// The connection of the send procedure: its states drive the send-progress window.
class THTTPConnection : public THTTPConnectionBase {
public:
    using THTTPConnectionBase::THTTPConnectionBase;

    void SetSendState(TSendState state, int percent) override;
};

// Reload, no cache write, keep the connection, redirects handled here, no
// user interface. The certificate's authority, date and name are always
// checked: the requests carry passwords.
constexpr DWORD HTTPRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                   INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                   INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                                   INTERNET_FLAG_NO_UI;
static_assert(HTTPRequestFlags == 0x8460C200);

// The most redirects one request follows.
constexpr int MaxRedirects = 10;
// The longest reply a request reads; a longer one fails the request.
constexpr std::size_t MaxReplyLength = 8 * 1024 * 1024;

} // namespace kv::crashreport
