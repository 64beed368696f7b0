#pragma once
// The mail exchanger of a recipient's domain, found by the reporter's own
// DNS query (UDP, port 53) to the machine's name servers, for sending a
// report straight to the recipient's mail server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::crashreport {

// The query for the MX records of `domain`: ID 0x4141, recursion desired.
std::string BuildMXQuery(const std::string& domain);
// The exchanger of the lowest preference among the reply's MX answers; none
// when the reply is not the answer to our query (ID, response bit, RCODE
// 0), holds no MX answer, or is damaged. Every read is bounded and a name's
// compression pointers are followed a limited number of times.
std::optional<std::string> ParseMXReply(const std::string& reply);

// The name servers asked, in order: the machine's (IP helper), then one
// public server.
std::vector<std::string> MXLookupServers();

// Asks each server up to three times, with the time-out shared among the
// tries; raises EOspreySocketError "Cannot resolve the "domain" MX record."
// when none answers with an exchanger.
std::string ResolveMXRecord(const std::string& emailAddress, std::uint32_t timeoutMs);

// Where MX lookups and the mails sent to their exchangers go: tests put
// loopback servers here (no public server is asked then). nullptr: the
// machine's name servers on port 53, and SMTP on port 25.
struct TMailExchangeRoute {
    std::vector<std::string> NameServers;
    std::uint16_t NameServerPort = 53;
    std::uint16_t SmtpPort = 25;
};
void SetMailExchangeRoute(const TMailExchangeRoute* route) noexcept;
std::uint16_t MailExchangeSmtpPort() noexcept;

} // namespace kv::crashreport
