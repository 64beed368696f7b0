/*
 * Turns a crash's collected data into the report texts of CurrentReport(). BuildLogText clears
 * those texts and has BuildLogHeader write the header. It then adds the assembler and CPU parts,
 * the call stack table and, when the options ask for them, the modules and processes tables, and
 * joins everything into LogText. Tables are built in TableBuffer, which writes "|"-separated rows
 * into a blank-filled buffer, so cells need no padding of their own; each rule is as wide as a
 * full row. With no options, only source-code call stack rows and the fault row are shown, and
 * every optional part stays a bare heading.
 */
#include "crashreport/output/ELogText.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/EReportState.h"
#include "crashreport/output/EWebTools.h"
#include "platform/Format.h"

namespace kv::crashreport {

namespace {

constexpr std::string_view CRLF = "\r\n";

bool DetailShown(const TOspreyModuleOptions* options, TOspreyDebugDetail detail)
{
    // With no options only ddSourceCode rows pass; IsFaultRow can still let the fault's own row
    // in.
    if (options == nullptr) return detail == ddSourceCode;
    return VisibleDebugDetails(*options).Contains(detail);
}

const TOspreyModuleOptions* Options() { return CurrentOspreyLogOptions(); }

std::string Text(TMessageType type) { return CurrentText(type); }

bool LogOption(TLogOption option)
{
    const TOspreyModuleOptions* options = Options();
    // No options means every log option is off.
    return options != nullptr && options->LogOptions().Contains(option);
}

// Only the low 32 bits are printed, as eight digits with leading zeros: 0x401A3C gives "00401A3C".
std::string Hex8(std::uintptr_t value) { return Format("%.8X", {static_cast<std::uint32_t>(value)}); }

// Rows of "|"-separated cells written in place into one blank-filled buffer
// sized for the rows it may get.
class TableBuffer {
public:
    // The buffer is filled with blanks up front, so a cell shorter than its column is padded by
    // what is already there. maxRows and rowWidth must cover every row written, where a row takes
    // the sum of its widths plus one '|' per column plus one; the extra 2 is CR LF.
    TableBuffer(std::size_t maxRows, std::size_t rowWidth) : buffer_(maxRows * (rowWidth + 2), ' ') {}

