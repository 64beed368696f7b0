/*
 * Finds a domain's mail exchanger by sending a hand-built DNS MX query over UDP and parsing the
 * reply itself. BuildMXQuery encodes the domain into the question. ReplyReader gives ParseMXReply
 * bounded big-endian and name reads. ResolveMXRecord drives both across the servers that
 * MXLookupServers lists. A route set by SetMailExchangeRoute, held in an atomic pointer, replaces
 * the server list and both the name-server and SMTP ports; it is read each time it is needed, so
 * it must stay alive while it is set.
 */
#include "crashreport/delivery/EMXLookup.h"

#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <atomic>

#include "crashreport/core/ECommon.h"
#include "crashreport/delivery/ESockets.h"
#include "platform/Format.h"
#include "platform/Handles.h"

namespace kv::crashreport {
namespace {

// Echoed in the reply's first two bytes: ParseMXReply drops a reply that carries any other ID.
constexpr std::uint16_t QueryID = 0x4141;
constexpr std::uint16_t TypeMX = 15;
constexpr std::uint16_t ClassIN = 1;
// The ID, the flags and four section counts, two bytes each; the first question starts right after
// them.
constexpr std::size_t HeaderSize = 12;
// A name of more pointers than this loops.
constexpr int MaxPointerJumps = 32;
// Counted with the dot after each label; a longer name fails the read.
constexpr std::size_t MaxNameLength = 255;
// When the machine's own servers give no answer.
constexpr const char* PublicNameServer = "9.9.9.9";

// Not owned: the caller keeps the route alive until it sets nullptr again.
std::atomic<const TMailExchangeRoute*> g_route{nullptr};

// Big-endian reads that fail past the end instead of reading beyond it.
class ReplyReader {
public:
    explicit ReplyReader(const std::string& reply) : reply_(reply) {}

    // Reads two bytes at `at`, high byte first; a word running past the end leaves `value`
    // untouched and gives false.
    bool Word(std::size_t at, std::uint16_t& value) const
    {
        if (at + 2 > reply_.size()) return false;
        value = static_cast<std::uint16_t>((Byte(at) << 8) | Byte(at + 1));
        return true;
    }
    // Unchecked: every caller tests the position first.
    std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(reply_[at]); }
    std::size_t Size() const noexcept { return reply_.size(); }

