/*
 * Turns a textual line dump and a textual symbol listing of a linked image into debug units, and
 * applies key/value settings from an options file. Each unit holds a contiguous run of code from
 * one source file, together with an encoded line table. ParseDecodedLines and ParseSymbols produce
 * the rows and the address-sorted symbols that BuildDebugUnits consumes. BuildDebugUnits turns
 * rows into non-overlapping address ranges and walks them in address order with one forward cursor
 * over the symbols. It then hands each finished unit's steps to EncodeLineTable, so the symbols
 * must be in rising address order for that cursor to see every one.
 */
#include "crashreport/core/debuginfo/EDebugWriter.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "crashreport/core/EOptionsStream.h"

namespace kv::crashreport {
namespace {

// Code addresses become offsets from the image base plus this value, and rows below it are
// dropped: with an image base of 0x400000, a row at 0x401020 gets offset 0x20.
constexpr std::uint32_t kFirstSectionOffset = 0x1000;
// Largest offset delta one line-table entry carries; EncodeLineTable splits larger deltas into
// several entries.
constexpr std::uint32_t kLargestOffsetStep = 65536;
// A range may join the current unit only when its line moves by at most this much either way,
// which keeps each line delta within the signed 16-bit field it is cast to.
constexpr std::int32_t kLargestLineStep = 32767;

// Splits on runs of spaces, tabs or carriage returns; leading, trailing and repeated separators
// yield no empty fields.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Calls visit once per newline-separated line, without the newline. A final line without a newline
// is still visited, and a trailing newline yields no extra empty line.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// An empty string is not a number.
bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses with strtoul in base 16, so a leading "0x" is accepted and text without hex digits gives
// 0.
std::uint32_t Hex(std::string_view text) { return static_cast<std::uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16)); }

// A half-open address span [Start, End) of one row, pointing at that row's file name, which must
// outlive the range.
struct Range {
    std::uint32_t Start, End;
    const std::string* File;
    std::uint32_t Line;
};

// Base 0 lets the value be decimal, "0x" hex or leading-zero octal: "16", "0x10" and "020" all
// give 16, and non-numeric text gives 0.
std::uint64_t Number(const std::string& value) { return std::strtoull(value.c_str(), nullptr, 0); }

} // namespace

std::vector<LineRow> ParseDecodedLines(std::string_view text)
{
    std::vector<LineRow> rows;
    ForEachLine(text, [&](std::string_view line) {
        const auto fields = Fields(line);
        if (fields.size() < 3 || fields[2].substr(0, 2) != "0x") return;
        if (fields[1] != "-" && !AllDigits(fields[1])) return;
        LineRow row;
        row.File = std::string(fields[0]);
        row.End = fields[1] == "-";
        row.Line = row.End ? 0 : static_cast<std::uint32_t>(std::strtoul(std::string(fields[1]).c_str(), nullptr, 10));
        row.Address = Hex(fields[2]);
        rows.push_back(std::move(row));
    });
    return rows;
}

// Expects fixed columns: eight hex address digits, a space, a type letter, a space, then the name
// from column 11 on. Only 't' or 'T' lines whose name does not start with '.' are kept.
std::vector<CodeSymbol> ParseSymbols(std::string_view text)
{
    std::vector<CodeSymbol> symbols;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 12 || line[8] != ' ' || line[10] != ' ') return;
        if (line[9] != 't' && line[9] != 'T') return;
        const std::string_view name = line.substr(11);
        if (name.empty() || name[0] == '.') return;
        const std::uint32_t address = Hex(line.substr(0, 8));
        // Only a repeat of the previously kept address is dropped; equal addresses that are not
        // adjacent survive, and the stable sort keeps them in input order.
        if (!symbols.empty() && symbols.back().Address == address) return;
        symbols.push_back({address, std::string(name)});
    });
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const CodeSymbol& a, const CodeSymbol& b) { return a.Address < b.Address; });
    return symbols;
}

// Each step becomes one entry, preceded by filler entries when its offset delta is too large. A
// step with a procedure name has the encoded name written right after its entry.
std::string EncodeLineTable(const std::vector<LineStep>& steps, int version, const LineEntryForm* forced)
{
    std::string table;
    auto put = [&](const LineEntry& entry) {
        // The forced form is used only where the entry fits it for this version; otherwise the
        // shortest form is chosen.
        const auto form = forced != nullptr && LineEntryFits(entry, *forced, version)
                              ? std::optional<LineEntryForm>(*forced)
                              : ShortestLineEntryForm(entry, version);
        EncodeLineEntry(table, entry, *form);
    };
    for (const LineStep& step : steps) {
        std::uint32_t offset = step.OffsetDelta;
        // Filler entries carry no line change and no procedure. For a delta of 150000, two entries
        // of 65536 are written and the real entry carries the remaining 18928.
        while (offset > kLargestOffsetStep) {
            put(LineEntry{0, kLargestOffsetStep, false});
            offset -= kLargestOffsetStep;
        }
        put(LineEntry{static_cast<std::int16_t>(step.LineDelta), offset, !step.Procedure.empty()});
        if (!step.Procedure.empty()) EncodeDebugString(table, step.Procedure, version);
    }
    return table;
}

