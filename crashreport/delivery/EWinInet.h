#pragma once
// WinInet, loaded at run time: the reporter's web sending must not stop a
// program from starting where the library is missing. Each user loads it at
// its start and frees it at its end (counted, so users may overlap); the
// entry points are valid in between. Also the handle owner, the time-outs
// every handle gets and the texts of WinInet's failures.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>

#include "crashreport/delivery/EWebURL.h"
#include "platform/Handles.h"

namespace kv::crashreport {

struct TWinInetAPI {
    decltype(&::InternetOpenA) InternetOpenA;
    decltype(&::InternetConnectA) InternetConnectA;
    decltype(&::HttpOpenRequestA) HttpOpenRequestA;
    decltype(&::HttpAddRequestHeadersA) HttpAddRequestHeadersA;
    decltype(&::HttpSendRequestA) HttpSendRequestA;
    decltype(&::HttpSendRequestExA) HttpSendRequestExA;
    decltype(&::InternetWriteFile) InternetWriteFile;
    decltype(&::HttpEndRequestA) HttpEndRequestA;
    decltype(&::HttpQueryInfoA) HttpQueryInfoA;
    decltype(&::InternetCloseHandle) InternetCloseHandle;
    decltype(&::InternetQueryOptionA) InternetQueryOptionA;
    decltype(&::InternetSetOptionA) InternetSetOptionA;
    decltype(&::FtpOpenFileA) FtpOpenFileA;
    decltype(&::InternetGetLastResponseInfoA) InternetGetLastResponseInfoA;
    decltype(&::InternetOpenUrlA) InternetOpenUrlA;
    decltype(&::InternetReadFile) InternetReadFile;
    decltype(&::InternetGetConnectedState) InternetGetConnectedState;
};

// True when the library and all its entry points are there; a library that
// lacks one is freed again. Every successful load needs its UnloadWinInet.
bool LoadWinInet();
void UnloadWinInet();
// The entry points; only between a successful LoadWinInet and its unload.
const TWinInetAPI& WinInet() noexcept;
// The library LoadWinInet loads ("wininet.dll"); tests name one that does not
// exist to see every user fail cleanly. Returns the name in force before.
std::string ReplaceWinInetLibraryName(std::string name);

// One user's hold on the library, for a scope.
class WinInetUser {
public:
    WinInetUser() : loaded_(LoadWinInet()), loadError_(loaded_ ? 0 : ::GetLastError()) {}
    ~WinInetUser()
    {
        if (loaded_) UnloadWinInet();
    }
    WinInetUser(const WinInetUser&) = delete;
    WinInetUser& operator=(const WinInetUser&) = delete;

    bool Loaded() const noexcept { return loaded_; }
    // Why the load failed (a system error code).
    DWORD LoadError() const noexcept { return loadError_; }

private:
    bool loaded_;
    DWORD loadError_;
};

struct InternetHandleTraits {
    using Type = HINTERNET;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { WinInet().InternetCloseHandle(handle); }
};
// Owned while WinInet is loaded: an owner must end before its WinInetUser.
using InternetHandle = UniqueHandle<InternetHandleTraits>;

// An internet session that the thread waiting on a blocking call may close
// when the dialogue's deadline passes: closing a handle is the one way
// WinInet offers to end its blocking calls from outside (Wine's ends them
// only when the peer moves, so the waiter also stops waiting: see
// RunWithDeadline). Closed once, by whichever comes first; it keeps WinInet
// loaded until then.
class TCuttableSession {
public:
    explicit TCuttableSession(InternetHandle session) : FHandle(session.Release()) {}
    ~TCuttableSession() { Cut(); }
    TCuttableSession(const TCuttableSession&) = delete;
    TCuttableSession& operator=(const TCuttableSession&) = delete;

    // Null once cut.
    HINTERNET Get() const noexcept { return FHandle.load(); }
    bool IsCut() const noexcept { return FHandle.load() == nullptr; }
    // Closes the session and with it every connection and request under it.
    void Cut() noexcept
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (HINTERNET handle = FHandle.exchange(nullptr)) WinInet().InternetCloseHandle(handle);
    }
    // The handle for its holder to close (who reports a failure to close);
    // null when it was cut. Nothing is left to cut after.
    HINTERNET Take() noexcept
    {
        std::lock_guard<std::mutex> hold(FLock);
        return FHandle.exchange(nullptr);
    }
    // Closes a handle made under this session, unless the cut closed it
    // with the session: its value may since belong to another handle.
    bool CloseChild(HINTERNET child) noexcept
    {
        std::lock_guard<std::mutex> hold(FLock);
        return child == nullptr || FHandle.load() == nullptr || WinInet().InternetCloseHandle(child);
    }

private:
    WinInetUser FWinInet;
    std::mutex FLock;
    std::atomic<HINTERNET> FHandle;
};

