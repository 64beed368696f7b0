/*
 * Checks the text that BuildLogText writes against a small model of its tables. Row pads each cell
 * to its column width between bars, Dashes draws rules, and the Expected functions assemble the
 * call stack, module, process and CPU parts from fixed facts. The ReportText fixture commits a
 * page at a fixed address, so the stack and memory dump show known addresses and bytes. It also
 * fills the shared current report, installs fixed thread captions and an assembler listing as
 * reporter services, and builds the stack, module and process lists. TearDown undoes the shared
 * parts, and the other tests vary options, services and entries or call the smaller formatting
 * functions.
 */
#include "crashreport/output/ELogText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FixedReportFacts.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/output/ELogManager.h"
#include "crashreport/output/EXMLBuilder.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;
using kvtest::Date;
using kvtest::FixedReportFacts;

namespace {

// ---- A small model of the tables, written from the layout rules

std::string Row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths)
{
    // Each cell is preceded by a bar and padded with blanks to its width, then a bar and CRLF
    // close the row; each cell must be no longer than its width.
    std::string row;
    for (std::size_t i = 0; i < widths.size(); ++i) row += "|" + cells[i] + std::string(widths[i] - cells[i].size(), ' ');
    return row + "|\r\n";
}

std::string Dashes(std::size_t count) { return std::string(count, '-'); }

// Fixed addresses: the golden report prints them.
constexpr std::uintptr_t FixedPage = 0x3F000000;
// The stack starts at the page, and the code 0x100 bytes into it, where the bytes 0 to 255 are
// written.
constexpr std::uintptr_t StackAt = FixedPage;
constexpr std::uintptr_t CodeAt = FixedPage + 0x100;

TThreadCaptionFacts FixedThreads(std::uint32_t threadId)
{
    if (threadId == 100) return {"0", "", true};
    if (threadId == 200) return {"2", "TScanThread", false};
    return {};
}

// Gives a heading with a 40-dash rule and one listing line; the report prints both as they are.
std::string FixedListing(const void*, std::string& heading)
{
    heading = "Assembler Information:\r\n" + Dashes(40);
    return "3F000100  mov eax, [eax]  ; <-- EXCEPTION\r\n";
}

// With an empty listing, the report writes its own bare heading with a 22-dash rule.
std::string EmptyListing(const void*, std::string&) { return {}; }

