#pragma once
// Report mails sent by the reporter's own SMTP client: to the configured
// server, or straight to the mail exchanger of each recipient's domain. The
// message is MIME: the text in the program's code page (quoted-printable,
// the code page named as its charset) and every attachment in Base64.
//
// AUTH LOGIN travels unencrypted, as the protocol of the mail server gives it
// (there is no TLS here): the user name and password are readable on the
// wire, though never in the reporter's own logs.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::crashreport {

// One mail per recipient (Recipients split at "," and ";", trimmed, blanks
// dropped). True when at least one recipient got it; a recipient that fails
// is recorded (eeEmailSMTPError) and the next one is still served. With
// useMX each recipient's mail goes to its domain's exchanger, without
// credentials. Closes the send-progress window at the end.
bool SendMailSmtp(bool useMX, const std::string& from, const std::string& host,
                  const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles,
                  const std::string& body, const std::string& subject, const std::string& recipients,
                  const std::string& password, const std::string& userID, std::uint16_t port);

// One session for one recipient; raises EOspreySocketError on a refused step.
bool SendSmtpMessage(const std::string& from, const std::string& host,
                     const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles,
                     const std::string& body, const std::string& subject, const std::string& recipient,
                     const std::string& password, const std::string& userID, std::uint16_t port);

// ---- The pieces of a message
// The fixed boundary between the parts (it cannot occur in Base64 or in
// quoted-printable text).
inline constexpr const char* MimeBoundary = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";
// The MIME name of the ANSI code page ("windows-1252").
std::string CodePageCharset(unsigned codePage);
// RFC 2045 quoted-printable of a text with CR LF line ends; lines of at most
// 76 characters.
std::string QuotedPrintable(const std::string& text);
// A header text as it stands when 7-bit, else as one encoded word in the
// code page's charset.
std::string EncodeHeaderText(const std::string& text, const std::string& charset);
// The file in Base64, lines of 76 characters, each full line followed by CR
// LF; empty when the file cannot be read.
std::string EncodeFileBase64Lines(const std::string& fileName);
// The part of one attachment; empty for a blank name or a missing file.
std::string BuildMimeAttachmentPart(const std::string& fileName);
// Every line that starts with "." gets a second one, as SMTP's DATA wants.
std::string DotStuff(const std::string& text);
// The From header for a configured sender: "Display Name" <address>.
std::string SmtpFromHeader(const std::string& from);
// The address of a From header (between its last "<" and the ">" after it).
std::string SmtpEnvelopeSender(const std::string& fromHeader);
// The recipient list split at "," and ";", trimmed, without blanks.
std::vector<std::string> SplitRecipients(const std::string& recipients);

} // namespace kv::crashreport