    // A value wider than its column is cut to it.
    void WriteTableRow(const std::vector<std::string>& values, const std::vector<std::size_t>& widths)
    {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            buffer_[position_++] = '|';
            // Missing values give empty cells, so one value can fill a one-column row.
            const std::string& value = column < values.size() ? values[column] : empty_;
            std::copy_n(value.begin(), std::min(value.size(), widths[column]), buffer_.begin() + position_);
            position_ += widths[column];
        }
        buffer_[position_++] = '|';
        buffer_[position_++] = '\r';
        buffer_[position_++] = '\n';
    }
    std::string Take()
    {
        // Unused rows are cut off before the text is handed over.
        buffer_.resize(position_);
        return std::move(buffer_);
    }

private:
    std::string buffer_;
    std::size_t position_ = 0;
    const std::string empty_;
};

std::size_t TotalWidth(const std::vector<std::size_t>& widths)
{
    return std::accumulate(widths.begin(), widths.end(), std::size_t{0});
}

std::string CaptionRow(const std::vector<std::string>& captions, const std::vector<std::size_t>& widths)
{
    // One row as wide as every column and its bars; the trailing CR LF from the buffer is cut so
    // the caller places the breaks.
    TableBuffer row(1, TotalWidth(widths) + widths.size() + 1);
    row.WriteTableRow(captions, widths);
    std::string text = row.Take();
    text.resize(text.size() - 2);
    return text;
}

void Widen(std::size_t& width, std::string_view text) { width = std::max(width, text.size()); }

// ---- Call stack

// The fault's own address heads the exception thread's rows whatever is
// known of it: an address outside any module (a jump to nowhere) or in a
// library without names would otherwise leave that thread unmarked, or
// leave it out.
bool IsFaultRow(const TOspreyDebugInfo& entry)
{
    return entry.ErrorLine && entry.RunningThread && !entry.IsALeak;
}

std::string CallStackTable(const TOspreyStackList* stack)
{
    const TOspreyModuleOptions* options = Options();
    std::vector<const TOspreyDebugInfo*> shown;
    if (stack != nullptr) {
        for (const auto& entry : *stack) {
            // Rows with a detail above ddSourceCode are never shown; the rest show when the
            // options allow their detail or when they are the fault row.
            if (entry->DebugDetail <= ddSourceCode &&
                (DetailShown(options, entry->DebugDetail) || IsFaultRow(*entry))) {
                shown.push_back(entry.get());
            }
        }
    }
    const std::vector<std::string> captions = {Text(mtCallStack_Address), Text(mtCallStack_Name),
                                               Text(mtCallStack_Unit),    Text(mtCallStack_Class),
                                               Text(mtCallStack_Procedure), Text(mtCallStack_Line)};
    std::vector<std::size_t> widths(6, 0);
    for (std::size_t i = 0; i < 6; ++i) widths[i] = captions[i].size();
    // The address column is at least eight wide, for Hex8's eight digits.
    widths[0] = std::max<std::size_t>(widths[0], 8);
    for (const TOspreyDebugInfo* entry : shown) {
        Widen(widths[1], CallStackModuleName(*entry));
        Widen(widths[2], entry->UnitName);
        Widen(widths[3], entry->ClassName);
        Widen(widths[4], entry->ProcedureName);
        Widen(widths[5], CallStackLineText(*entry));
    }
    // A six-column row spans the widths plus seven bars, and a one-cell row spans its width plus
    // two bars, so a cell of total + 5 makes both rows equally wide.
    const std::size_t inner = TotalWidth(widths) + 5; // one cell as wide as the table
    const std::string rule(TotalWidth(widths) + 7, '-');

    std::string text = Text(mtDialog_CallStackHeader) + ":\r\n" + rule + "\r\n" + CaptionRow(captions, widths) +
                       "\r\n" + rule + "\r\n";
    if (stack != nullptr) {
        // Each entry writes at most five rows (separator, empty row, thread caption, separator and
        // its own row), and each is inner + 2 wide with its bars.
        TableBuffer body(shown.size() * 5, inner + 2);
        const std::vector<std::size_t> whole = {inner};
        const std::string separator(inner, '-');
        const TOspreyDebugInfo* previous = nullptr;
        for (const TOspreyDebugInfo* entry : shown) {
            // A new caption starts at the first row, at a change of thread or of running state,
            // and at every fault row, so the fault heads a group of its own.
            const bool newGroup = previous == nullptr || entry->ThreadID != previous->ThreadID ||
                                  entry->RunningThread != previous->RunningThread || entry->ErrorLine;
            if (newGroup) {
                if (previous != nullptr) {
                    body.WriteTableRow({separator}, whole);
                    // A running-thread group also gets an empty row above its caption.
                    if (entry->RunningThread) body.WriteTableRow({""}, whole);
                }
                body.WriteTableRow({FormatThreadsInfo(*entry, true)}, whole);
                body.WriteTableRow({separator}, whole);
            }
            // WriteTableRow cuts cells to their columns, but the widths were taken from these same
            // texts, so nothing here is cut.
            body.WriteTableRow({Hex8(entry->Addr), CallStackModuleName(*entry), entry->UnitName, entry->ClassName,
                                entry->ProcedureName, CallStackLineText(*entry)},
                               widths);
            previous = entry;
        }
        text += body.Take();
    }
    // A null stack still gives heading, caption row and rules, with no body.
    return text + rule + "\r\n\r\n";
}

// ---- Modules and processes

std::string TableText(TMessageType heading, const std::vector<std::string>& captions,
                      const std::vector<std::vector<std::string>>& rows, std::vector<std::size_t> widths,
                      std::size_t ruleExtra)
{
    // The widths passed in are minimums that captions and cells can only widen; each row must have
    // no more cells than there are widths.
    for (std::size_t i = 0; i < captions.size(); ++i) Widen(widths[i], captions[i]);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) Widen(widths[i], row[i]);
    // ruleExtra is the bar count, columns plus one, so the rule is as wide as a row: 8 for the
    // seven module columns, 9 for the eight process columns.
    const std::string rule(TotalWidth(widths) + ruleExtra, '-');
    TableBuffer body(rows.size(), TotalWidth(widths) + widths.size() + 1);
    for (const auto& row : rows) body.WriteTableRow(row, widths);
    return Text(heading) + ":\r\n" + rule + "\r\n" + CaptionRow(captions, widths) + "\r\n" + rule + "\r\n" +
           body.Take() + rule + "\r\n\r\n";
}

