#pragma once
// Report mails handed to the user's own mail program: through Simple MAPI in
// the registered mail client's DLL (the zip attached), or by starting the
// client with a "mailto:" URL that carries recipients, subject and text.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::crashreport {

enum class TMailClientResult : std::uint8_t { Sent, Cancelled, Failed };

// Through MAPI: the DLL of the default mail client (HKCU, then HKLM), else
// the system's mapi32.dll. Cancelled: the user closed the compose window
// without sending, which is no send. A failure is recorded
// (eeEmailMAPIError).
TMailClientResult SendMailMapi(const std::string& recipients, const std::string& subject, const std::string& body,
                               const std::vector<std::string>& attachments,
                               const std::vector<std::string>& extraFiles);
// The system's own MAPI library, named with its folder: by its bare name the
// search would find any mapi32.dll beside the program first.
std::string SystemMapiLibraryPath();
// The files given as one text split at "," and ";"; true when sent.
bool SendMailMapiFileList(const std::string& recipients, const std::string& subject, const std::string& body,
                          const std::string& fileListText);
// The reporter services' mail client: true when sent.
bool SendMailByClient(const std::string& addresses, const std::string& subject, const std::string& body,
                      const std::vector<std::string>& files);

// Starts the registered mailto handler; the report text goes after the
// body. True when the client started (and ended, or outlived the wait). A
// failure is recorded (eeEmailShellError).
bool SendMailShell(const std::string& recipients, const std::string& subject, const std::string& body);

// Letters, digits and "-" as they stand, every other byte as "%XX".
std::string EscapeMailtoText(const std::string& text);
// The mailto URL whose command line (the handler's template with "%1"
// replaced) stays within the system's 32767 characters: a text too long is
// cut at a line end, and a last line says that the whole report is in the
// log file.
std::string BuildMailtoURL(const std::string& commandTemplate, const std::string& recipients,
                           const std::string& subject, const std::string& text);
// The longest command line CreateProcess takes, without its terminating zero.
inline constexpr std::size_t MaxCommandLine = 32766;

} // namespace kv::crashreport