class ReportText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // VirtualAlloc with a base address either commits the page there or fails. The test is
        // then skipped, and TearDown frees nothing because page_ stays null.
        page_ = static_cast<std::uint8_t*>(::VirtualAlloc(reinterpret_cast<void*>(FixedPage), 4096,
                                                          MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (page_ == nullptr) GTEST_SKIP() << "the fixed page is taken in this process";
        // The first 16 dwords of the stack are 0xA0000000 plus their index, the values shown in
        // the dump's stack column.
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t value = 0xA0000000u + i;
            std::memcpy(page_ + 4 * i, &value, 4);
        }
        // From 0x100 on, the page holds each byte value 0..255 once, so the dump's memory column
        // covers them all in 16 lines.
        for (int i = 0; i < 256; ++i) page_[0x100 + i] = static_cast<std::uint8_t>(i);

        // CurrentReport is shared state. It is filled from error_, then its exception address,
        // stack point and context are pointed at the page and at context_.
        kvtest::FillFixedReportState(error_);
        TReportState& report = CurrentReport();
        report.ExceptionAddress = reinterpret_cast<const void*>(CodeAt);
        report.StackPoint = reinterpret_cast<const void*>(StackAt);
        context_.Eax = 0x11111111;
        context_.Edi = 0x22222222;
        context_.Ebx = 0x33333333;
        context_.Esi = 0x44444444;
        context_.Ecx = 0x55555555;
        context_.Esp = StackAt;
        context_.Edx = 0x66666666;
        context_.Eip = CodeAt;
        // The report keeps the address of context_, so the fixture must outlive every Build.
        report.Context = &context_;

        // The exe's description holds a "|", the kernel's a CRLF; the table shows each such
        // character as "?".
        auto* exe = modules_.Add(std::make_unique<TOspreyModuleInfo>());
        exe->Handle = reinterpret_cast<HMODULE>(0x00400000);
        exe->Name = "C:\\Kv\\Kestrelvane.exe";
        exe->Description = "Junk | cleaner";
        exe->Version = "1.2.3.4";
        exe->Size = 1234567;
        exe->LastModified = Date(2024, 2, 1, 9, 30, 0);
        auto* kernel = modules_.Add(std::make_unique<TOspreyModuleInfo>());
        kernel->Handle = reinterpret_cast<HMODULE>(0x7C800000);
        kernel->Name = "C:\\windows\\system32\\kernel32.dll";
        kernel->Description = "Windows\r\nkernel";
        kernel->Version = "6.1.7601.17514";
        kernel->Size = 100;
        kernel->LastModified = Date(2010, 11, 20, 12, 0, 0);

        // Thread 100 raised the exception, its first entry being the error line. Its third entry,
        // with no detail and no module, does not appear in the expected table. Thread 200 has a
        // running entry and a calling entry, whose custom message is shown in parentheses after
        // that caption.
        AddEntry(100, true, true, ddSourceCode, exe, 0x00401A2B, "Main.cpp", "TForm", "Click", 42, 3);
        AddEntry(100, true, false, ddProcedure, kernel, 0x7C801234, "", "", "Sleep", 0, 0);
        AddEntry(100, true, false, ddNone, nullptr, 0x00000010, "", "", "", 0, 0);
        AddEntry(200, true, false, ddUnitAndProcedure, exe, 0x00402000, "Worker.cpp", "TScanThread", "Execute", 0, 0);
        AddEntry(200, false, false, ddSourceCode, exe, 0x00403000, "Threads.cpp", "", "StartScan", 7, 0)->CustomMsg =
            "created here";

        auto* system = processes_.Add(std::make_unique<TOspreyProcessInfo>());
        system->ProcessID = 4;
        system->Name = "System";
        auto* program = processes_.Add(std::make_unique<TOspreyProcessInfo>());
        *program = TOspreyProcessInfo{1234, "C:\\Kv\\Kestrelvane.exe", "Junk cleaner", "1.2.3.4", 32, 5000000, 7};

        // The options are set and the two services replaced last. The services sit in optionals so
        // that TearDown can end them before clearing the options and the report.
        SetCurrentOspreyLogOptions(&options_);
        threads_.emplace(&TReporterServices::ThreadCaptionFacts, FixedThreads);
        listing_.emplace(&TReporterServices::AssemblerSection, FixedListing);
    }
    void TearDown() override
    {
        listing_.reset();
        threads_.reset();
        SetCurrentOspreyLogOptions(nullptr);
        CurrentReport() = TReportState();
        if (page_ != nullptr) ::VirtualFree(page_, 0, MEM_RELEASE);
    }

    TOspreyDebugInfo* AddEntry(std::uint32_t thread, bool running, bool errorLine, TOspreyDebugDetail detail,
                               TOspreyModuleInfo* module, std::uint32_t address, const char* unit, const char* klass,
                               const char* procedure, std::uint32_t line, std::uint32_t offset)
    {
        return kvtest::AddStackEntry(stack_, thread, running, errorLine, detail, module, address, unit, klass,
                                     procedure, line, offset);
    }

    // BuildLogText writes into the shared current report, and Build returns its LogText.
    std::string Build()
    {
        BuildLogText(facts_, {&stack_, &modules_, &processes_});
        return CurrentReport().LogText;
    }

    std::uint8_t* page_ = nullptr;
    std::optional<ScopedReporterService<decltype(TReporterServices::AssemblerSection)>> listing_;
    std::optional<ScopedReporterService<decltype(TReporterServices::ThreadCaptionFacts)>> threads_;
    kv::Exception error_{L"Disk full"};
    CONTEXT context_{};
    FixedReportFacts facts_;
    TOspreyModuleOptions options_{""};
    TOspreyStackList stack_;
    TOspreyModulesList modules_;
    TOspreyProcessesList processes_;
};