std::string ModulesTable(const TOspreyModulesList* modules)
{
    const std::vector<std::string> captions = {Text(mtModules_Handle),      Text(mtModules_Name),
                                               Text(mtModules_Description), Text(mtModules_Version),
                                               Text(mtModules_Size),        Text(mtModules_LastModified),
                                               Text(mtModules_Path)};
    // The handle is padded with zeros to its column, which a long caption may widen.
    const std::size_t handleWidth = std::max<std::size_t>(8, captions[0].size());
    std::vector<std::vector<std::string>> rows;
    if (modules != nullptr) {
        for (const auto& module : *modules) {
            // With handleWidth 8, a handle 0x400000 shows as "00400000". Names, descriptions,
            // versions and paths pass through SanitizeCellText so that a '|' or a line break
            // cannot split a row.
            rows.push_back({Format("%." + std::to_string(handleWidth) + "X",
                                   {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(module->Handle))}),
                            SanitizeCellText(ExtractFileName(module->Name)), SanitizeCellText(module->Description),
                            SanitizeCellText(module->Version), std::to_string(module->Size),
                            FormatReportDate(module->LastModified), SanitizeCellText(ExtractFileFolder(module->Name))});
        }
    }
    return TableText(mtDialog_ModulesHeader, captions, rows, {handleWidth, 0, 0, 0, 0, 0, 0}, 8);
}

std::string ProcessesTable(const TOspreyProcessesList* processes)
{
    const std::vector<std::string> captions = {
        Text(mtProcesses_ID),     Text(mtProcesses_Name),     Text(mtProcesses_Description), Text(mtProcesses_Version),
        Text(mtProcesses_Memory), Text(mtProcesses_Priority), Text(mtProcesses_Threads),     Text(mtProcesses_Path)};
    std::vector<std::vector<std::string>> rows;
    if (processes != nullptr) {
        for (const auto& process : *processes) {
            // Texts that come from the processes go through SanitizeCellText as in the modules
            // table.
            rows.push_back({std::to_string(process->ProcessID), SanitizeCellText(ExtractFileName(process->Name)),
                            SanitizeCellText(process->Description), SanitizeCellText(process->Version),
                            std::to_string(process->Memory), PriorityClassName(process->Priority),
                            PriorityNumberText(process->Threads), SanitizeCellText(ExtractFileFolder(process->Name))});
        }
    }
    return TableText(mtDialog_ProcessesHeader, captions, rows, std::vector<std::size_t>(8, 0), 9);
}

// ---- Assembler and CPU

std::string BareAssemblerHeading()
{
    const std::string title = Text(mtDialog_AsmHeader);
    // Unlike FormatSectionHeading, this heading ends without a line break; BuildLogText adds the
    // breaks around it.
    return title + ":\r\n" + std::string(title.size() + 1, '-');
}

std::string RegisterText(const CONTEXT* context, DWORD CONTEXT::*field)
{
    // Without a context each register still takes eight characters, so the columns of the register
    // block stay in place.
    return context != nullptr ? Hex8(context->*field) : "????    ";
}

std::string CPUText(const TReportState& report)
{
    const CONTEXT* context = report.Context;
    // The stack caption is padded to 21 characters, the width of the 18 dashes and three blanks
    // under it, so the memory-dump caption stands over its own rule.
    return Format("%s:\r\n-----------------------------\r\n"
                  "EAX: %s   EDI: %s\r\nEBX: %s   ESI: %s\r\nECX: %s   ESP: %s\r\nEDX: %s   EIP: %s\r\n\r\n"
                  "%s%s:\r\n"
                  "------------------   "
                  "---------------------------------------------------------------------------\r\n%s",
                  {Text(mtCPU_Registers), RegisterText(context, &CONTEXT::Eax), RegisterText(context, &CONTEXT::Edi),
                   RegisterText(context, &CONTEXT::Ebx), RegisterText(context, &CONTEXT::Esi),
                   RegisterText(context, &CONTEXT::Ecx), RegisterText(context, &CONTEXT::Esp),
                   RegisterText(context, &CONTEXT::Edx), RegisterText(context, &CONTEXT::Eip),
                   PadRightText(Text(mtCPU_Stack) + ":", 21), Text(mtCPU_MemoryDump),
                   FormatMemoryDump(report.StackPoint, report.ExceptionAddress, report.StackAddress)});
}