    // The name at `at`; `next` is the position after it in place (behind
    // the first pointer when one was followed).
    bool Name(std::size_t at, std::string& name, std::size_t& next) const
    {
        name.clear();
        bool jumped = false;
        int jumps = 0;
        // Each label is a length byte and that many bytes. A byte of 0xC0 or more starts a
        // two-byte pointer, whose low 14 bits are an offset from the reply's start; for example,
        // C0 0C jumps to offset 12, the first question's name. `next` is fixed at the first
        // pointer or at the end byte, so the caller resumes in place however far the name jumped.
        while (true) {
            if (at >= reply_.size()) return false;
            const std::uint8_t length = Byte(at);
            if (length >= 0xC0) {
                // Counting jumps stops a chain of pointers that loops back onto itself.
                if (at + 1 >= reply_.size() || ++jumps > MaxPointerJumps) return false;
                if (!jumped) next = at + 2;
                jumped = true;
                at = static_cast<std::size_t>(length & 0x3F) << 8 | Byte(at + 1);
                continue;
            }
            // 0x40 and 0x80 are label kinds nobody uses.
            if (length >= 0x40) return false;
            if (length == 0) {
                if (!jumped) next = at + 1;
                // Drops the dot appended after the last label; the root name gives an empty
                // string.
                if (!name.empty()) name.pop_back();
                return true;
            }
            // Both the label's bytes and the name's total length are checked before anything is
            // copied.
            if (at + 1 + length > reply_.size() || name.size() + length + 1 > MaxNameLength) return false;
            name.append(reply_, at + 1, length);
            name += '.';
            at += 1 + length;
        }
    }

private:
    const std::string& reply_;
};

// The text after the first '@', trimmed; an address without one is taken as the domain itself.
std::string DomainOf(const std::string& emailAddress)
{
    const std::size_t at = emailAddress.find('@');
    return TrimText(at == std::string::npos ? emailAddress : emailAddress.substr(at + 1));
}

// The machine's name servers from the IP helper, loaded when asked for.
std::vector<std::string> MachineNameServers()
{
    std::vector<std::string> servers;
    // Loaded at run time; without the library or its function the list is just empty, and
    // MXLookupServers still adds the public server.
    ModuleHandle library(::LoadLibraryA("IPHLPAPI.DLL"));
    if (!library.IsValid()) return servers;
    using GetNetworkParamsProc = DWORD(WINAPI*)(FIXED_INFO*, ULONG*);
    const auto getNetworkParams =
        reinterpret_cast<GetNetworkParamsProc>(::GetProcAddress(library.Get(), "GetNetworkParams"));
    if (getNetworkParams == nullptr) return servers;
    ULONG size = 0;
    // The first call asks only for the size; any answer but a buffer overflow means there is no
    // list.
    if (getNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return servers;
    std::string buffer(size, '\0');
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (getNetworkParams(info, &size) != ERROR_SUCCESS) return servers;
    for (const IP_ADDR_STRING* entry = &info->DnsServerList; entry != nullptr; entry = entry->Next) {
        // strnlen keeps the read inside the fixed array even when the text has no terminator.
        const std::string address = TrimText(std::string(entry->IpAddress.String, strnlen(entry->IpAddress.String,
                                                                                          sizeof entry->IpAddress.String)));
        // Blank and all-zero addresses are not servers to ask.
        if (!address.empty() && address != "0.0.0.0") servers.push_back(address);
    }
    return servers;
}

} // namespace

std::string BuildMXQuery(const std::string& domain)
{
    // The header: the ID, flags with only recursion desired set, one question and no other
    // records.
    std::string query = {static_cast<char>(QueryID >> 8), static_cast<char>(QueryID & 0xFF), 0x01, 0x00, 0x00, 0x01,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::size_t start = 0;
    // Splits at dots, and `<=` lets the label after the last dot be handled too. Example:
    // "mail.example.org" gives 4 mail 7 example 3 org. Empty labels from doubled or trailing dots
    // are skipped, and a label longer than 63 bytes is cut to 63, the most a length byte allows.
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string::npos) end = domain.size();
        const std::size_t length = std::min<std::size_t>(end - start, 63);
        if (length > 0) {
            query += static_cast<char>(length);
            query.append(domain, start, length);
        }
        start = end + 1;
    }
    // The root label's zero, then type 15 (TypeMX) and class 1 (ClassIN).
    query += std::string("\x00\x00\x0F\x00\x01", 5);
    return query;
}