// A range starts a new unit when it is the first range or belongs to another file. It also does so
// when it does not begin where the previous range ended, or moves the line by more than
// kLargestLineStep. Otherwise it is appended to the current unit as a step.
std::vector<DebugUnit> BuildDebugUnits(const std::vector<LineRow>& rows, const std::vector<CodeSymbol>& symbols,
                                       std::uint32_t imageBase, WriterStatistics* statistics, int version)
{
    const std::uint32_t codeBase = imageBase + kFirstSectionOffset;
    // Each row holds the code up to the next row of its sequence; of rows at
    // one address the last one holds it.
    std::vector<Range> ranges;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const LineRow& row = rows[i];
        const LineRow& next = rows[i + 1];
        // End rows, rows followed by a lower or equal address, and rows below the code base give
        // no range.
        if (row.End || next.Address <= row.Address || row.Address < codeBase) continue;
        ranges.push_back({row.Address, next.Address, &row.File, row.Line});
    }
    // The stable sort keeps ranges with equal starts in row order, so the first one in the dump
    // wins the overlap check below.
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.Start < b.Start; });

    std::vector<DebugUnit> units;
    std::vector<LineStep> steps;
    std::uint32_t lastOffset = 0, lastLine = 0, unitEnd = 0;
    auto symbol = symbols.begin();
    // Closes the newest unit, whose size runs from its start to the end of its last range:
    // CodeStart 0x20 and unitEnd at code base + 0x80 give 0x60.
    auto finishUnit = [&] {
        DebugUnit& unit = units.back();
        unit.CodeSize = unitEnd - codeBase - unit.CodeStart;
        unit.LineTable = EncodeLineTable(steps, version);
        steps.clear();
    };
    // Records a step relative to the last recorded one. With an unchanged line and no procedure
    // nothing is recorded and lastOffset stays, so the next step's offset delta also spans this
    // point.
    auto addPoint = [&](std::uint32_t address, std::uint32_t line, const std::string* procedure) {
        const std::uint32_t offset = address - codeBase;
        const std::int32_t lineDelta = static_cast<std::int32_t>(line) - static_cast<std::int32_t>(lastLine);
        if (lineDelta == 0 && procedure == nullptr) return;
        LineStep step{lineDelta, offset - lastOffset, procedure ? *procedure : std::string()};
        steps.push_back(std::move(step));
        lastOffset = offset;
        lastLine = line;
    };
    const std::string* unitFile = nullptr;
    for (const Range& range : ranges) {
        if (!units.empty() && range.Start < unitEnd) continue; // overlapping rows: the first one holds
        const std::int64_t lineDelta = std::int64_t(range.Line) - lastLine;
        const bool joins = !units.empty() && unitFile && *unitFile == *range.File && range.Start == unitEnd &&
                           lineDelta >= -kLargestLineStep && lineDelta <= kLargestLineStep;
        while (symbol != symbols.end() && symbol->Address < range.Start) ++symbol;
        const std::string* procedure = nullptr;
        std::string name;
        if (symbol != symbols.end() && symbol->Address == range.Start) {
            name = JoinProcedureName(SplitDemangledName(symbol->Name));
            procedure = &name;
            ++symbol;
            if (statistics) ++statistics->Procedures;
        }
        if (!joins) {
            if (!units.empty()) finishUnit();
            DebugUnit unit;
            // The unit name is the file name after its last slash or backslash.
            const std::size_t slash = range.File->find_last_of("/\\");
            unit.Name = slash == std::string::npos ? *range.File : range.File->substr(slash + 1);
            unit.FirstLine = range.Line;
            unit.CodeStart = range.Start - codeBase;
            units.push_back(std::move(unit));
            unitFile = range.File;
            lastOffset = range.Start - codeBase;
            lastLine = range.Line;
            // A run that starts inside a procedure (after code of another
            // file) names that procedure at once.
            if (!procedure && symbol != symbols.begin()) {
                name = JoinProcedureName(SplitDemangledName(std::prev(symbol)->Name));
                procedure = &name;
            }
            // A new unit's first step has zero deltas and exists only to name the procedure at its
            // start.
            if (procedure) steps.push_back(LineStep{0, 0, *procedure});
        } else {
            addPoint(range.Start, range.Line, procedure);
        }
        // Procedures that start inside the row's code.
        while (symbol != symbols.end() && symbol->Address < range.End) {
            name = JoinProcedureName(SplitDemangledName(symbol->Name));
            // The procedure point keeps the range's line, so it is recorded with a zero line delta
            // but still carries the name.
            addPoint(symbol->Address, range.Line, &name);
            if (statistics) ++statistics->Procedures;
            ++symbol;
        }
        // Later ranges that start before this end are skipped as overlaps.
        unitEnd = range.End;
    }
    if (!units.empty()) finishUnit();
    return units;
}