void BuildAssemblerAndCPUParts(TReportState& report)
{
    // With the option off, both parts are still written as headings, so the report keeps its
    // sections.
    if (!LogOption(loSaveAssemblerAndCPUSections)) {
        report.AsmHeading = BareAssemblerHeading();
        report.AsmText.clear();
        report.CPUText = FormatSectionHeading(Text(mtCPU_Registers));
        return;
    }
    const auto listing = ReporterServices().AssemblerSection;
    // The listing comes from a reporter service that may be absent; then no text is made.
    report.AsmText = listing != nullptr ? listing(report.ExceptionAddress, report.AsmHeading) : std::string();
    // Without a listing the heading must still stand: the empty lines around a
    // missing one would make the log's report separator inside the report.
    if (report.AsmText.empty()) report.AsmHeading = BareAssemblerHeading();
    report.CPUText = CPUText(report);
}

} // namespace

std::string CallStackModuleName(const TOspreyDebugInfo& entry)
{
    // A row with no debug detail or no module gets an empty module cell.
    if (entry.DebugDetail == ddNone || entry.ModuleInfo == nullptr) return {};
    return ExtractFileName(entry.ModuleInfo->Name);
}

std::string CallStackLineText(const TOspreyDebugInfo& entry)
{
    if (entry.Line == 0) return {};
    return std::to_string(entry.Line) + "[" + std::to_string(entry.ProcOffsetLine) + "]";
}

std::string FormatSectionHeading(std::string_view title)
{
    // The dashes run one past the title to cover its ':', and the empty line after them closes the
    // section.
    return std::string(title) + ":\r\n" + std::string(title.size() + 1, '-') + "\r\n\r\n";
}

std::string SanitizeCellText(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        // Line breaks and bars would split a table row, so each one becomes '?'.
        if (c == '\r' || c == '\n' || c == '|') c = '?';
    }
    return result;
}

std::string FormatThreadsInfo(const TOspreyDebugInfo& entry, bool marked)
{
    if (entry.IsALeak) {
        // The leak type "Data" is shown in the report's texts; any other type as it is.
        const std::string type = entry.LeakType == "Data" ? Text(mtCallStack_LeakData) : entry.LeakType;
        // marked puts "+" before a leak caption and "*" before the exception thread, the signs
        // that head a group in the call stack table.
        return std::string(marked ? "+" : "") +
               Format("%s: %s=%s; %s=%d; %s=%d",
                      {Text(mtCallStack_LeakCaption), Text(mtCallStack_LeakType), type, Text(mtCallStack_LeakSize),
                       entry.LeakSize, Text(mtCallStack_LeakCount), entry.LeakCount});
    }
    std::string text;
    if (!entry.RunningThread) {
        text = Text(mtCallStack_CallingThread) + ": ";
    } else if (entry.ErrorLine) {
        text = std::string(marked ? "*" : "") + Text(mtCallStack_ExceptionThread) + ": ";
    } else {
        text = Text(mtCallStack_RunningThread) + ": ";
    }
    const auto facts = ReporterServices().ThreadCaptionFacts;
    const TThreadCaptionFacts thread = facts != nullptr ? facts(entry.ThreadID) : TThreadCaptionFacts();
    const std::int32_t id = static_cast<std::int32_t>(entry.ThreadID);
    // An ID that does not fit a signed 32-bit number shows as 0.
    text += Format("%s=%d; %s=%s", {Text(mtCallStack_ThreadID), id < 0 ? 0 : id, Text(mtCallStack_ThreadPriority),
                                    thread.Priority});
    // A marked caption always names the thread class, even an empty one.
    if (marked || !thread.ClassName.empty()) {
        text += Format("; %s=%s", {Text(mtCallStack_ThreadClass), thread.ClassName});
    }
    if (thread.MainThread) text += "; [" + Text(mtCallStack_MainThread) + "]";
    if (!entry.CustomMsg.empty()) text += " (" + entry.CustomMsg + ")";
    return text;
}