// Each width is the widest cell of its column, e.g. 15 for "Kestrelvane.exe" and 16 for the
// "Procedure/Method" header. The rule is their sum plus seven bars, 66 + 7 = 73, so a caption or
// separator row is a single cell of 71. Line cells read "line[offset]", e.g. "42[3]".
std::string ExpectedCallStack()
{
    const std::vector<std::size_t> widths = {8, 15, 11, 11, 16, 5};
    const std::vector<std::size_t> whole = {71};
    const std::string separator = Row({Dashes(71)}, whole);
    return "Call Stack Information:\r\n" + Dashes(73) + "\r\n" +
           Row({"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"}, widths) + Dashes(73) + "\r\n" +
           Row({"*Exception Thread: ID=100; Priority=0; Class=; [Main]"}, whole) + separator +
           Row({"00401A2B", "Kestrelvane.exe", "Main.cpp", "TForm", "Click", "42[3]"}, widths) +
           Row({"7C801234", "kernel32.dll", "", "", "Sleep", ""}, widths) + separator + Row({""}, whole) +
           Row({"Running Thread: ID=200; Priority=2; Class=TScanThread"}, whole) + separator +
           Row({"00402000", "Kestrelvane.exe", "Worker.cpp", "TScanThread", "Execute", ""}, widths) + separator +
           Row({"Calling Thread: ID=200; Priority=2; Class=TScanThread (created here)"}, whole) + separator +
           Row({"00403000", "Kestrelvane.exe", "Threads.cpp", "", "StartScan", "7[0]"}, widths) + Dashes(73) +
           "\r\n\r\n";
}

// Name is the file name and Path its folder. The widths sum to 97, and eight bars make the rule
// 105.
std::string ExpectedModules()
{
    const std::vector<std::size_t> widths = {8, 15, 15, 14, 7, 19, 19};
    return "Modules Information:\r\n" + Dashes(105) + "\r\n" +
           Row({"Handle", "Name", "Description", "Version", "Size", "Modified", "Path"}, widths) + Dashes(105) +
           "\r\n" +
           Row({"00400000", "Kestrelvane.exe", "Junk ? cleaner", "1.2.3.4", "1234567", "2024-02-01 09:30:00", "C:\\Kv"},
               widths) +
           Row({"7C800000", "kernel32.dll", "Windows??kernel", "6.1.7601.17514", "100", "2010-11-20 12:00:00",
                "C:\\windows\\system32"},
               widths) +
           Dashes(105) + "\r\n\r\n";
}

// The widths sum to 65, and nine bars make the rule 74.
std::string ExpectedProcesses()
{
    const std::vector<std::size_t> widths = {4, 15, 12, 7, 7, 8, 7, 5};
    return "Processes Information:\r\n" + Dashes(74) + "\r\n" +
           Row({"ID", "Name", "Description", "Version", "Memory", "Priority", "Threads", "Path"}, widths) +
           Dashes(74) + "\r\n" + Row({"4", "System", "", "", "0", "", "??", ""}, widths) +
           Row({"1234", "Kestrelvane.exe", "Junk cleaner", "1.2.3.4", "5000000", "Normal", "7", "C:\\Kv"}, widths) +
           Dashes(74) + "\r\n\r\n";
}

std::string ExpectedMemoryDump()
{
    std::string dump;
    for (int line = 0; line < 16; ++line) {
        char text[64];
        std::snprintf(text, sizeof text, "%08X: %08X   %08X: ", static_cast<unsigned>(StackAt + 4 * line),
                      0xA0000000u + line, static_cast<unsigned>(CodeAt + 16 * line));
        dump += text;
        std::string characters;
        for (int i = 0; i < 16; ++i) {
            const int byte = 16 * line + i;
            std::snprintf(text, sizeof text, "%02X ", byte);
            dump += text;
            characters += (byte < 32 || byte > 126) ? '.' : static_cast<char>(byte);
        }
        dump += " " + characters + "\r\n";
    }
    return dump;
}

// The 18 dashes under "Stack:" match "3F000000: A0000000". The 75 under "Memory Dump:" match 10
// for the address, 48 for the byte cells, a blank and 16 characters. "Stack:" plus 15 blanks puts
// "Memory Dump:" above its column, 18 + 3 along.
std::string ExpectedCPU(const std::string& registers, const std::string& dump)
{
    return "Registers:\r\n" + Dashes(29) + "\r\n" + registers + "\r\n" + "Stack:" + std::string(15, ' ') +
           "Memory Dump:\r\n" + Dashes(18) + "   " + Dashes(75) + "\r\n" + dump;
}

