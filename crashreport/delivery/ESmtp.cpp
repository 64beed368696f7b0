/*
 * Builds the report as a MIME e-mail and sends it over SMTP, one session per recipient.
 * SendMailSmtp splits the recipient list, may resolve each recipient's mail exchanger, and calls
 * SendSmtpMessage. That function opens the client and greets the server, using AUTH LOGIN when a
 * user or password is given. It then assembles headers and a multipart body (quoted-printable text
 * plus base64 attachments), dot-stuffs it and sends it after DATA. The progress window is served
 * around every command and shows byte progress only while the message text is uploaded; a
 * recipient that fails is logged and the others are still tried.
 */
#include "crashreport/delivery/ESmtp.h"

#include <windows.h>

#include <memory>

#include "crashreport/core/EBase64.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/delivery/EMXLookup.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/delivery/ESockets.h"
#include "crashreport/output/EDialogState.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/EReportFiles.h"
#include "platform/DateTime.h"
#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kv::crashreport {
namespace {

// Limit passed to the client for each SMTP exchange.
constexpr std::uint32_t SmtpTimeoutMs = 30000;
// Limit for resolving one recipient's mail exchanger.
constexpr std::uint32_t MXLookupTimeoutMs = 30000;
// Base64 attachment lines are cut at 76 characters, the MIME line limit.
constexpr std::size_t Base64LineLength = 76;
// Encoded lines stay within 76 characters, counting the "=" of a soft break.
constexpr std::size_t QuotedPrintableLineLength = 76;
// Host part of every Message-ID, after the tick count.
constexpr const char* MessageIdHost = "crashreport.kestrelvane.invalid";
constexpr std::string_view CRLF = "\r\n";
// Written to the session log in place of the encoded user ID and password.
constexpr const char* CredentialNotShown = "(credential not shown)";

std::string SenderDisplayName()
{
    // The registered owner names the sender, with the user name as fallback when it is empty.
    const std::string owner = GetRegisteredOwner();
    return owner.empty() ? GetUserNameText() : owner;
}

std::string LocalHostName()
{
    char name[250] = {};
    // The size passed leaves the last byte zero, so a truncated name still ends; on failure the
    // greeting uses "localhost".
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// Charset label of the process's ANSI code page, used for the body and encoded headers.
std::string Charset() { return CodePageCharset(::GetACP()); }

// Each SMTP step, with the progress window served before and after.
void SmtpCommand(TOspreyClientSMTP& client, const std::string& command, std::initializer_list<std::uint16_t> codes,
                 const std::string& loggedAs = {})
{
    PumpSendMessages();
    client.SendCommand(command, codes, loggedAs);
    PumpSendMessages();
}

void AttachSmtpProgress(TOspreyClientSMTP& client)
{
    // Without a progress window there is nothing to update, so OnSent stays unset.
    if (SendProgress().SendProgressWindow.load() == nullptr) return;
    client.OnSent = [](std::uint64_t sent, std::uint64_t total) { UpdateSendProgressBytes(sent, total); };
}

void DetachSmtpProgress(TOspreyClientSMTP& client)
{
    // Inline, the window lives on this thread, with nobody else to end it.
    if (ReportInline()) {
        // exchange takes the handle only once, so it is never destroyed twice.
        if (const HWND window = SendProgress().SendProgressWindow.exchange(nullptr)) ::DestroyWindow(window);
    }
    client.OnSent = nullptr;
}

std::string ContentHeaders()
{
    // Ends without CRLF; the caller adds it.
    return std::string("Content-Type: multipart/mixed; boundary=\"") + MimeBoundary + "\";\r\nMIME-Version: 1.0";
}

std::string BuildBodyText(const std::string& body, const std::vector<std::string>& attachments,
                          const std::vector<std::string>& extraFiles)
{
    std::string text = "This is a multi-part message in MIME format\r\n\r\n";
    text += std::string("--") + MimeBoundary + "\r\n";
    text += "Content-Type: text/plain; charset=\"" + Charset() + "\"\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    // Line breaks are normalized first so QuotedPrintable sees CR LF pairs as hard breaks.
    text += QuotedPrintable(NormalizeLineBreaks(body));
    text += CRLF;
    for (const std::string& name : attachments) text += BuildMimeAttachmentPart(name);
    for (const std::string& name : extraFiles) text += BuildMimeAttachmentPart(name);
    // The closing delimiter, boundary followed by "--", ends the multipart body.
    text += std::string("--") + MimeBoundary + "--\r\n";
    return text;
}

bool IsSevenBit(const std::string& text)
{
    // Only bytes above 126 count; control characters still pass as seven-bit.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 126) return false;
    return true;
}

// Uses the low nibble, so 0xE9 gives 'E' from c >> 4 = 14 and '9' from c & 15.
char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

} // namespace

std::string CodePageCharset(unsigned codePage)
{
    switch (codePage) {
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gb2312";
    case 949: return "ks_c_5601-1987";
    case 950: return "big5";
    case 20127: return "us-ascii";
    case 28591: return "iso-8859-1";
    case 65001: return "utf-8";
    // Other code pages get the "windows-" prefix, e.g. 1252 gives "windows-1252".
    default: return "windows-" + std::to_string(codePage);
    }
}

std::string QuotedPrintable(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 8 + 16);
    std::size_t lineLength = 0;
    const auto put = [&](std::string_view piece) {
        // A soft line break keeps every line within its limit.
        if (lineLength + piece.size() > QuotedPrintableLineLength - 1) {
            result += "=\r\n";
            lineLength = 0;
        }
        result += piece;
        lineLength += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A CR LF pair is a hard break and resets the line count; a lone CR or LF is escaped as
        // =0D or =0A.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += CRLF;
            lineLength = 0;
            ++i;
            continue;
        }
        // A space or tab before a CR or at the text's end is escaped (=20, =09), since trailing
        // whitespace may be stripped in transit.
        const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\r';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
        if (literal) {
            const char one[1] = {static_cast<char>(c)};
            put(std::string_view(one, 1));
        } else {
            const char escaped[3] = {'=', HexDigit(c >> 4), HexDigit(c)};
            put(std::string_view(escaped, 3));
        }
    }
    return result;
}

