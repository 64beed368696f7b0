#pragma once
// The reporter's own client socket (Winsock 1.1) for its SMTP client and its
// DNS queries, and the SMTP reply reader on top of it. The socket never
// blocks: the name lookup, connect, every send and every wait for a reply is
// bounded by the dialogue's deadline (EDeliveryDeadlines.h). Every failure
// raises EOspreySocketError with a text that carries what the peer said: the
// session log (connect line, every command sent, every byte received) and the
// error log (what came since the last command).
#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "crashreport/delivery/EDeliveryDeadlines.h"
#include "platform/Exceptions.h"

namespace kv::crashreport {

class EOspreySocketError : public Exception {
public:
    explicit EOspreySocketError(const std::string& message);
};

// Winsock is started once per process (the unit start, or the first Open)
// and cleaned up at the unit's end; true when Winsock answered 0.
bool InitializeSockets();
bool FinalizeSockets();
// The unit's start and end, each under GuardedCall ("ESockets.Init",
// "ESockets.Done").
void InitializeSocketsUnit();
void FinalizeSocketsUnit();

// How a host name becomes an IPv4 address (true when it did): gethostbyname.
// A test puts a lookup of its own here, one that never answers as a resolver
// whose server has gone silent does, since a real one would ask the
// machine's name servers; nullptr: gethostbyname again. It runs on a worker
// thread that may outlive the socket.
using THostLookup = bool (*)(const std::string& host, in_addr& address);
void SetHostLookup(THostLookup lookup) noexcept;

using TSocketErrorEvent = std::function<void(int errorCode, const std::string& message)>;
// Bytes of the current text sent so far, and the text's length.
using TSocketSendEvent = std::function<void(std::uint64_t bytesSent, std::uint64_t totalBytes)>;

class TOspreyClientSocket {
public:
    // A reply may never be longer than this; a peer that keeps talking is cut off.
    static constexpr std::size_t MaxReplyBytes = 64 * 1024;
    static constexpr std::size_t SendChunkBytes = 1024;

    TOspreyClientSocket(std::string host, std::uint16_t port, bool tcp, std::uint32_t timeoutMs);
    virtual ~TOspreyClientSocket();
    TOspreyClientSocket(const TOspreyClientSocket&) = delete;
    TOspreyClientSocket& operator=(const TOspreyClientSocket&) = delete;

    virtual void Open();
    virtual void Close();
    bool Connected() const noexcept { return FConnected; }

    // The dialogue's deadline this socket keeps (the caller's, which must
    // outlive the socket's use); without one each Open starts one of its own.
    void SetDeadline(TDeadline* deadline) noexcept { FDeadline = deadline; }
    TDeadline& Deadline() noexcept { return FDeadline != nullptr ? *FDeadline : FOwnDeadline; }

    // The whole text, in chunks of SendChunkBytes, waiting while the peer's
    // window is full; OnSent after each chunk. At the deadline: an error
    // that says so and how much went.
    std::size_t SendText(const std::string& text);
    // What is waiting now, read until the peer has been quiet for a second
    // (or the reply is complete, for a reader that knows its end).
    std::string ReceiveText();
    // Waits up to the time-out for a reply; empty when none came.
    std::string GetFullText();
    // The same; no reply is an error ("Socket timeout.").
    std::string ReceiveFullText();

    const std::string& SessionLog() const noexcept { return FLog; }
    const std::string& ErrorLog() const noexcept { return FErrorLog; }
    bool QuietErrors = false;
    TSocketErrorEvent OnError;
    TSocketSendEvent OnSent;
    // Served every few milliseconds while the socket waits (an inline send's
    // message pump).
    std::function<void()> OnIdle;

protected:
    // A reply that is whole by the rules of the protocol needs no quiet wait.
    virtual bool ReplyComplete(const std::string&) const { return false; }
    // Builds the error text (with the logs), hands it to OnError and raises
    // EOspreySocketError (EAbort with QuietErrors). `message` is used as it
    // stands.
    [[noreturn]] void RaiseError(const std::string& message);
    // The command as the session log keeps it.
    void LogSent(const std::string& text) { FLog += text; }
    void ClearErrorLog() { FErrorLog.clear(); }

private:
    // The peer's address, looked up within the deadline.
    void ResolveHost();
    void ConnectWithinDeadline();
    // Waits at most `maxMs` (and never past the deadline) for the socket to
    // be writable (or readable); OnIdle is served.
    bool WaitReady(bool forWrite, DWORD maxMs);
    [[noreturn]] void RaiseDeadline(const std::string& what);
    std::size_t WaitingBytes();
    void ReceiveBytes(std::size_t count, std::string& text);
    bool PeerClosed();

    sockaddr_in FAddr{};
    std::string FHost;
    std::uint16_t FPort = 0;
    int FType = SOCK_STREAM;
    std::uint32_t FTimeout = 0;
    bool FConnected = false;
    SOCKET FSocket = INVALID_SOCKET;
    std::string FLog;
    std::string FErrorLog;
    TDeadline* FDeadline = nullptr;
    TDeadline FOwnDeadline;
};

class TOspreyClientSMTP : public TOspreyClientSocket {
public:
    using TOspreyClientSocket::TOspreyClientSocket;

    // Connects and reads the greeting (220).
    void Open() override;
    // Reads a reply; true when its code is one of `codes` (a multi-line
    // reply counts by its first code).
    bool GetText(std::initializer_list<std::uint16_t> codes);
    // Sends the command (CR LF added) and reads its reply; a reply whose code
    // is not one of `codes` is an error. An empty command sends nothing:
    // false. With `loggedAs` the session log keeps that line in the
    // command's place (a credential, a whole message).
    bool SendCommand(const std::string& command, std::initializer_list<std::uint16_t> codes,
                     const std::string& loggedAs = {});
    // The code of the last reply (0 when it had none).
    int LastReplyCode() const noexcept { return FLastCode; }

protected:
    bool ReplyComplete(const std::string& text) const override;

private:
    int FLastCode = 0;
};

// The leading decimal digits of a reply; -1 when it starts with none.
int SmtpReplyCode(const std::string& reply);

} // namespace kv::crashreport