std::optional<std::string> ParseMXReply(const std::string& reply)
{
    const ReplyReader reader(reply);
    std::uint16_t id = 0, flags = 0, questions = 0, answers = 0;
    if (!reader.Word(0, id) || !reader.Word(2, flags) || !reader.Word(4, questions) || !reader.Word(6, answers))
        return std::nullopt;
    // The reply must be a response, carry our ID, report no error in the low four flag bits and
    // hold at least one answer.
    const bool response = (flags & 0x8000) != 0;
    const int rcode = flags & 0x000F;
    if (id != QueryID || !response || rcode != 0 || answers == 0) return std::nullopt;

    std::size_t position = HeaderSize;
    std::string name;
    // Questions are skipped: each is a name, then its type and class.
    for (std::uint16_t i = 0; i < questions; ++i) {
        std::size_t next = 0;
        if (!reader.Name(position, name, next)) return std::nullopt;
        position = next + 4; // type and class
    }

    std::optional<std::string> best;
    std::uint16_t bestPreference = 0;
    for (std::uint16_t i = 0; i < answers; ++i) {
        std::size_t next = 0;
        std::uint16_t type = 0, klass = 0, length = 0;
        // The type, the class, a four-byte TTL and the data length follow the name, so the length
        // is at next + 8 and the data at next + 10.
        if (!reader.Name(position, name, next) || !reader.Word(next, type) || !reader.Word(next + 2, klass) ||
            !reader.Word(next + 8, length))
            break;
        const std::size_t data = next + 10;
        // A damaged record ends the scan but keeps the best exchanger already found.
        if (data + length > reader.Size()) break;
        position = data + length;
        std::uint16_t preference = 0;
        std::string exchanger;
        std::size_t after = 0;
        // Records that are not IN MX, or are too short for a preference and a name, are passed
        // over; the position has already moved past them.
        if (type != TypeMX || klass != ClassIN || length < 3 || !reader.Word(data, preference) ||
            !reader.Name(data + 2, exchanger, after) || exchanger.empty())
            continue;
        // The lowest preference wins, and on a tie the first one read stays. Example: answers (20,
        // a) and (10, b) give b.
        if (!best || preference < bestPreference) {
            best = exchanger;
            bestPreference = preference;
        }
    }
    return best;
}

void SetMailExchangeRoute(const TMailExchangeRoute* route) noexcept { g_route.store(route); }

std::uint16_t MailExchangeSmtpPort() noexcept
{
    const TMailExchangeRoute* route = g_route.load();
    return route != nullptr ? route->SmtpPort : 25;
}

std::vector<std::string> MXLookupServers()
{
    // A route replaces the list entirely: neither the machine's servers nor the public one are
    // asked.
    if (const TMailExchangeRoute* route = g_route.load()) return route->NameServers;
    std::vector<std::string> servers = MachineNameServers();
    servers.push_back(PublicNameServer);
    return servers;
}

std::string ResolveMXRecord(const std::string& emailAddress, std::uint32_t timeoutMs)
{
    const std::string domain = DomainOf(emailAddress);
    const TMailExchangeRoute* route = g_route.load();
    const std::uint16_t port = route != nullptr ? route->NameServerPort : 53;
    // A third of the time-out, with 150 ms added first, is the first try's wait, and each later
    // try waits 100 ms more. Example: 3000 ms gives 1050, then 1150 and 1250, each cut to what is
    // left.
    const std::uint32_t baseTimeout = (timeoutMs + 150) / 3;
    const std::string query = BuildMXQuery(domain);
    // The whole query, every server and every try, within the time-out (and
    // what the send's own cap leaves): a list of silent servers must not
    // multiply it.
    const DWORD start = ::GetTickCount();
    TDeadline deadline;
    const auto timeLeft = [&]() -> std::uint32_t {
        // Unsigned subtraction keeps the elapsed time right even across GetTickCount's wrap.
        const DWORD since = ::GetTickCount() - start;
        return std::min<std::uint32_t>(since >= timeoutMs ? 0 : timeoutMs - since, deadline.Remaining());
    };
    for (const std::string& server : MXLookupServers()) {
        // Once no time is left, the loop for each remaining server ends at once, so the call
        // reaches the throw quickly.
        for (std::uint32_t attempt = 0; attempt < 3 && timeLeft() > 0; ++attempt) {
            TOspreyClientSocket socket(server, port, false, std::min(attempt * 100 + baseTimeout, timeLeft()));
            socket.SetDeadline(&deadline);
            socket.Open();
            // A short send, a silent server or a reply that is not the answer moves on to the next
            // try.
            if (socket.SendText(query) != query.size()) continue;
            const std::string reply = socket.GetFullText();
            if (reply.empty()) continue;
            if (std::optional<std::string> host = ParseMXReply(reply)) return *host;
        }
    }
    throw EOspreySocketError(Format("Cannot resolve the \"%s\" MX record.", {domain}));
}

} // namespace kv::crashreport
