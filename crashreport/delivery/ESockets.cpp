/*
 * Implements a non-blocking IPv4 client socket in which the name lookup, the connect, every send
 * and every wait for a reply are bounded by one deadline, and an SMTP layer on top that reads
 * coded replies. Open resolves the host, connects, and starts the session log with a connect line.
 * SendText, ReceiveText, GetFullText and ReceiveFullText then move the data, and each transfer of
 * at least one byte calls Deadline().Progress(). Received bytes go into both the session log and
 * the error log, and RaiseError puts them into the exception text. TOspreyClientSMTP::Open reads
 * the 220 greeting, and SendCommand sends one line, logs it, clears the error log and checks the
 * reply code.
 */
#include "crashreport/delivery/ESockets.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "crashreport/core/EErrors.h"
#include "crashreport/core/ESystem.h"
#include "platform/Format.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// Winsock 1.1, the version requested from WSAStartup.
constexpr WORD WinsockVersion = 0x0101;
// How long ReceiveText waits for more bytes after a read before it treats the reply as ended,
// unless ReplyComplete ends it sooner.
constexpr DWORD QuietPeriodMs = 1000;
// The exception text is cut to this many characters and "..." is added; OnError still gets the
// whole text.
constexpr std::size_t MaxErrorText = 1024;
constexpr std::string_view CRLF = "\r\n";

// Set only when WSAStartup returned 0, so a failed start is tried again by the next
// InitializeSockets.
std::atomic<bool> g_socketsStarted{false};
// nullptr selects SystemHostLookup; it is read once per lookup, when the worker is started.
std::atomic<THostLookup> g_hostLookup{nullptr};

// Accepts only an AF_INET answer and copies the 4 bytes of its first address.
bool SystemHostLookup(const std::string& name, in_addr& address)
{
    const hostent* host = ::gethostbyname(name.c_str());
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr)
        return false;
    std::copy_n(host->h_addr_list[0], 4, reinterpret_cast<char*>(&address));
    return true;
}

// Unsigned subtraction stays right across the GetTickCount wrap: since=0xFFFFFF00, now=0x100 gives
// 0x200, which is 512 ms.
DWORD Elapsed(DWORD since) { return ::GetTickCount() - since; }

std::string SystemMessage(int code)
{
    const std::string text = SystemErrorText(static_cast<DWORD>(code));
    // Falls back to "Socket error N" when the system has no text for the code.
    return text.empty() ? Format("Socket error %d", {code}) : text;
}

} // namespace

EOspreySocketError::EOspreySocketError(const std::string& message) : Exception(AnsiToWide(message)) {}

bool InitializeSockets()
{
    // After one successful start every later call returns true without calling WSAStartup again.
    if (g_socketsStarted.load()) return true;
    WSADATA data{};
    const bool started = ::WSAStartup(WinsockVersion, &data) == 0;
    g_socketsStarted.store(started);
    return started;
}

bool FinalizeSockets()
{
    // The exchange makes WSACleanup run once per successful start; if sockets were never started
    // or were already finalized, the result is false and nothing is called.
    if (!g_socketsStarted.exchange(false)) return false;
    return ::WSACleanup() == 0;
}

void SetHostLookup(THostLookup lookup) noexcept { g_hostLookup.store(lookup); }

void InitializeSocketsUnit() { GuardedCall([] { InitializeSockets(); }, "ESockets.Init"); }
void FinalizeSocketsUnit() { GuardedCall([] { FinalizeSockets(); }, "ESockets.Done"); }

// ---- TOspreyClientSocket

TOspreyClientSocket::TOspreyClientSocket(std::string host, std::uint16_t port, bool tcp, std::uint32_t timeoutMs)
    : FHost(std::move(host)), FPort(port), FType(tcp ? SOCK_STREAM : SOCK_DGRAM), FTimeout(timeoutMs)
{
    // The address has a family even before the first Open.
    FAddr.sin_family = AF_INET;
}

TOspreyClientSocket::~TOspreyClientSocket()
{
    // A socket that was never opened skips Close; otherwise any error Close raises is swallowed,
    // because a destructor must not throw.
    if (!FConnected && FSocket == INVALID_SOCKET) return;
    try {
        Close();
    } catch (...) {
        // Going away: nobody is left to hear that the close failed.
    }
}