std::string EncodeHeaderText(const std::string& text, const std::string& charset)
{
    // Seven-bit text passes as is; otherwise the whole text becomes one RFC 2047 base64 encoded
    // word.
    if (IsSevenBit(text)) return text;
    return "=?" + charset + "?B?" + Base64EncodeText(text) + "?=";
}

std::string EncodeFileBase64Lines(const std::string& fileName)
{
    const std::string content = ReadTextFile(fileName);
    const std::string encoded = Base64EncodeText(content);
    std::string lines;
    lines.reserve(encoded.size() + encoded.size() / Base64LineLength * 2 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += Base64LineLength) {
        const std::size_t length = std::min(Base64LineLength, encoded.size() - at);
        lines.append(encoded, at, length);
        // Only full lines get a CRLF here; the last, shorter line is ended by the caller.
        if (length == Base64LineLength) lines += CRLF;
    }
    return lines;
}

std::string BuildMimeAttachmentPart(const std::string& fileName)
{
    // A blank name or a missing file yields an empty part, so that attachment is simply left out.
    if (TrimText(fileName).empty() || !FileExists(fileName)) return {};
    const std::string name = DecorateAttachmentName(fileName);
    // ".png" in any letter case is sent as image/png; everything else as octet-stream.
    const std::string type = UpperCaseText(ExtractFileExt(fileName)) == ".PNG" ? "image/png" : "application/octet-stream";
    std::string part = "\r\n--";
    part += MimeBoundary;
    part += "\r\nContent-Type: " + type + ";\r\n";
    part += "        name=\"" + name + "\"\r\n";
    part += "Content-Transfer-Encoding: base64\r\n";
    part += "Content-Disposition: attachment;\r\n";
    part += "        filename=\"" + name + "\"\r\n\r\n";
    part += EncodeFileBase64Lines(fileName);
    part += CRLF;
    return part;
}

std::string DotStuff(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 16);
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A dot at the text's start or after CR LF is doubled, e.g. "a\r\n.b" becomes "a\r\n..b";
        // a dot after a lone LF is not.
        if (lineStart && text[i] == '.') result += '.';
        result += text[i];
        lineStart = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
    }
    return result;
}

std::string SmtpFromHeader(const std::string& from)
{
    // A value with no quote or angle bracket is taken as a bare address, e.g. "a@b" becomes
    // "\"Owner\" <a@b>".
    if (from.find('"') == std::string::npos && from.find('<') == std::string::npos)
        return "\"" + EncodeHeaderText(SenderDisplayName(), Charset()) + "\" <" + CollapseControlChars(from) + ">";
    return CollapseControlChars(from);
}

std::string SmtpEnvelopeSender(const std::string& fromHeader)
{
    // The last "<...>" pair gives the address; without one, the whole trimmed header is used.
    const std::size_t open = fromHeader.rfind('<');
    if (open != std::string::npos) {
        const std::size_t close = fromHeader.find('>', open);
        if (close != std::string::npos) return TrimText(fromHeader.substr(open + 1, close - open - 1));
    }
    return TrimText(fromHeader);
}

std::vector<std::string> SplitRecipients(const std::string& recipients)
{
    return SplitTextToList(recipients, ",;", false, false);
}