const std::string FixedRegisters = "EAX: 11111111   EDI: 22222222\r\n"
                                   "EBX: 33333333   ESI: 44444444\r\n"
                                   "ECX: 55555555   ESP: 3F000000\r\n"
                                   "EDX: 66666666   EIP: 3F000100\r\n";

// The 00401A2B in the shared header text is replaced by the fixture's exception address.
std::string ExpectedHeader()
{
    std::string header = kvtest::FixedHeaderText();
    header.replace(header.find("00401A2B"), 8, "3F000100");
    return header;
}

// Beyond the whole text, EntireLogText must equal LogText, CallStackText must hold exactly the
// three tables, and no four line breaks may follow one another.
TEST_F(ReportText, WholeReportFromFixedFacts)
{
    const std::string expected = ExpectedHeader() + "\r\n" + ExpectedCallStack() + ExpectedModules() +
                                 ExpectedProcesses() + "Assembler Information:\r\n" + Dashes(40) + "\r\n" +
                                 "3F000100  mov eax, [eax]  ; <-- EXCEPTION\r\n" + "\r\n" +
                                 ExpectedCPU(FixedRegisters, ExpectedMemoryDump());
    EXPECT_EQ(Build(), expected);
    const TReportState& report = CurrentReport();
    EXPECT_EQ(report.EntireLogText, report.LogText);
    EXPECT_EQ(report.CallStackText, ExpectedCallStack() + ExpectedModules() + ExpectedProcesses());
    EXPECT_EQ(report.DialogErrorText,
              "An error has occurred during program execution.\r\nPlease read the following information for further "
              "details.\r\n\r\n");
    EXPECT_EQ(report.LogText.find("\r\n\r\n\r\n\r\n"), std::string::npos);
}

TEST_F(ReportText, WithoutTheOptionsOnlyTheHeadingsStay)
{
    // With no log options the call stack stays. The later parts keep only their headings, each
    // ruled as long as the heading with its colon: 20 for "Modules Information:", 10 for
    // "Registers:".
    options_.SetLogOptions({});
    const std::string text = Build();
    EXPECT_EQ(text, ExpectedHeader() + "\r\n" + ExpectedCallStack() + "Modules Information:\r\n" + Dashes(20) +
                        "\r\n\r\nProcesses Information:\r\n" + Dashes(22) + "\r\n\r\n" +
                        "Assembler Information:\r\n" + Dashes(22) + "\r\n\r\nRegisters:\r\n" + Dashes(10) +
                        "\r\n\r\n");
}

TEST_F(ReportText, UnreadableAddressGivesTheBareAssemblerHeadingAndTheReportSurvivesTheLog)
{
    ReplaceReporterService(&TReporterServices::AssemblerSection, EmptyListing);
    CurrentReport().Context = nullptr;
    CurrentReport().StackPoint = nullptr;
    const std::string text = Build();
    const std::string tail = ExpectedProcesses() + "Assembler Information:\r\n" + Dashes(22) + "\r\n\r\n" +
                             ExpectedCPU("EAX: ????       EDI: ????    \r\n"
                                         "EBX: ????       ESI: ????    \r\n"
                                         "ECX: ????       ESP: ????    \r\n"
                                         "EDX: ????       EIP: ????    \r\n",
                                         "");
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("\r\n\r\n\r\n\r\n"), std::string::npos);

    // Stored and read back, the report keeps its CPU part.
    const std::string file = kv::WideToAnsi(kvtest::ScratchFolder(L"reporttext")) + "Report.elf";
    {
        TLogFile log(file, false);
        log.Append(text, -1);
        log.Append(text, -1);
        log.Save();
    }
    TLogFile log(file, true);
    ASSERT_EQ(log.Count(), 2);
    EXPECT_NE(log.Items(1).find("EDX: ????       EIP: ????    \r\n"), std::string::npos);
    // Item 2.7 of the second stored report reads back with the value from the fixed header.
    EXPECT_EQ(log.GetItemValue("2.7", 1), "0BADF00D");
}