void TOspreyClientSocket::RaiseError(const std::string& message)
{
    std::string text;
    // Finds whether the message already contains the session log, so the log is not repeated in
    // the text.
    const std::size_t logAt = FLog.empty() ? std::string::npos : message.find(FLog);
    if (logAt == std::string::npos) {
        // The message does not contain the log, so both logs are appended after it.
        text = message + "\r\n\r\nError log:\r\n" + FErrorLog + "\r\n\r\nSocket log:\r\n" + FLog;
    } else if (logAt == 0) {
        // The message is the session log itself, as when SendCommand passes SessionLog(); the
        // error log goes first and the message serves as the socket log.
        text = "Error log:\r\n" + FErrorLog + "\r\n\r\nSocket log:\r\n" + message;
    } else {
        // The log appears inside the message, so only the error log is added.
        text = message + "\r\n\r\nError log:\r\n" + FErrorLog;
    }
    // OnError always gets code -1 and the text before it is cut.
    if (OnError) OnError(-1, text);
    if (text.size() > MaxErrorText) {
        // A text of 1500 characters becomes 1024 characters plus "...", 1027 in all.
        text.resize(MaxErrorText);
        text += "...";
    }
    // With QuietErrors the failure becomes EAbort, and no EOspreySocketError carries the text.
    if (QuietErrors) throw EAbort();
    throw EOspreySocketError(text);
}

void TOspreyClientSocket::Open()
{
    // A second Open on a connected socket does nothing.
    if (FConnected) return;
    InitializeSockets();
    // With no shared deadline each Open gets a fresh deadline of its own.
    if (FDeadline == nullptr) FOwnDeadline = TDeadline();
    FSocket = ::socket(AF_INET, FType, 0);
    if (FSocket == INVALID_SOCKET)
        RaiseError(Format("Invalid socket: \"%s\".", {SystemMessage(::WSAGetLastError())}));

    FAddr = sockaddr_in{};
    FAddr.sin_family = AF_INET;
    FAddr.sin_port = ::htons(FPort);
    // On failure ResolveHost closes the socket and raises, so the steps below never see an
    // unresolved address.
    ResolveHost();

    ::WSAAsyncSelect(FSocket, nullptr, 0, 0);
    // In non-blocking mode connect returns WSAEWOULDBLOCK at once, and the wait for it can be cut
    // into slices and bounded.
    u_long nonBlocking = 1;
    ::ioctlsocket(FSocket, FIONBIO, &nonBlocking);
    ConnectWithinDeadline();
    // ConnectWithinDeadline raises on every failure, so the socket is valid whenever this line is
    // reached.
    FConnected = FSocket != INVALID_SOCKET;
    // sin_addr is in network byte order, so bytes[0] is the first octet, as in 192.0.2.1.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&FAddr.sin_addr);
    FLog = Format("Connected to %d.%d.%d.%d port %d", {bytes[0], bytes[1], bytes[2], bytes[3], FPort}) + "\r\n";
    // The error log starts empty for the session.
    FErrorLog.clear();
}

void TOspreyClientSocket::ResolveHost()
{
    const unsigned long numeric = ::inet_addr(FHost.c_str());
    if (numeric != INADDR_NONE || FHost == "255.255.255.255") {
        FAddr.sin_addr.s_addr = numeric;
        return;
    }
    // gethostbyname has no bound of its own: it runs on a thread of its own,
    // left to end by itself when the deadline passes first.
    struct Lookup {
        std::string Host;
        std::atomic<bool> Found{false};
        in_addr Address{};
    };
    // The shared_ptr keeps the result alive for a worker that is still running after this method
    // has raised and returned.
    auto lookup = std::make_shared<Lookup>();
    lookup->Host = FHost;
    const THostLookup chosen = g_hostLookup.load();
    const THostLookup lookUp = chosen != nullptr ? chosen : SystemHostLookup;
    // ended is false when the deadline passed before the lookup returned; an answer that comes
    // later is ignored.
    const bool ended = RunWithDeadline(
        [lookup, lookUp](TWorkProgress&) {
            in_addr address{};
            if (!lookUp(lookup->Host, address)) return;
            lookup->Address = address;
            // Found is set after Address is written, so a true flag means the address is complete.
            lookup->Found.store(true);
        },
        Deadline(), OnIdle, nullptr);
    if (ended && lookup->Found.load()) {
        FAddr.sin_addr = lookup->Address;
        return;
    }
    // Connecting to 0.0.0.0 instead would only fail later with a less
    // helpful message, or reach a local server by accident.
    const std::string error = ended ? Format("Cannot resolve host \"%s\".", {FHost})
                                    : Format("Cannot resolve host \"%s\". %s", {FHost, Deadline().ReasonText()});
    ::closesocket(FSocket);
    // Marks the socket as gone, so Close and the destructor do not close it a second time.
    FSocket = INVALID_SOCKET;
    RaiseError(error);
}