// A connection, request or file under a cuttable session, closed through it.
class TSessionHandle {
public:
    TSessionHandle() = default;
    TSessionHandle(std::shared_ptr<TCuttableSession> session, HINTERNET handle)
        : FSession(std::move(session)), FHandle(handle)
    {
    }
    ~TSessionHandle() { Close(); }
    TSessionHandle(TSessionHandle&& other) noexcept
        : FSession(std::move(other.FSession)), FHandle(std::exchange(other.FHandle, nullptr))
    {
    }
    TSessionHandle& operator=(TSessionHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            FSession = std::move(other.FSession);
            FHandle = std::exchange(other.FHandle, nullptr);
        }
        return *this;
    }

    HINTERNET Get() const noexcept { return FHandle; }
    explicit operator bool() const noexcept { return FHandle != nullptr; }
    // Lets go of the handle without closing it: for a session that is cut,
    // whose cut closes it.
    void Abandon() noexcept
    {
        FHandle = nullptr;
        FSession.reset();
    }
    // False when the handle would not close.
    bool Close() noexcept
    {
        const HINTERNET handle = std::exchange(FHandle, nullptr);
        return handle == nullptr || FSession == nullptr || FSession->CloseChild(handle);
    }

private:
    std::shared_ptr<TCuttableSession> FSession;
    HINTERNET FHandle = nullptr;
};

// No wait on a peer is without bound: connecting, sending and receiving
// each give up after this long, which is longer than the delivery's stall
// bound in force. A dialogue that stops is ended by the delivery's own rule,
// which says why; WinInet's bound, were it the same, would race it and win
// with no more than a socket's error code. Its own bound only ends a call
// that the dialogue's cut left running.
DWORD WebTimeoutMs() noexcept;
// Sets the time-outs on an internet, connection or request handle (a
// handle keeps what it inherits where it refuses one).
void SetWebTimeouts(HINTERNET handle);

// A session of the reporter's web client ("OspreyLog"): through the proxy when
// one is given (local names go direct), else as the system is set up; with
// the time-outs set.
InternetHandle OpenInternetSession(const std::optional<TProxyRecord>& proxy);
// Adds one "Name: value" header to a request.
void AddRequestHeader(HINTERNET request, const std::string& header);
// The proxy's login for one request; nothing when there is none.
void SetProxyLogin(HINTERNET request, const std::string& userName, const std::string& password);
// One HttpQueryInfoA text, the buffer grown as the reply needs; false when
// the request has no such information.
bool QueryInfoText(HINTERNET request, DWORD info, std::string& text);

// Streams `body` as a request's content in blocks of `blockSize` (telling
// `afterBlock` the bytes written so far) and ends the request. A proxy that
// asks for its login (407, when `proxyLogin`), or WinInet asking for the
// request again, gets it once more whole: WinInet answers the challenge for
// such a request, never for a streamed one. A request that ends without a
// reply has failed. False with the error code in `error`; what `afterBlock`
// throws ends the request and passes on.
bool StreamRequest(HINTERNET request, const std::string& body, std::size_t blockSize, bool proxyLogin,
                   const std::function<void(std::size_t written)>& afterBlock, DWORD& error);

// The error of the WinInet call that just failed; a failure that left none
// is an internal error, never a success.
DWORD LastWinInetError();

// "Cannot find the "wininet.dll" library."
std::string MissingWinInetText();

// The server's words when the last reply on this thread was a refusal (an
// FTP server's "530 ..."), else the description of a WinInet error code;
// empty for other codes.
std::string GetWinInetErrorText(DWORD code);
// The description of the code (WinInet's table, then WinInet's or the
// system's message), never a server's words: they belong to the last FTP
// reply on this thread, whatever failed since. Empty when none knows it.
std::string WinInetFailureText(DWORD code);
// The description of a WinInet error code alone; empty for other codes.
std::string WinInetErrorDescription(DWORD code);

} // namespace kv::crashreport