TEST_F(ReportText, LongHandleCaptionWidensTheColumnWithLeadingZeros)
{
    // The 19-letter caption widens the handle column to 19, and the handle is padded with leading
    // zeros to fill it.
    options_.SetCustomizedTexts(mtModules_Handle, "Module handle value");
    Build();
    EXPECT_NE(CurrentReport().CallStackText.find("\r\n|0000000000000400000|Kestrelvane.exe|"), std::string::npos);
}

// A 16-bit system module has no file of its own to date: its Modified cell
// is empty (no date of the epoch), and the row keeps its seven cells, so the
// XML copy, which splits rows on "|", still finds its path in the seventh.
TEST_F(ReportText, AModuleWhoseDateIsUnknownHasAnEmptyModifiedCell)
{
    // The date of a file that does not exist is 0, and the ASSERT makes sure of that before the
    // build.
    auto* krnl386 = modules_.Add(std::make_unique<TOspreyModuleInfo>());
    krnl386->Handle = reinterpret_cast<HMODULE>(0x7C900000);
    krnl386->Name = "C:\\windows\\system\\krnl386.exe";
    krnl386->Size = 0;
    krnl386->LastModified = FileDateOf(krnl386->Name + ".missing");
    ASSERT_EQ(krnl386->LastModified, 0) << "the date is unknown";
    const std::string text = Build();
    EXPECT_NE(text.find(Row({"7C900000", "krnl386.exe", "", "", "0", "", "C:\\windows\\system"},
                            {8, 15, 15, 14, 7, 19, 19})),
              std::string::npos)
        << CurrentReport().CallStackText;
    EXPECT_EQ(text.find("1899"), std::string::npos);
    EXPECT_NE(ReportXML(text, "").find("<Module Handle=\"7C900000\" Name=\"krnl386.exe\" Description=\"\" "
                                       "Version=\"\" Size=\"0\" Modified=\"\" Path=\"C:\\windows\\system\"/>"),
              std::string::npos)
        << ReportXML(text, "");
}

TEST_F(ReportText, ThreadCaptionWiderThanTheTableIsCutToIt)
{
    // A 300-character message makes the caption far wider than the table, so its row is cut to 73
    // characters and still ends "x|".
    stack_.Items(0)->CustomMsg = std::string(300, 'x');
    Build();
    const std::string& text = CurrentReport().CallStackText;
    const std::size_t row = text.find("|*Exception Thread:");
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(text.find("\r\n", row) - row, 73u);
    EXPECT_EQ(text.substr(text.find("\r\n", row) - 2, 2), "x|");
}

TEST_F(ReportText, WithoutACallStackTheTableIsEmpty)
{
    // With no stack list, the widths come from the headers alone, 43 in all, and seven bars make
    // 50. The body is empty, so a second rule closes the table.
    BuildLogText(facts_, {nullptr, &modules_, &processes_});
    const std::string rule = Dashes(8 + 6 + 4 + 5 + 16 + 4 + 7);
    EXPECT_EQ(CurrentReport().CallStackText.substr(0, CurrentReport().CallStackText.find("Modules")),
              "Call Stack Information:\r\n" + rule + "\r\n" +
                  Row({"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"}, {8, 6, 4, 5, 16, 4}) +
                  rule + "\r\n" + rule + "\r\n\r\n");
}

TEST_F(ReportText, EntriesOfHiddenDetailsAreLeftOut)
{
    // With no call-stack options, a library procedure (Sleep) and a unit and procedure with no
    // line (Execute) are left out, while entries with source lines stay.
    options_.SetCallStackOptions({});
    Build();
    const std::string& text = CurrentReport().CallStackText;
    EXPECT_EQ(text.find("Sleep"), std::string::npos);   // a library's procedure
    EXPECT_EQ(text.find("Execute"), std::string::npos); // unit and procedure without a line
    EXPECT_NE(text.find("Click"), std::string::npos);
    EXPECT_NE(text.find("StartScan"), std::string::npos);
}

// A thread that faulted at an address the report knows nothing of (outside
// any module, or in a library without names) is still the exception thread:
// its rows start with the fault's address under its marked caption, however
// little else of that thread is shown.
struct UnknownFaultCase {
    // Module is the text expected right after the fault's address cell.
    const char* Name;
    TOspreyDebugDetail Detail;
    bool InKernel;
    std::uint32_t Address;
    const char* Module;
};