void TOspreyClientSocket::ConnectWithinDeadline()
{
    std::string error;
    // There are three outcomes: the connect succeeds at once, fails at once, or reports
    // WSAEWOULDBLOCK and is then awaited.
    if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&FAddr), sizeof FAddr) == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            error = Format("Connection error: \"%s\"", {SystemMessage(code)});
        } else {
            // Each pass waits at most one 20 ms slice; the loop ends when the socket is writable
            // or failed, or when the deadline passes.
            while (!WaitReady(true, Deadline().Remaining())) {
                if (Deadline().Passed()) {
                    error = "Connection error: \"" + Deadline().ReasonText() + "\"";
                    break;
                }
            }
            if (error.empty()) {
                int result = 0;
                int length = sizeof result;
                ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length);
                if (result != 0) error = Format("Connection error: \"%s\"", {SystemMessage(result)});
            }
        }
    }
    if (error.empty()) {
        // A finished connect counts as activity on the deadline.
        Deadline().Progress();
        return;
    }
    ::closesocket(FSocket);
    // The socket is closed and invalidated before raising, so the failed connect leaves no open
    // handle behind.
    FSocket = INVALID_SOCKET;
    RaiseError(error);
}

bool TOspreyClientSocket::WaitReady(bool forWrite, DWORD maxMs)
{
    // Short slices: the inline send's window is served between them.
    constexpr DWORD SliceMs = 20;
    // Waits the smallest of the three: maxMs 1000 with 300 ms remaining waits 20 ms, and with 5 ms
    // remaining it waits 5 ms.
    const DWORD waitMs = std::min({maxMs, Deadline().Remaining(), SliceMs});
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(FSocket, &ready);
    FD_SET(FSocket, &failed);
    // 20 ms becomes {0 s, 20000 µs}.
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000 * 1000)};
    // Winsock ignores select's first argument; the failed set catches a connect that was refused.
    const int result = forWrite ? ::select(0, nullptr, &ready, &failed, &wait) : ::select(0, &ready, nullptr, &failed, &wait);
    if (OnIdle) OnIdle();
    // A failed connect shows as an exception; the caller reads why.
    return result > 0;
}

void TOspreyClientSocket::RaiseDeadline(const std::string& what) { RaiseError(what + " " + Deadline().ReasonText()); }

void TOspreyClientSocket::Close()
{
    // State is reset before closesocket, so the socket is marked closed and the logs are cleared
    // even when the close fails and raises.
    const SOCKET socket = FSocket;
    FSocket = INVALID_SOCKET;
    FConnected = false;
    FAddr = sockaddr_in{};
    FAddr.sin_family = AF_INET;
    FLog.clear();
    FErrorLog.clear();
    if (socket != INVALID_SOCKET && ::closesocket(socket) == SOCKET_ERROR)
        RaiseError(Format("Cannot close the socket: \"%s\"", {SystemMessage(::WSAGetLastError())}));
}

