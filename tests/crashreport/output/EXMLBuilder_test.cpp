// The XML copy of a log: the element writer, and reports of the current
// layout (made by the report builder itself) and of the 4.x layout turned
// into elements; every document written is checked by the host's xmllint,
// and its contents queried with xmllint's XPath.
#include "crashreport/output/EXMLBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FixedReportFacts.h"
#include "common/HostScript.h"
#include "common/TestSupport.h"
#include "crashreport/core/EBase64.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EEncrypt.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/ELogText.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;

namespace {

// ---- The host's xmllint on a document

class XmlFiles {
public:
    // Each instance works in its own scratch folder, and file names are appended to it directly.
    explicit XmlFiles(const wchar_t* name) : folder_(kvtest::ScratchFolder(name)) {}

    // "" when xmllint --noout finds the document well-formed, else its words.
    std::string Check(const std::string& xml, const std::wstring& name = L"doc.xml")
    {
        kvtest::WriteBytes(folder_ + name, xml);
        const std::string file = kv::WideToAnsi(name);
        // The script runs in the folder and quotes the name in single quotes, so names must not
        // contain a single quote.
        const int code = kvtest::RunHostScript(folder_, name + L".lint", "xmllint --noout '" + file + "'\n", 60000);
        if (code == 0) return "";
        // A non-zero exit code comes back together with xmllint's captured output, so a failed
        // check shows why it failed.
        return "xmllint (" + std::to_string(code) + "):\n" + kvtest::ReadBytes(folder_ + name + L".lint.sh.out");
    }
    // What xmllint's XPath gives for each expression, one answer a line.
    std::vector<std::string> Query(const std::string& xml, const std::vector<std::string>& expressions)
    {
        kvtest::WriteBytes(folder_ + L"query.xml", xml);
        std::string script;
        for (const std::string& expression : expressions)
            script += "printf '%s\\n' \"$(xmllint --xpath \"" + expression + "\" query.xml)\" >> answers.txt\n";
        ::DeleteFileW((folder_ + L"answers.txt").c_str());
        const int code = kvtest::RunHostScript(folder_, L"query", script, 60000);
        // A failed script is reported, but whatever answers exist are still returned, so the
        // comparison shows which ones are missing.
        EXPECT_EQ(code, 0) << kvtest::ReadBytes(folder_ + L"query.sh.out");
        std::vector<std::string> answers;
        const std::string text = kvtest::ReadBytes(folder_ + L"answers.txt");
        // Splitting on '\n' keeps empty middle lines as "" and adds no entry after the final
        // newline. For example, "2\n\nx\n" gives {"2", "", "x"}.
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            answers.push_back(text.substr(start, end - start));
        }
        return answers;
    }
    const std::wstring& Folder() const { return folder_; }

private:
    std::wstring folder_;
};

// ---- A report of the current layout, by the report builder

TThreadCaptionFacts Threads(std::uint32_t threadId)
{
    // Stub for thread captions: thread 100 is the normal-priority main thread, thread 200 a
    // TScanThread, and any other id gets default facts.
    if (threadId == 100) return {"Normal", "", true};
    if (threadId == 200) return {"Higher", "TScanThread", false};
    return {};
}