bool SendSmtpMessage(const std::string& from, const std::string& host, const std::vector<std::string>& attachments,
                     const std::vector<std::string>& extraFiles, const std::string& body, const std::string& subject,
                     const std::string& recipient, const std::string& password, const std::string& userID,
                     std::uint16_t port)
{
    SetSendProgressAttemptText(CurrentText(mtSendDialog_Connecting));
    // One deadline for the whole session; it grows with the message once the
    // message is built.
    TDeadline deadline;
    TOspreyClientSMTP client(host, port, true, SmtpTimeoutMs);
    // The deadline lives on this stack frame for the client's whole life.
    client.SetDeadline(&deadline);
    client.OnIdle = [] { PumpSendMessages(); };
    PumpSendMessages();
    client.Open();
    PumpSendMessages();

    const std::string fromHeader = SmtpFromHeader(from);
    const std::string envelopeSender = SmtpEnvelopeSender(fromHeader);

    SetSendProgressAttemptText(CurrentText(mtSendDialog_Connected));
    // With credentials the session greets with EHLO; without them, HELO.
    if (!userID.empty() || !password.empty()) {
        SmtpCommand(client, "EHLO " + LocalHostName(), {250});
        SmtpCommand(client, "RSET", {250});
        SmtpCommand(client, "AUTH LOGIN", {334, 500, 502});
        // A server without AUTH answers 500 or 502: it gets no credential,
        // which would otherwise go out (in clear) as commands it does not know.
        // A credential in the session log would be in every error text, and
        // from there in warnings and logs anyone may read.
        if (client.LastReplyCode() == 334) {
            SmtpCommand(client, Base64EncodeText(userID), {334, 500, 502}, CredentialNotShown);
            if (client.LastReplyCode() == 334)
                SmtpCommand(client, Base64EncodeText(password), {235, 500, 502}, CredentialNotShown);
        }
    } else {
        SmtpCommand(client, "HELO " + LocalHostName(), {250});
        SmtpCommand(client, "RSET", {250});
    }
    // The envelope uses the bare address drawn from the From header, not its display name.
    SmtpCommand(client, "MAIL FROM:<" + envelopeSender + ">", {250});

    SetSendProgressAttemptText(CurrentText(mtSendDialog_Sending));
    std::string message = "Date: " + FormatMailDate(Now()) + "\r\n";
    message += "From: " + fromHeader + "\r\n";
    message += "Subject: " + EncodeHeaderText(CollapseControlChars(subject), Charset()) + "\r\n";
    message += "To: <" + CollapseControlChars(recipient) + ">\r\n";
    message += ContentHeaders() + "\r\n";
    // The tick count makes Message-IDs differ from one send to the next.
    message += "Message-ID: <" + std::to_string(::GetTickCount()) + "@" + MessageIdHost + ">\r\n\r\n";
    message += BuildBodyText(body, attachments, extraFiles);
    // A line of the text that is a lone "." would end the message early.
    message = DotStuff(message) + ".";
    deadline.AddBytesToSend(message.size());

    // 251 (forwarded) is accepted as well as 250.
    SmtpCommand(client, "RCPT TO:<" + recipient + ">", {250, 251});
    SmtpCommand(client, "DATA", {354});
    // Byte progress is hooked only for the message upload; Detach unhooks it even when the command
    // throws.
    AttachSmtpProgress(client);
    struct Detach {
        TOspreyClientSMTP& client;
        ~Detach() { DetachSmtpProgress(client); }
    } detach{client};
    // The message is the report itself, attachments and all: the session
    // log notes its size rather than holding a second copy.
    SmtpCommand(client, message, {250}, "(message text, " + std::to_string(message.size()) + " bytes)");
    return true;
}

bool SendMailSmtp(bool useMX, const std::string& from, const std::string& host,
                  const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles,
                  const std::string& body, const std::string& subject, const std::string& recipients,
                  const std::string& password, const std::string& userID, std::uint16_t port)
{
    struct Closer {
        ~Closer() { CloseSendProgressDialog(); }
    } closer;
    bool sent = false;
    // Sending to mail exchangers always uses their SMTP port, whatever port was configured.
    if (useMX) port = MailExchangeSmtpPort();
    const std::string expandedSubject = ExpandPathTags(subject);
    const std::string expandedBody = ExpandPathTags(body);
    const std::vector<std::string> list = SplitRecipients(recipients);
    TSendProgress& progress = SendProgress();
    // The window shows one attempt per recipient.
    progress.AttemptCount = static_cast<int>(list.size());
    // Copies, so clearing them for an exchanger leaves the caller's values untouched.
    std::string user = userID, secret = password;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each recipient's attempt restarts the bar from zero.
        SetSendProgressBar(0);
        progress.Attempt = static_cast<int>(i + 1);
        try {
            std::string target = host;
            if (useMX) {
                SetSendProgressAttemptText(CurrentText(mtSendDialog_Resolving));
                target = ResolveMXRecord(list[i], MXLookupTimeoutMs);
                // An exchanger is a stranger: it gets none of the configured server's credentials.
                user.clear();
                secret.clear();
            }
            if (SendSmtpMessage(from, target, attachments, extraFiles, expandedBody, expandedSubject, list[i], secret,
                                user, port))
                sent = true;
        } catch (...) {
            // One recipient's failure is recorded; the others are still served.
            OutputSectionError(eeEmailSMTPError, "SMTP");
        }
    }
    // True when at least one recipient's session completed without throwing.
    return sent;
}

} // namespace kv::crashreport