std::size_t TOspreyClientSocket::SendText(const std::string& text)
{
    std::size_t sent = 0;
    // A 2500-byte text goes as 1024, 1024 and 452 bytes, with OnSent called as (1024, 2500),
    // (2048, 2500) and (2500, 2500).
    for (std::size_t position = 0; position < text.size(); position += SendChunkBytes) {
        const std::size_t length = std::min(SendChunkBytes, text.size() - position);
        // If the socket closed, the loop stops and the count returned is short of the text's
        // length; SendCommand checks for that.
        if (!FConnected) break;
        // A peer that stops reading fills its window: send takes part of a
        // chunk, or nothing, until it reads again or the deadline passes.
        for (std::size_t done = 0; done < length;) {
            const int result = ::send(FSocket, text.data() + position + done, static_cast<int>(length - done), 0);
            if (result != SOCKET_ERROR) {
                done += static_cast<std::size_t>(result);
                sent += static_cast<std::size_t>(result);
                // A send of zero bytes does not count as progress.
                if (result > 0) Deadline().Progress();
                continue;
            }
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                const std::string message = Format("Error into \"send\": \"%s\"", {SystemMessage(error)});
                Close();
                RaiseError(message);
            }
            // The deadline is checked only after a would-block, so a peer that keeps reading is
            // never cut off.
            if (Deadline().Passed())
                RaiseDeadline(Format("The peer took %d of %d bytes.", {static_cast<std::uint32_t>(sent),
                                                                        static_cast<std::uint32_t>(text.size())}));
            // Waits until the socket is writable before the next try.
            WaitReady(true, Deadline().Remaining());
        }
        // After each chunk the error log is cleared, so it holds only what came since the last
        // progress.
        FErrorLog.clear();
        if (OnSent) OnSent(position + length, text.size());
    }
    return sent;
}

std::size_t TOspreyClientSocket::WaitingBytes()
{
    // A closed socket reports nothing waiting, which ends the read loops.
    if (!FConnected) return 0;
    u_long waiting = 0;
    if (::ioctlsocket(FSocket, FIONREAD, &waiting) == SOCKET_ERROR) {
        const std::string message = Format("Error into \"recv\": \"%s\"", {SystemMessage(::WSAGetLastError())});
        Close();
        RaiseError(message);
    }
    return waiting;
}

// Reads at most count bytes. A would-block leaves text as it was; 0 bytes appends nothing; other
// errors close the socket and raise.
void TOspreyClientSocket::ReceiveBytes(std::size_t count, std::string& text)
{
    std::string buffer(count, '\0');
    const int result = ::recv(FSocket, buffer.data(), static_cast<int>(count), 0);
    if (result == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return;
        const std::string message = Format("Error into \"recv\": \"%s\"", {SystemMessage(error)});
        Close();
        RaiseError(message);
    }
    buffer.resize(static_cast<std::size_t>(std::max(result, 0)));
    if (result > 0) Deadline().Progress();
    text += buffer;
    // What was received goes into the text and both logs.
    FLog += buffer;
    FErrorLog += buffer;
}

// A stream whose peer has gone reads as ready with nothing waiting.
bool TOspreyClientSocket::PeerClosed()
{
    // Only a connected stream can show the peer closing; a datagram socket always gives false.
    if (!FConnected || FType != SOCK_STREAM) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(FSocket, &readable);
    timeval now{0, 0};
    // The zero timeout makes this an instant poll.
    if (::select(0, &readable, nullptr, nullptr, &now) != 1) return false;
    return WaitingBytes() == 0;
}

std::string TOspreyClientSocket::ReceiveText()
{
    std::string text;
    const DWORD start = ::GetTickCount();
    while (true) {
        const std::size_t waiting = WaitingBytes();
        if (waiting == 0) break;
        // Reads at most one byte past the cap, which is enough to trip the check below: with 65000
        // bytes read and 2000 waiting it reads 537, the text reaches 65537 and the reply is
        // refused.
        ReceiveBytes(std::min(waiting, MaxReplyBytes + 1 - std::min(text.size(), MaxReplyBytes)), text);
        // A peer that never stops talking must not hold the sender (and the
        // reporter's lock) for ever.
        if (text.size() > MaxReplyBytes)
            RaiseError(Format("The reply is longer than %d bytes.", {static_cast<int>(MaxReplyBytes)}));
        // FTimeout bounds the whole read, however steadily the peer keeps talking.
        if (Elapsed(start) > FTimeout) RaiseError("The reply did not end in time.");
        if (Deadline().Passed()) RaiseDeadline("The reply did not end in time.");
        // A datagram is one whole reply.
        if (FType != SOCK_STREAM || ReplyComplete(text)) break;
        const DWORD quietStart = ::GetTickCount();
        // Waits for more bytes for up to one second, stopping early when bytes arrive, the peer
        // closes or the deadline passes.
        while (WaitingBytes() == 0 && Elapsed(quietStart) <= QuietPeriodMs && !PeerClosed() && !Deadline().Passed())
            WaitReady(false, QuietPeriodMs - std::min(Elapsed(quietStart), QuietPeriodMs));
        // A full quiet second with nothing new ends the reply.
        if (WaitingBytes() == 0) break;
    }
    return text;
}