std::string Listing(const void* address, std::string& heading)
{
    // The listing's first line, "; Main.cpp 42", comes back as the Comment " Main.cpp 42", and the
    // exception line splits into a Command and a Comment.
    heading = "Assembler Information:\r\n" + std::string(40, '-');
    char line[64];
    std::snprintf(line, sizeof line, "%08X  mov eax, [eax]  ; <-- EXCEPTION\r\n",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
    return std::string("; Main.cpp 42\r\n") + line + "00401A30  ret\r\n";
}

class CurrentLayoutReport {
public:
    // The reporter-service stubs are installed in the member initializers, before the report state
    // is filled, so BuildLogText uses them.
    explicit CurrentLayoutReport(std::wstring message)
        : error_(std::move(message)), threads_(&TReporterServices::ThreadCaptionFacts, Threads),
          listing_(&TReporterServices::AssemblerSection, Listing)
    {
        for (int i = 0; i < 64; ++i) stack_[i] = static_cast<std::uint8_t>(0xA0 + i);
        for (int i = 0; i < 256; ++i) code_[i] = static_cast<std::uint8_t>(i);
        kvtest::FillFixedReportState(error_);
        TReportState& report = CurrentReport();
        report.ExceptionAddress = code_;
        report.StackPoint = stack_;
        // Each register gets a distinct value, so the attribute read back (EAX, EIP) shows it came
        // from the right register.
        context_.Eax = 0x11111111;
        context_.Edi = 0x22222222;
        context_.Ebx = 0x33333333;
        context_.Esi = 0x44444444;
        context_.Ecx = 0x55555555;
        context_.Esp = 0x66666666;
        context_.Edx = 0x77777777;
        context_.Eip = 0x88888888;
        report.Context = &context_;

        auto* exe = modules_.Add(std::make_unique<TOspreyModuleInfo>());
        exe->Handle = reinterpret_cast<HMODULE>(0x00400000);
        exe->Name = "C:\\Kv\\Kestrelvane.exe";
        // Angle brackets, ampersand and quotes go through escaping and come back unchanged through
        // xmllint's XPath.
        exe->Description = "Junk <cleaner> & \"more\"";
        exe->Version = "1.2.3.4";
        exe->Size = 1234567;
        exe->LastModified = kvtest::Date(2024, 2, 1, 9, 30, 0);
        auto* program = processes_.Add(std::make_unique<TOspreyProcessInfo>());
        *program = TOspreyProcessInfo{1234, "C:\\Kv\\Kestrelvane.exe", "Junk cleaner", "1.2.3.4", 32, 5000000, 7};

        // Thread 100 gives the exception thread two lines, the first being the error line.
        // "@Helper" appears as "_Helper" in the XML.
        Add(100, true, true, ddSourceCode, exe, 0x00401A2B, "Main.cpp", "TForm", "Click", 42, 3);
        Add(100, true, false, ddProcedure, exe, 0x00401B00, "", "", "@Helper", 0, 0);
        // On thread 200 the running entry becomes the RunningThread, and the non-running entry
        // with its custom message becomes a CallingThread below it.
        Add(200, true, false, ddUnitAndProcedure, exe, 0x00402000, "Worker.cpp", "TScanThread", "Execute", 0, 0);
        Add(200, false, false, ddSourceCode, exe, 0x00403000, "Threads.cpp", "", "StartScan", 7, 0)->CustomMsg =
            "created here";
        // BuildLogText writes into CurrentReport().LogText, which is copied before the report
        // state can change.
        SetCurrentOspreyLogOptions(&options_);
        BuildLogText(facts_, {&stack_list_, &modules_, &processes_});
        text_ = CurrentReport().LogText;
    }
    ~CurrentLayoutReport()
    {
        SetCurrentOspreyLogOptions(nullptr);
        // The report state is reset so later tests start from an empty report. The service members
        // are restored afterwards, by their own destructors.
        CurrentReport() = TReportState();
    }
    const std::string& Text() const { return text_; }

private:
    TOspreyDebugInfo* Add(std::uint32_t thread, bool running, bool errorLine, TOspreyDebugDetail detail,
                          TOspreyModuleInfo* module, std::uint32_t address, const char* unit, const char* klass,
                          const char* procedure, std::uint32_t line, std::uint32_t offset)
    {
        return kvtest::AddStackEntry(stack_list_, thread, running, errorLine, detail, module, address, unit, klass,
                                     procedure, line, offset);
    }

    // Declared first so that it exists before the constructor body passes it to
    // FillFixedReportState.
    kv::Exception error_;
    ScopedReporterService<decltype(TReporterServices::ThreadCaptionFacts)> threads_;
    ScopedReporterService<decltype(TReporterServices::AssemblerSection)> listing_;
    std::uint8_t stack_[64];
    std::uint8_t code_[256];
    CONTEXT context_{};
    kvtest::FixedReportFacts facts_;
    TOspreyModuleOptions options_{""};
    TOspreyStackList stack_list_;
    TOspreyModulesList modules_;
    TOspreyProcessesList processes_;
    std::string text_;
};

// ---- A report of the 4.x layout, written by hand

std::string EncipheredCell(const std::string& prefix, const std::string& name, const std::string& password)
{
    // The key is set from the password, the name is encrypted in place, and the result is
    // Base64-encoded behind the prefix.
    TEASetKey(password);
    std::string bytes = name;
    TEAEncryptBuffer(bytes.data(), bytes.data(), bytes.size());
    return prefix + Base64EncodeText(bytes);
}

std::string OlderReport(const std::string& unitCell, const std::string& classCell, const std::string& procedureCell)
{
    const std::string rule = std::string(30, '-') + "\r\n";
    return "OspreyLog 4.2.1\r\n\r\n"
           "Application:\r\n" + rule +
           "  1.1 Start Date : Tue, 5 Mar 2024 00:00:00\r\n"
           "  1.2 Name       : Old.exe\r\n"
           "\r\n"
           "Call Stack Information:\r\n" + rule +
           "|Address |Module |Unit |Class |Procedure |Line |\r\n" + rule +
           "|00401000|Old.exe|" + unitCell + "|" + classCell + "|" + procedureCell + "|42[3]|\r\n"
           "|00401100|Old.exe|Main.pas|      |Run       |50   |\r\n" + rule +
           "\r\n"
           "Modules Information:\r\n" + rule +
           "|Handle  |Name   |Description|Version|Size|Path|\r\n" + rule +
           "|00400000|Old.exe|Old program|4.0    |1000|C:\\Old|\r\n" + rule +
           "\r\n"
           "Registers:\r\n-----------------------------\r\n"
           "EAX: 00000001   EDI: 00000002\r\n"
           "EBX: 00000003   ESI: ????    \r\n"
           "ECX: 00000005   ESP: 0012FF00\r\n"
           "EDX: 00000007   EIP: 00401000\r\n"
           "\r\n"
           "Stack:               Memory Dump:\r\n"
           "------------------   ---------------------------------------------------------------------------\r\n"
           "0012FF00: 00000042   00401000: 8B 00 C3 90 90 90 90 90 90 90 90 90 90 90 90 90  ................\r\n"
           "\r\n"
           // The third heading after the third rule above a table row (the
           // modules table's first): registers, stack, then this one.
           "Steps to reproduce:\r\n" + rule +
           "Click the button.\r\nThen it breaks.\r\n";
}

// ---- The element writer

TEST(XMLItem, ElementsRenderIndentedWithEscapedValuesAndFields)
{
    TXMLItem root("Root");
    root.AddField("Name", "a<b & \"c\"");
    TXMLItem* child = root.AddItem("Child");
    child->SetValue("x\ty<");
    child->AddField("Empty", "");
    root.AddItem("Empty");
    EXPECT_EQ(child->Parent(), &root);
    // Values use decimal character references, fields become attributes, empty items close
    // themselves, and children are indented two spaces with CRLF line ends.
    EXPECT_EQ(root.XMLText(), "<Root Name=\"a&#060;b &#038; &#034;c&#034;\">\r\n"
                              "  <Child Empty=\"\">x&#009;y&#060;</Child>\r\n"
                              "  <Empty/>\r\n"
                              "</Root>\r\n");
}

TEST(XMLItem, ReferencesTakeTheDigitsTheyNeedAndForbiddenCharactersAreReplaced)
{
    struct Case {
        const char* name;
        std::string text;
        std::string xml;
    };
    // References are zero-padded to at least three digits and grow when needed (8364). High bytes
    // are read as code page 1252, and control characters XML forbids become 65533.
    const Case cases[] = {
        {"less-than", "<", "&#060;"},
        {"line feed", "\n", "&#010;"},
        {"e acute of code page 1252", "\xE9", "&#233;"},
        {"the euro sign of code page 1252", "\x80", "&#8364;"},
        {"a control character XML forbids", "\x01", "&#65533;"},
        {"plain text", "Plain text.", "Plain text."},
        {"apostrophe and greater-than", "'>", "&#039;&#062;"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeXMLText(c.text), c.xml) << c.name;
}

TEST(XMLDocument, AnEmptyLogIsAnEmptyDoc)
{
    // No reports and an empty password give only the root element.
    EXPECT_EQ(LogXMLDocument({}, ""), "<Doc>\r\n</Doc>\r\n");
}

// ---- Reports

TEST(XMLDocument, ACurrentReportHasEveryPartAndPassesXmllint)
{
    const CurrentLayoutReport report(L"Disk full");
    // Two logs, the first with trailing empty lines, so the document must hold two Log elements.
    const std::string xml = LogXMLDocument({report.Text() + "\r\n\r\n\r\n", report.Text()}, "");
    XmlFiles files(L"xml-current");
    ASSERT_EQ(files.Check(xml), "");
    // A current-layout report has no reproduce text, so no such element is written.
    EXPECT_EQ(xml.find("<HoToReproduce"), std::string::npos);
    const std::vector<std::string> answers = files.Query(
        xml, {"count(/Doc/Log)", "string(/Doc/Log[1]/@Version)", "count(/Doc/Log[1]/General/Group)",
              "string(/Doc/Log[1]/General/Group[1]/@ID)", "string(/Doc/Log[1]/General/Group[1]/@Label)",
              "string(/Doc/Log[1]/General/Group[2]/Line[6]/@ID)", "string(/Doc/Log[1]/General/Group[2]/Line[6]/@Label)",
              "string(/Doc/Log[1]/General/Group[2]/Line[6]/@Value)",
              "string(/Doc/Log[1]/General/Group[2]/Line[10]/@Value)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/@ID)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/@Priority)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/@MainThread)",
              "count(/Doc/Log[1]/CallStack/ExceptionThread/Line)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/Line[1]/@Procedure)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/Line[1]/@Number)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/Line[1]/@Offset)",
              "string(/Doc/Log[1]/CallStack/ExceptionThread/Line[2]/@Procedure)",
              "string(/Doc/Log[1]/CallStack/RunningThread/@Class)",
              "string(/Doc/Log[1]/CallStack/RunningThread/@MainThread)",
              "string(/Doc/Log[1]/CallStack/RunningThread/CallingThread/@ID)",
              "string(/Doc/Log[1]/CallStack/RunningThread/CallingThread/Line/@Unit)",
              "string(/Doc/Log[1]/Modules/Module/@Description)", "string(/Doc/Log[1]/Modules/Module/@Modified)",
              "string(/Doc/Log[1]/Modules/Module/@Path)", "string(/Doc/Log[1]/Processes/Process/@Threads)",
              "count(/Doc/Log[1]/Assembler/Line)", "string(/Doc/Log[1]/Assembler/Line[1]/@Comment)",
              "string(/Doc/Log[1]/Assembler/Line[2]/@Command)", "string(/Doc/Log[1]/Assembler/Line[2]/@Comment)",
              "string(/Doc/Log[1]/CPU/Registers/@EAX)", "string(/Doc/Log[1]/CPU/Registers/@EIP)",
              "count(/Doc/Log[1]/CPU/Stack/Line)", "string(/Doc/Log[1]/CPU/MemoryDump/Line[2]/@Bytes)",
              "string(/Doc/Log[1]/CPU/MemoryDump/Line[5]/@Chars)"});
    const std::vector<std::string> expected = {
        "2", "6.0.23", "7", "1", "Application", "2.6", "Message", "Disk full", "",
        "100", "Normal", "True", "2", "Click", "42", "3", "_Helper", "TScanThread", "False", "200", "Threads.cpp",
        "Junk <cleaner> & \"more\"", "2024-02-01 09:30:00", "C:\\Kv", "7", "3", " Main.cpp 42", "mov eax, [eax]",
        "<-- EXCEPTION", "11111111", "88888888", "16", "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
        "@ABCDEFGHIJKLMNO"};
    EXPECT_EQ(answers, expected);
}

TEST(XMLDocument, AMultiLineValueKeepsItsBreaksAndItsEmptyLine)
{
    // The header as the log's own item writer lays a value out: ": " kept
    // as ":_", an empty line as ".", continuation lines indented.
    TLogItem item(0);
    item.AddHeader("Exception");
    item.AddItem("Type", "EWhatever", true);
    item.AddItem("Message", "first line\r\n\r\nthird: last", true);
    item.AddItem("ID", "0BADF00D", true);
    // A minimal report: the version line, the header item, and a call-stack table with no rows.
    const std::string report = "OspreyLog 6.0.23\r\n\r\n" + item.Value() + "\r\nCall Stack Information:\r\n" +
                               std::string(20, '-') + "\r\n|Address|\r\n" + std::string(20, '-') + "\r\n\r\n";
    const std::string xml = ReportXML(report, "");
    // The CRLFs inside the value survive as references, including the empty middle line, and ": "
    // inside the text is kept as it was.
    EXPECT_NE(xml.find("<Line ID=\"1.2\" Label=\"Message\" Value=\"first line&#013;&#010;&#013;&#010;third: last\"/>"),
              std::string::npos)
        << report << xml;
    EXPECT_NE(xml.find("<Line ID=\"1.3\" Label=\"ID\" Value=\"0BADF00D\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Group ID=\"1\" Label=\"Exception\">"), std::string::npos) << xml;
}

TEST(XMLDocument, TheUserPrivilegesKeepTheirSecondLine)
{
    const CurrentLayoutReport report(L"Disk full");
    const std::string xml = ReportXML(report.Text(), "");
    // Only the first 4000 characters are printed on failure, to keep the output short.
    EXPECT_NE(xml.find("Label=\"Privileges\" Value=\"SeShutdownPrivilege             - OFF&#013;&#010;"
                       "SeChangeNotifyPrivilege         - ON\""),
              std::string::npos)
        << xml.substr(0, 4000);
}

TEST(XMLDocument, AnOlderReportHasItsThreadAtOnceAndItsReproduceText)
{
    // In the older layout the call stack goes straight into one ExceptionThread, with no running
    // or calling threads.
    const std::string xml = LogXMLDocument({OlderReport("Main.pas", "TForm1", "Button1Click")}, "");
    XmlFiles files(L"xml-older");
    ASSERT_EQ(files.Check(xml), "");
    const std::vector<std::string> answers = files.Query(
        xml, {"string(/Doc/Log/@Version)", "count(/Doc/Log/CallStack/ExceptionThread)",
              "count(/Doc/Log/CallStack/ExceptionThread/Line)", "string(/Doc/Log/CallStack/ExceptionThread/Line[2]/@Unit)",
              "count(/Doc/Log/Processes)", "count(/Doc/Log/Assembler)", "string(/Doc/Log/Modules/Module/@Path)",
              "count(/Doc/Log/Modules/Module/@Modified)", "string(/Doc/Log/CPU/Registers/@EBX)",
              "count(/Doc/Log/CPU/Registers/@ESI)", "string(/Doc/Log/CPU/Stack/Line/@Value)"});
    const std::vector<std::string> expected = {"4.2.1", "1", "2", "Main.pas", "0", "0", "C:\\Old", "0", "00000003",
                                               "0", "00000042"};
    EXPECT_EQ(answers, expected);
    // The element name is written by the builder exactly as spelled here.
    EXPECT_NE(xml.find("<HoToReproduce Text=\"Click the button.&#013;&#010;Then it breaks."), std::string::npos) << xml;
}

TEST(XMLDocument, ProtectedNamesAreReadWithTheLogsPasswordOnly)
{
    const std::string password = "log password";
    // The "?p" prefix makes the decoded unit come back with ".cpp" appended, while the class and
    // procedure use "?" and come back as decoded.
    const std::string unit = EncipheredCell("?p", "Secret", password);
    const std::string klass = EncipheredCell("?", "TVault", password);
    const std::string procedure = EncipheredCell("?", "TVault.@Open", password);
    const std::string report = OlderReport(unit, klass, procedure);

    const std::string opened = ReportXML(report, password);
    EXPECT_NE(opened.find("Unit=\"Secret.cpp\" Class=\"TVault\" Procedure=\"_Open\""), std::string::npos) << opened;

    // With a wrong password, and below with none, each protected cell is kept exactly as written.
    const std::string wrong = ReportXML(report, "not it");
    EXPECT_NE(wrong.find("Unit=\"" + unit + "\" Class=\"" + klass + "\" Procedure=\"" + procedure + "\""),
              std::string::npos)
        << wrong;
    const std::string none = ReportXML(report, "");
    EXPECT_NE(none.find("Unit=\"" + unit + "\""), std::string::npos);
    XmlFiles files(L"xml-protected");
    // Whether or not names could be decoded, the whole document must still be well-formed.
    EXPECT_EQ(files.Check(LogXMLDocument({report}, password)), "");
}

TEST(XMLDocument, ADamagedReportGivesFewerElementsNeverAFailure)
{
    const CurrentLayoutReport report(L"Disk full");
    const std::string& text = report.Text();
    XmlFiles files(L"xml-damaged");
    // Cut anywhere: in the header, the tables, the listing, the CPU block.
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{40}, text.size() / 3, text.size() / 2,
                               text.find("|00401A2B"), text.find("Registers:") + 12, text.size() - 30, text.size() - 1}) {
        std::string xml;
        ASSERT_NO_THROW(xml = LogXMLDocument({text.substr(0, length)}, "")) << "cut at " << length;
        EXPECT_EQ(files.Check(xml, L"cut-" + std::to_wstring(length) + L".xml"), "") << "cut at " << length;
    }
    std::string garbage;
    // 37 has no common factor with 256, so every byte value appears among the 3000 characters.
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 37) % 256);
    // Fragments made of only a rule, a table bar or a colon probe the section detection with
    // almost no content.
    EXPECT_EQ(files.Check(LogXMLDocument({garbage, "-\r\n|\r\n:\r\n-", "EAX"}, "x"), L"garbage.xml"), "");
}