// Builds the setter table on each call. The value is parsed as a number once for the numeric keys,
// and any nonzero number counts as true for flags. Keys match case-sensitively.
bool ApplyWriterSetting(WriterSettings& settings, TOspreyModuleOptions& o, const std::string& key,
                        const std::string& value)
{
    // The setters' casts truncate: "300" for LeakOptions stores 44.
    const auto number = Number(value);
    const bool flag = number != 0;
    using Setter = std::function<void()>;
    const std::map<std::string, Setter> setters = {
        {"LeakOptions", [&] { settings.LeakOptions = static_cast<std::uint8_t>(number); }},
        {"LeaksFromMainModule", [&] { settings.LeaksFromMainModule = static_cast<std::uint8_t>(number); }},
        {"Password", [&] { settings.Password = value; }},
        {"ActivateLog", [&] { o.SetActivateLog(flag); }},
        {"ActivateHandle", [&] { o.SetActivateHandle(flag); }},
        {"SaveLogFile", [&] { o.SetSaveLogFile(flag); }},
        {"AppendLogs", [&] { o.SetAppendLogs(flag); }},
        {"FreezeActivate", [&] { o.SetFreezeActivate(flag); }},
        {"FreezeTimeout", [&] { o.SetFreezeTimeout(static_cast<std::int32_t>(number)); }},
        {"ErrorsNumberToSave", [&] { o.SetErrorsNumberToSave(static_cast<int>(number)); }},
        {"ErrorsNumberToShowTerminateBtn", [&] { o.SetErrorsNumberToShowTerminateBtn(static_cast<std::int32_t>(number)); }},
        {"AutoCloseDialogSecs", [&] { o.SetAutoCloseDialogSecs(static_cast<std::int32_t>(number)); }},
        {"EMailAddresses", [&] { o.SetEMailAddresses(value); }},
        {"EMailSubject", [&] { o.SetEMailSubject(value); }},
        {"EMailMessage", [&] { o.SetEMailMessage(value); }},
        {"SMTPFrom", [&] { o.SetSMTPFrom(value); }},
        {"SMTPHost", [&] { o.SetSMTPHost(value); }},
        {"SMTPPort", [&] { o.SetSMTPPort(static_cast<std::uint16_t>(number)); }},
        {"OutputPath", [&] { o.SetOutputPath(value); }},
        {"WebURL", [&] { o.SetWebURL(value); }},
        {"WebPort", [&] { o.SetWebPort(static_cast<std::int32_t>(number)); }},
        {"SupportURL", [&] { o.SetSupportURL(value); }},
        {"TextsCollection", [&] { o.SetTextsCollection(value); }},
        {"ZipPassword", [&] { o.SetZipPassword(value); }},
        {"ExceptionDialogType", [&] { o.SetExceptionDialogType(static_cast<TExceptionDialogType>(number)); }},
        {"EMailSendMode", [&] { o.SetEMailSendMode(static_cast<TEmailSendMode>(number)); }},
        {"WebSendMode", [&] { o.SetWebSendMode(static_cast<TWebSendMode>(number)); }},
        {"ShowOptions", [&] { o.SetShowOptions(TextToShowOptions(value)); }},
        {"LogOptions", [&] { o.SetLogOptions(TLogOptions::FromValue(number)); }},
        {"CommonSendOptions", [&] { o.SetCommonSendOptions(TCommonSendOptions::FromValue(number)); }},
        {"ExceptionDialogOptions", [&] { o.SetExceptionDialogOptions(TExceptionDialogOptions::FromValue(number)); }},
        {"CallStackOptions", [&] { o.SetCallStackOptions(TCallStackOptions::FromValue(number)); }},
        {"BehaviourOptions", [&] { o.SetBehaviourOptions(TBehaviourOptions::FromValue(number)); }},
    };
    const auto found = setters.find(key);
    if (found != setters.end()) {
        found->second();
        return true;
    }
    // A customised text goes by its identifier, as in the texts INI file.
    for (int type = 0; type < MessageTypeCount; ++type) {
        if (key != MessageTypeIdentifier(static_cast<TMessageType>(type))) continue;
        o.SetCustomizedTexts(static_cast<TMessageType>(type), value);
        return true;
    }
    return false;
}

} // namespace kv::crashreport