class ReportTextUnknownFault : public ReportText, public ::testing::WithParamInterface<UnknownFaultCase> {};

TEST_P(ReportTextUnknownFault, MarksTheExceptionThreadAndShowsTheFaultsAddress)
{
    // Thread 300 gets the fault entry, an unnamed entry at 0x7C805678, then a named kernel
    // procedure, and thread 100 follows. Only DLLs are enabled.
    const UnknownFaultCase& fault = GetParam();
    stack_.Clear();
    TOspreyModuleInfo* kernel = fault.InKernel ? modules_.Items(1) : nullptr;
    AddEntry(300, true, true, fault.Detail, kernel, fault.Address, "", "", "", 0, 0);
    AddEntry(300, true, false, ddModule, kernel, 0x7C805678, "", "", "", 0, 0);
    AddEntry(300, true, false, ddProcedure, modules_.Items(1), 0x7C801234, "", "", "BaseThreadInitThunk", 0, 0);
    AddEntry(100, true, false, ddSourceCode, modules_.Items(0), 0x00401A2B, "Main.cpp", "TForm", "Click", 42, 3);
    options_.SetCallStackOptions({csoShowDLLs});
    Build();
    const std::string& text = CurrentReport().CallStackText;
    const std::size_t caption = text.find("|*Exception Thread: ID=300; Priority=??; Class=");
    ASSERT_NE(caption, std::string::npos) << text;
    char address[16];
    // The address is printed as the table does: eight hex digits between bars.
    std::snprintf(address, sizeof address, "|%08X|", fault.Address);
    const std::size_t faultRow = text.find(std::string(address) + fault.Module);
    EXPECT_GT(faultRow, caption) << text;
    EXPECT_LT(faultRow, text.find("BaseThreadInitThunk")) << text;
    EXPECT_EQ(text.find("Running Thread: ID=300"), std::string::npos) << text;
    EXPECT_EQ(text.find("7C805678"), std::string::npos) << "a row of an unknown place other than the fault's";
    EXPECT_NE(text.find("Running Thread: ID=100"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReportTextUnknownFault,
    ::testing::Values(UnknownFaultCase{"OutsideAnyModule", ddNone, false, 0x00000010, "      "},
                      UnknownFaultCase{"InALibraryWithoutNames", ddModule, true, 0x7C80ABCD, "kernel32.dll"}),
    [](const ::testing::TestParamInfo<UnknownFaultCase>& info) { return std::string(info.param.Name); });

// A leak caption gets a leading "+" when the second argument is true. Once ErrorLine is set, the
// same thread is captioned as the exception thread. SanitizeCellText turns each "|", CR and LF
// into "?". FormatSectionHeading rules a heading as long as the heading with its colon, and a
// memory dump of two nulls is empty.
TEST(ReportPieces, LeakCaptionsAndCells)
{
    TOspreyDebugInfo leak;
    leak.IsALeak = true;
    leak.LeakType = "Data";
    leak.LeakSize = 64;
    leak.LeakCount = 2;
    EXPECT_EQ(FormatThreadsInfo(leak, true), "+Memory Leak: Type=Data; Total size=64; Count=2");
    leak.LeakType = "kv::Node";
    EXPECT_EQ(FormatThreadsInfo(leak, false), "Memory Leak: Type=kv::Node; Total size=64; Count=2");

    TOspreyDebugInfo unknown;
    unknown.ThreadID = 0x80000001; // shown as 0 when negative
    unknown.RunningThread = true;
    EXPECT_EQ(FormatThreadsInfo(unknown, false), "Running Thread: ID=0; Priority=??");
    unknown.ErrorLine = true;
    EXPECT_EQ(FormatThreadsInfo(unknown, false), "Exception Thread: ID=0; Priority=??");

    EXPECT_EQ(SanitizeCellText("a|b\r\nc"), "a?b??c");
    EXPECT_EQ(FormatSectionHeading("Abc"), "Abc:\r\n----\r\n\r\n");
    EXPECT_EQ(FormatMemoryDump(nullptr, nullptr), "");
}

} // namespace