// ---- The copy the sender writes

TEST(XMLCopy, TheLogCopyIsWrittenWithThePasswordTheEventGives)
{
    const std::wstring folder = kvtest::ScratchFolder(L"xml-copy");
    const std::string password = "event password";
    const std::string report = OlderReport(EncipheredCell("?p", "Hidden", password), "", "Run");
    {
        // The block closes the log file before it is read back.
        TLogFile log(kv::WideToAnsi(folder + L"Report.elf"), false);
        log.Append(report, -1);
        log.Append(OlderReport("Main.pas", "", "Two"), -1);
        log.Save();
    }
    // The log list has to exist before OspreyLogList() can take the handler.
    CreateOspreyLogList();
    TOspreyLogHandler handler;
    // The copy gets its password only through this event, so the protected unit can be read only
    // if the handler is called.
    handler.OnPasswordRequest = [&](TOspreyExceptionRecord*, std::string& value) { value = password; };
    OspreyLogList()->Add(&handler);
    SaveXMLLogCopyFile(kv::WideToAnsi(folder + L"Report.elf"), kv::WideToAnsi(folder + L"Report.xml"));
    // The handler is removed so no later test calls back into this stack frame.
    OspreyLogList()->Remove(&handler);

    const std::string xml = kvtest::ReadBytes(folder + L"Report.xml");
    EXPECT_EQ(xml.rfind("<Doc>\r\n  <Log Version=\"4.2.1\">\r\n", 0), 0u) << xml.substr(0, 200);
    EXPECT_NE(xml.find("Unit=\"Hidden.cpp\""), std::string::npos);
    // The second report must appear too, so the copy covers every report in the log file, not just
    // the first.
    EXPECT_NE(xml.find("Procedure=\"Two\""), std::string::npos) << "both reports of the log";
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Doc>\r\n");
    XmlFiles files(L"xml-copy-check");
    EXPECT_EQ(files.Check(xml), "");
}

} // namespace