std::string TOspreyClientSocket::GetFullText()
{
    std::string text;
    const DWORD start = ::GetTickCount();
    // Polls until some text arrives, FTimeout runs out, the deadline passes or the peer closes.
    while (text.empty() && Elapsed(start) < FTimeout && !Deadline().Passed()) {
        text = ReceiveText();
        if (!text.empty()) break;
        // Nothing will come from a peer that has closed: no need to wait out the time.
        if (PeerClosed()) break;
        // With FTimeout 30000 and 1200 ms gone, this waits up to 28800 ms, one slice at a time.
        WaitReady(false, FTimeout - std::min<DWORD>(Elapsed(start), FTimeout));
    }
    return text;
}

std::string TOspreyClientSocket::ReceiveFullText()
{
    std::string text = GetFullText();
    if (text.empty()) {
        // A closed peer is reported first, then a passed deadline, then a plain timeout.
        if (PeerClosed()) RaiseError("The connection was closed by the peer.");
        if (Deadline().Passed()) RaiseDeadline("Socket timeout.");
        RaiseError("Socket timeout.");
    }
    return text;
}

// ---- TOspreyClientSMTP

int SmtpReplyCode(const std::string& reply)
{
    std::size_t digits = 0;
    while (digits < reply.size() && digits < 9 && reply[digits] >= '0' && reply[digits] <= '9') ++digits;
    return digits == 0 ? -1 : std::stoi(reply.substr(0, digits));
}

bool TOspreyClientSMTP::ReplyComplete(const std::string& text) const
{
    // The last line of a reply is "ddd " or "ddd" and ends with CR LF; "ddd-"
    // lines announce more.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, CRLF) != 0) return false;
    // The search starts before the final CR LF: for "250-a\r\n250 OK\r\n" it finds the CR LF at 5,
    // so the last line is "250 OK" and the reply is complete.
    const std::size_t lastStart = text.rfind(CRLF, text.size() - 3);
    const std::size_t begin = lastStart == std::string::npos ? 0 : lastStart + 2;
    const std::string line = text.substr(begin, text.size() - 2 - begin);
    // "250-a" is not a last line, because its fourth character is '-'.
    return line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) &&
           (line.size() == 3 || line[3] == ' ');
}

void TOspreyClientSMTP::Open()
{
    TOspreyClientSocket::Open();
    // Any greeting other than 220 fails the Open, and the session log becomes the error text.
    if (!GetText({220})) RaiseError(SessionLog());
}

bool TOspreyClientSMTP::GetText(std::initializer_list<std::uint16_t> codes)
{
    // Raises when no reply comes, so the code is always read from received text.
    const std::string reply = ReceiveFullText();
    // The code is stored even when it is not among the accepted codes.
    FLastCode = SmtpReplyCode(reply);
    return std::find(codes.begin(), codes.end(), FLastCode) != codes.end();
}

bool TOspreyClientSMTP::SendCommand(const std::string& command, std::initializer_list<std::uint16_t> codes,
                                    const std::string& loggedAs)
{
    if (command.empty()) return false;
    std::string line = command;
    // Adds CR LF only when the command does not already end with it.
    if (line.size() < 2 || line.compare(line.size() - 2, 2, CRLF) != 0) line += CRLF;
    bool accepted = false;
    // A short send means the socket closed during the send; it counts as refused.
    if (SendText(line) == line.size()) {
        // With loggedAs, a credential or the message body does not reach the session log, which
        // also goes into exception texts.
        LogSent(loggedAs.empty() ? line : loggedAs + "\r\n");
        // Clearing the error log here makes it hold only this command's reply.
        ClearErrorLog();
        accepted = GetText(codes);
    }
    if (!accepted) RaiseError(SessionLog());
    // Reached only when the reply was accepted, so a non-empty command returns true or raises.
    return accepted;
}

} // namespace kv::crashreport