std::string FormatMemoryDump(const void* stackPoint, const void* address, std::uint32_t stackAddress)
{
    // All 64 stack bytes and all 256 memory bytes read below must be readable, or the dump is
    // empty.
    if (stackPoint == nullptr || address == nullptr || !IsReadableMemory(stackPoint, 64) ||
        !IsReadableMemory(address, 256)) {
        return {};
    }
    const auto* stack = static_cast<const std::uint8_t*>(stackPoint);
    const auto* memory = static_cast<const std::uint8_t*>(address);
    std::string text;
    for (int line = 0; line < 16; ++line) {
        const std::uint8_t* cell = stack + 4 * line;
        std::uint32_t value = 0;
        // The stack cell is copied byte by byte, so its address need not be aligned.
        std::copy_n(cell, 4, reinterpret_cast<std::uint8_t*>(&value));
        const std::uint8_t* bytes = memory + 16 * line;
        const std::uint32_t shown =
            stackAddress != 0 ? stackAddress + 4 * line : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cell));
        text += Format("%s: %s   %s: ", {Hex8(shown), Hex8(value), Hex8(reinterpret_cast<std::uintptr_t>(bytes))});
        for (int i = 0; i < 16; ++i) text += Format("%.2X ", {bytes[i]});
        text += ' ';
        // Bytes outside 32 to 126 show as '.'.
        for (int i = 0; i < 16; ++i) text += (bytes[i] < 32 || bytes[i] > 126) ? '.' : static_cast<char>(bytes[i]);
        text += CRLF;
    }
    return text;
}


void BuildLogText(TReportFacts& facts, const TReportLists& lists)
{
    TReportState& report = CurrentReport();
    report.DialogErrorText = Text(mtDialog_ErrorMsgCaption) + "\r\n\r\n";
    // Every part is cleared first, so no text of an earlier report is carried into this one.
    report.HeaderText.clear();
    report.CallStackText.clear();
    report.CPUText.clear();
    report.AsmText.clear();
    report.AsmHeading.clear();

    // BuildLogHeader writes the header text of the current report, which the join below needs.
    BuildLogHeader(facts);
    BuildAssemblerAndCPUParts(report);
    report.CallStackText = CallStackTable(lists.CallStack);
    if (LogOption(loSaveModulesAndProcessesSections)) {
        report.CallStackText += ModulesTable(lists.Modules) + ProcessesTable(lists.Processes);
    } else {
        report.CallStackText +=
            FormatSectionHeading(Text(mtDialog_ModulesHeader)) + FormatSectionHeading(Text(mtDialog_ProcessesHeader));
    }
    report.DialogErrorText = Text(mtDialog_ErrorMsgCaption) + "\r\n\r\n";
    // The parts are joined in report order: header, call stack with modules and processes,
    // assembler heading and listing, and CPU; EntireLogText starts as the same text.
    report.LogText = report.HeaderText + "\r\n" + report.CallStackText + report.AsmHeading + "\r\n" + report.AsmText +
                     "\r\n" + report.CPUText;
    report.EntireLogText = report.LogText;
}

void BuildLogText(const TReportLists& lists) { BuildLogText(SystemReportFacts(), lists); }

void OutputWebErrorPage(std::string_view message)
{
    TReportState& report = CurrentReport();
    // The error caption and the message make the page text, which the IntraWeb branch does not
    // use.
    const std::string text = report.DialogErrorText + std::string(message);
    // IntraWeb applications show their own page, other web applications get an HTML page, and any
    // other program writes nothing.
    if (IsIntraWebApplication()) {
        report.WebResponseWritten = ShowIntraWebErrorPage();
        return;
    }
    if (!IsWebApplication()) return;
    std::string page = BuildHtmlErrorPage(text);
    // The OK button is added only when the page lacks it, compared without regard to case.
    if (UpperCaseText(page).find(UpperCaseText(WebErrorPageOkButton)) == std::string::npos) {
        page += WebErrorPageOkButton;
    }
    report.WebResponseWritten = WriteWebErrorResponse(page);
}

} // namespace kv::crashreport
