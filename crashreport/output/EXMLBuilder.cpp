/*
 * Turns the text of one or more crash reports into XML. FindParts cuts a report's text into a
 * header, the call-stack table, the module and process tables, an assembler listing, a CPU block
 * and reproduce text, by searching CR LF rule lines, "|" table rows and ":" headings. The Build
 * functions turn each part into a tree of TXMLItem elements. ReportXML renders the trees into one
 * <Log> element and LogXMLDocument joins the reports into a <Doc>. TXMLItem keeps its attributes
 * as text that is already escaped, and EscapeXMLText writes every non-ASCII or special character
 * as a decimal reference.
 */
#include "crashreport/output/EXMLBuilder.h"

#include <windows.h>

#include "crashreport/core/EBase64.h"
#include "crashreport/core/ECommon.h"
#include "crashreport/core/EEncrypt.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/output/ELogManager.h"
#include "platform/Handles.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// Every search below relies on reports using CR LF line ends, and every rendered line ends with CR
// LF.
constexpr std::string_view CRLF = "\r\n";
// The extension of a protected unit name whose kind is not a source unit.
constexpr std::string_view AltSourceExtension = ".h";
// Written as "&#65533;" in place of any code point that XML does not allow.
constexpr char32_t ReplacementCharacter = 0xFFFD;

// The XML 1.0 Char production: tab, LF, CR and these ranges, which leave out the surrogates,
// 0xFFFE and 0xFFFF.
bool AllowedInXML(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendReference(std::string& output, char32_t c)
{
    char digits[16];
    // At least three decimal digits: a tab gives "&#009;" and 0x10FFFF gives "&#1114111;", whose
    // 10 characters plus the terminator fit the 16-byte buffer.
    const int length = std::snprintf(digits, sizeof digits, "&#%03u;", static_cast<unsigned>(c));
    output.append(digits, static_cast<std::size_t>(length));
}

std::vector<std::string> Lines(std::string_view text)
{
    const AnsiStringList list(text);
    return std::vector<std::string>(list.begin(), list.end());
}

// Every line but the first and the last gets two more leading blanks.
std::string IndentInner(const std::string& text)
{
    // Every output line ends with CR LF, the last line included. Nested calls add up:
    // LogXMLDocument re-indents ReportXML's result, so <Log> lands at two blanks and <General> at
    // four.
    std::vector<std::string> lines = Lines(text);
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && i + 1 < lines.size()) result += "  ";
        result += lines[i];
        result += CRLF;
    }
    return result;
}

// Characters [position, position + length) of a line, 1-based; empty when the
// line is shorter than the start.
bool Slice(const std::string& line, std::size_t position, std::size_t length, std::string& part)
{
    // Returns false and leaves `part` untouched when the start is 0 or past the end. substr clamps
    // the length, so a line that ends early gives a shorter part.
    if (position == 0 || line.size() < position) return false;
    part = line.substr(position - 1, length);
    return true;
}

// A plain character comparison, so an empty version counts as below any bound.
bool VersionBelow(const std::string& version, std::string_view bound) { return version.compare(bound) < 0; }

// The cells of a table row: the trimmed texts between its "|" separators.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    // Text before the first "|" and after the last "|" is dropped. Each closing "|" opens the next
    // cell, so "| a | b |" gives {"a", "b"}.
    std::size_t at = row.find('|');
    while (at != std::string::npos) {
        const std::size_t next = row.find('|', at + 1);
        if (next == std::string::npos) break;
        cells.push_back(TrimText(row.substr(at + 1, next - at - 1)));
        at = next;
    }
    return cells;
}

// The rows of a table part that carry cells (rules and separators left out),
// from its fourth line on.
std::vector<std::string> TableRows(const std::string& part, std::size_t firstRow)
{
    std::vector<std::string> rows;
    const std::vector<std::string> lines = Lines(part);
    for (std::size_t i = firstRow; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Rows must start with "|"; rule rows start with "|-" and are left out.
        if (line.empty() || line[0] != '|' || line.compare(0, 2, "|-") == 0) continue;
        rows.push_back(line);
    }
    return rows;
}

// The start of the line that holds `position`.
std::size_t LineStart(const std::string& text, std::size_t position)
{
    // Finds the CR LF that ends before `position`. For "ab\r\ncd" and position 5, the search finds
    // 2 and returns 4, the start of "cd".
    const std::size_t end = position < 2 ? std::string::npos : text.rfind(CRLF, position - 1);
    return end == std::string::npos ? 0 : end + 2;
}

// Each part holds raw report text and stays empty when FindParts does not find it.
struct ReportParts {
    std::string Version;
    std::string Header, CallStack, Modules, Processes, Assembler, CPU, Reproduce;
};

// The text of the line after the rule line that follows `heading` (the
// position of its ":" CR LF "-").
std::size_t AfterRuleOf(const std::string& text, std::size_t heading)
{
    // `heading` points at the ":", so heading + 3 is the first "-" of the rule line; the result is
    // the start of the line after that rule.
    const std::size_t ruleEnd = text.find(CRLF, heading + 3);
    return ruleEnd == std::string::npos ? text.size() : ruleEnd + 2;
}

// From `from` to the end of the first "-" CR LF CR LF after it, inclusive.
std::string UpToTableEnd(const std::string& text, std::size_t from)
{
    // The + 5 keeps "-\r\n\r\n" in the part, so it ends with the CR LF of the table's last rule
    // line.
    const std::size_t end = text.find("-\r\n\r\n", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end + 5 - from);
}

ReportParts FindParts(const std::string& text)
{
    ReportParts parts;
    // The version is everything from the eleventh character of the first line; a shorter first
    // line leaves it empty.
    const std::string firstLine = Lines(text).empty() ? std::string() : Lines(text).front();
    if (firstLine.size() > 10) parts.Version = firstLine.substr(10);

    // A rule line whose last "-" is directly followed by a "|" row marks the top of a table; the
    // first such rule starts the call-stack table.
    const std::string ruleBeforeTable = "-\r\n|";
    const std::size_t firstRule = text.find(ruleBeforeTable);
    // With no table at all, the whole trimmed text becomes the header and no other part is filled.
    if (firstRule == std::string::npos) {
        parts.Header = TrimText(text);
        return parts;
    }
    // `firstRule` points at the rule's last "-"; ruleLine is that line's start. ruleLine - 2 is
    // the CR that ends the line above, so headingLine is the start of that heading line, and the
    // header stops before it.
    const std::size_t ruleLine = LineStart(text, firstRule);
    const std::size_t headingLine = ruleLine == 0 ? 0 : LineStart(text, ruleLine - 2);
    std::string header = text.substr(0, headingLine);
    while (!header.empty() && (header.back() == '\r' || header.back() == '\n' || header.back() == ' ')) header.pop_back();
    parts.Header = header;
    parts.CallStack = UpToTableEnd(text, ruleLine);

    // The headings after the call-stack table: modules, processes, assembler.
    std::vector<std::size_t> headings;
    // The search starts right after the call-stack text, and only three headings are taken.
    for (std::size_t at = text.find(":\r\n-", ruleLine + parts.CallStack.size()); at != std::string::npos && headings.size() < 3;
         at = text.find(":\r\n-", at + 4))
        headings.push_back(at);
    // A heading whose rule is not directly followed by a "|" row gives an empty part, so that
    // section is left out of the XML.
    const auto tableAfter = [&](std::size_t index) -> std::string {
        if (index >= headings.size()) return {};
        const std::size_t rows = AfterRuleOf(text, headings[index]);
        if (rows >= text.size() || text[rows] != '|') return {};
        return UpToTableEnd(text, LineStart(text, headings[index]));
    };
    parts.Modules = tableAfter(0);
    // Process and assembler parts are read only for versions from "6.0"; older logs use only the
    // first heading.
    const bool sixOrLater = !VersionBelow(parts.Version, "6.0");
    if (sixOrLater) {
        parts.Processes = tableAfter(1);
        if (headings.size() > 2) {
            const std::size_t start = AfterRuleOf(text, headings[2]);
            const std::size_t end = text.find("\r\n\r\n", start);
            // Runs up to the first blank line and keeps the CR LF of the last listing line; a
            // start past the text gives no listing.
            parts.Assembler = start < text.size() ? text.substr(start, end == std::string::npos ? std::string::npos
                                                                                               : end + 2 - start)
                                                  : std::string();
        }
    }

    // The CPU block: after the second (older logs) or fourth blank line
    // behind the first table, up to the second blank line of its own.
    const int blankLines = sixOrLater ? 4 : 2;
    // Each hit moves on by only two characters, so three CR LFs in a row count as two blank lines.
    // After the loop, `at` points at the second CR LF of the last hit, and at + 2 is the start of
    // the line after that blank line.
    std::size_t at = firstRule;
    for (int found = 0; found < blankLines && at != std::string::npos;) {
        at = text.find("\r\n\r\n", at);
        if (at != std::string::npos) {
            ++found;
            at += 2;
        }
    }
    if (at != std::string::npos) {
        const std::size_t start = at + 2;
        std::size_t end = start;
        // The first blank line inside the block is stepped over. At the second one `end` stays on
        // its CR, so the CPU text ends without that CR LF.
        for (int found = 0; found < 2 && end != std::string::npos;) {
            end = text.find("\r\n\r\n", end);
            if (end != std::string::npos && ++found < 2) end += 2;
        }
        if (start <= text.size()) {
            const std::string cpu = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Text at that place without "EAX" is not a CPU block and gives no CPU element.
            if (cpu.find("EAX") != std::string::npos) parts.CPU = cpu;
        }
    }

    // For versions below "5.0": two more table rules after the first lead to the third table. The
    // third ":" heading after that rule starts the reproduce text, which runs up to the next blank
    // line.
    if (VersionBelow(parts.Version, "5.0")) {
        std::size_t rule = firstRule;
        for (int i = 0; i < 2 && rule != std::string::npos; ++i) rule = text.find(ruleBeforeTable, rule + 1);
        if (rule != std::string::npos) {
            std::size_t heading = rule;
            for (int i = 0; i < 3 && heading != std::string::npos; ++i) heading = text.find(":\r\n-", heading + 1);
            if (heading != std::string::npos) {
                const std::size_t start = AfterRuleOf(text, heading);
                const std::size_t end = text.find("\r\n\r\n", start);
                if (start < text.size())
                    parts.Reproduce = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
        }
    }
    return parts;
}

// ---- General

std::string DecodeItemValue(std::string value)
{
    // ".\r\nabc" becomes "\r\nabc", and a trailing "\r\n." loses its ".". A line that was only "."
    // becomes empty again. ":_" is read back as ": ", because a value line holding ": " would pass
    // BuildGeneral's item test.
    if (value.compare(0, 3, ".\r\n") == 0) value.erase(0, 1);
    if (value.size() >= 3 && value.compare(value.size() - 3, 3, "\r\n.") == 0) value.pop_back();
    value = ReplaceAllText(value, ":_", ": ");
    return ReplaceAllText(value, "\n.\r", "\n\r");
}

void BuildGeneral(const std::string& header, TXMLItem& root)
{
    // The first two header lines are skipped. A blank line ends a group; the next non-blank line
    // is the group's title (a trailing ":" is dropped) and the line after the title is skipped as
    // its rule.
    const std::vector<std::string> lines = Lines(header);
    TXMLItem* group = nullptr;
    TXMLItem* line = nullptr;
    std::string label, value;
    bool groupStarts = true, skipRule = false, firstItem = false;
    const auto finish = [&] {
        if (line != nullptr) line->AddField("Value", DecodeItemValue(value));
        line = nullptr;
        value.clear();
    };
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string trimmed = TrimText(lines[i]);
        if (trimmed.empty()) {
            finish();
            groupStarts = true;
            continue;
        }
        if (groupStarts) {
            group = root.AddItem("Group");
            label = trimmed.back() == ':' ? trimmed.substr(0, trimmed.size() - 1) : trimmed;
            groupStarts = false;
            skipRule = true;
            firstItem = true;
            continue;
        }
        if (skipRule) {
            skipRule = false;
            continue;
        }
        // A line holding ": " or ending in ":" starts an item. For "2.1 Name: abc" the number is
        // "2.1", the label "Name" and the value "abc", and the group's ID becomes "2".
        const std::size_t colon = trimmed.find(": ");
        if (colon != std::string::npos || trimmed.back() == ':') {
            finish();
            const std::size_t blank = trimmed.find(' ');
            const std::string number = trimmed.substr(0, blank);
            const std::size_t labelEnd = colon != std::string::npos ? colon : trimmed.size() - 1;
            // The group gets its ID and Label only at its first item, so a group without items has
            // no fields.
            if (firstItem) {
                group->AddField("ID", number.substr(0, number.find('.')));
                group->AddField("Label", label);
                firstItem = false;
            }
            line = group->AddItem("Line");
            line->AddField("ID", number);
            line->AddField("Label", blank == std::string::npos || blank >= labelEnd
                                        ? std::string()
                                        : TrimText(trimmed.substr(blank + 1, labelEnd - blank - 1)));
            value = colon != std::string::npos ? trimmed.substr(colon + 2) : std::string();
        } else if (line != nullptr) {
            value += CRLF;
            value += trimmed;
        }
    }
    finish();
}

// ---- CallStack

bool IsNameCharacter(char c)
{
    // Only these ASCII characters count as name characters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '.';
}

bool IsNameText(const std::string& text)
{
    for (const char c : text)
        if (!IsNameCharacter(c)) return false;
    return true;
}

// Uses whatever key TEASetKey last set; the caller sets it first. Trailing zero bytes are removed
// from the result.
std::string Decipher(const std::string& base64)
{
    std::string bytes = Base64DecodeText(base64);
    TEADecryptBuffer(bytes.data(), bytes.data(), bytes.size());
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// Unit, class and procedure as stored enciphered with the log's password;
// kept as stored when the password does not give names.
void DecipherNames(const std::string& password, std::string& unit, std::string& klass, std::string& procedure)
{
    // An enciphered unit starts with "?" and a kind character, and its text begins at the third
    // character. A class or procedure starts with "?" alone.
    if (password.empty() || unit.size() < 2 || unit[0] != '?') return;
    TEASetKey(password);
    const char kind = unit[1];
    std::string plainUnit = Decipher(unit.substr(2));
    std::string plainClass = klass.size() > 1 && klass[0] == '?' ? Decipher(klass.substr(1)) : klass;
    std::string plainProcedure = procedure.size() > 1 && procedure[0] == '?' ? Decipher(procedure.substr(1)) : procedure;
    // A unit name without a dot gets UnitSourceExtension for kind 'p' and ".h" for any other kind.
    if (!plainUnit.empty() && plainUnit.find('.') == std::string::npos)
        plainUnit += kind == 'p' ? UnitSourceExtension : AltSourceExtension;
    // A procedure that deciphers to "Class.Proc" supplies the class as well: Class becomes "Class"
    // and Procedure "Proc".
    if (const std::size_t dot = plainProcedure.find('.'); dot != std::string::npos) {
        plainClass = plainProcedure.substr(0, dot);
        plainProcedure.erase(0, dot + 1);
    }
    // If any deciphered name holds characters outside IsNameCharacter, all three names keep their
    // stored text.
    if (plainUnit.empty() || !IsNameText(plainUnit) || !IsNameText(plainClass) || !IsNameText(plainProcedure)) return;
    unit = plainUnit;
    klass = plainClass;
    procedure = plainProcedure;
}

void AddCaptionFields(TXMLItem& thread, std::string caption)
{
    const std::size_t colon = caption.find(": ");
    // Only the text after the first ": " counts; a caption without ": " yields empty fields and
    // MainThread "False".
    caption = colon == std::string::npos ? std::string() : caption.substr(colon + 2);
    // A creator's note in parentheses closes the caption.
    if (!caption.empty() && caption.back() == ')') {
        if (const std::size_t note = caption.rfind(" ("); note != std::string::npos) caption.resize(note);
    }
    // Up to three parts fill ID, Priority and Class, each taking the text after its "=". A part
    // starting with "[" ends the fields and marks the main thread. "ID=1;Priority=0;[Main]" gives
    // ID 1, Priority 0, no Class and MainThread True.
    const std::vector<std::string> parts = SplitTextToList(caption, ";", false, false);
    static constexpr const char* Names[] = {"ID", "Priority", "Class"};
    for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
        if (parts[i].size() > 0 && parts[i][0] == '[') break;
        const std::size_t equals = parts[i].find('=');
        thread.AddField(Names[i], equals == std::string::npos ? std::string() : parts[i].substr(equals + 1));
    }
    bool main = false;
    for (const std::string& part : parts) main = main || (!part.empty() && part[0] == '[');
    thread.AddField("MainThread", main ? "True" : "False");
}

void BuildCallStack(const ReportParts& parts, const std::string& password, TXMLItem& root)
{
    TXMLItem* thread = nullptr;
    TXMLItem* topThread = nullptr;
    bool captionSeen = false, newTopLevel = false;
    // Logs below "5.0" get an exception thread before any row, so frames can come before any
    // caption.
    if (VersionBelow(parts.Version, "5.0")) topThread = thread = root.AddItem("ExceptionThread");
    for (const std::string& row : TableRows(parts.CallStack, 3)) {
        const std::vector<std::string> cells = Cells(row);
        // A row with fewer than six cells is either a separator or a thread caption. A separator
        // has an empty first cell and makes the next caption start a new top-level thread.
        if (cells.size() < 6) {
            if (cells.empty() || cells[0].empty()) {
                newTopLevel = true;
                continue;
            }
            if (!captionSeen) {
                // The first caption reuses the top thread only while it is still empty; otherwise
                // it opens a new ExceptionThread.
                if (topThread == nullptr || topThread->Items().Count() > 0) topThread = root.AddItem("ExceptionThread");
                thread = topThread;
            } else if (newTopLevel || topThread == nullptr) {
                thread = topThread = root.AddItem("RunningThread");
            } else {
                thread = topThread->AddItem("CallingThread");
            }
            captionSeen = true;
            newTopLevel = false;
            AddCaptionFields(*thread, cells[0]);
            continue;
        }
        if (thread == nullptr) topThread = thread = root.AddItem("ExceptionThread");
        std::string unit = cells[2], klass = cells[3], procedure = cells[4];
        DecipherNames(password, unit, klass, procedure);
        // A procedure name's leading "@" becomes "_".
        if (!procedure.empty() && procedure[0] == '@') procedure[0] = '_';
        const std::string& lineCell = cells[5];
        const std::size_t bracket = lineCell.find('[');
        TXMLItem* line = thread->AddItem("Line");
        line->AddField("Address", cells[0]);
        line->AddField("Module", cells[1]);
        line->AddField("Unit", unit);
        line->AddField("Class", klass);
        line->AddField("Procedure", procedure);
        line->AddField("Number", lineCell.substr(0, bracket));
        // The line cell reads "number[offset]". "123[+4]" gives Number "123" and Offset "+4"; the
        // last character is dropped as the closing bracket.
        line->AddField("Offset", bracket == std::string::npos || lineCell.size() < bracket + 2
                                     ? std::string()
                                     : lineCell.substr(bracket + 1, lineCell.size() - bracket - 2));
    }
}

// Names go to cells in order; extra cells are ignored and names without a cell are not written.
void BuildTable(const std::string& part, TXMLItem& root, const char* element, std::initializer_list<const char*> names)
{
    const std::vector<std::string> rows = TableRows(part, 3);
    for (const std::string& row : rows) {
        const std::vector<std::string> cells = Cells(row);
        TXMLItem* item = root.AddItem(element);
        std::size_t i = 0;
        for (const char* name : names) {
            if (i >= cells.size()) break;
            item->AddField(name, cells[i++]);
        }
    }
}

void BuildModules(const std::string& part, TXMLItem& root)
{
    for (const std::string& row : TableRows(part, 3)) {
        const std::vector<std::string> cells = Cells(row);
        TXMLItem* module = root.AddItem("Module");
        static constexpr const char* Names[] = {"Handle", "Name", "Description", "Version", "Size"};
        for (std::size_t i = 0; i < 5 && i < cells.size(); ++i) module->AddField(Names[i], cells[i]);
        // Logs written before the last-modified column have the path sixth.
        if (cells.size() >= 7) {
            module->AddField("Modified", cells[5]);
            module->AddField("Path", cells[6]);
        } else if (cells.size() == 6) {
            module->AddField("Path", cells[5]);
        }
    }
}

void BuildAssembler(const std::string& part, TXMLItem& root)
{
    // Every line, an empty one included, gives a Line item.
    for (const std::string& raw : Lines(part)) {
        const std::string line = TrimText(raw);
        TXMLItem* item = root.AddItem("Line");
        // A line starting with ";" is all comment, and its address and command are empty.
        if (!line.empty() && line[0] == ';') {
            item->AddField("Address", "");
            item->AddField("Command", "");
            item->AddField("Comment", line.substr(1));
            continue;
        }
        std::string address, command;
        // Fixed columns: the address is characters 1 to 8, the command runs from character 11 up
        // to the first ";", and the comment follows that ";".
        item->AddField("Address", Slice(line, 1, 8, address) ? address : "");
        const std::size_t semicolon = line.find(';');
        Slice(line.substr(0, semicolon), 11, std::string::npos, command);
        item->AddField("Command", TrimText(command));
        item->AddField("Comment", semicolon == std::string::npos ? std::string() : TrimText(line.substr(semicolon + 1)));
    }
}

void BuildCPU(const std::string& part, TXMLItem& root)
{
    const std::vector<std::string> lines = Lines(part);
    TXMLItem* registers = root.AddItem("Registers");
    static constexpr const char* Left[] = {"EAX", "EBX", "ECX", "EDX"};
    static constexpr const char* Right[] = {"EDI", "ESI", "ESP", "EIP"};
    for (int column = 0; column < 2; ++column) {
        for (std::size_t i = 0; i < 4; ++i) {
            std::string value;
            if (2 + i >= lines.size() || !Slice(lines[2 + i], column == 0 ? 6 : 22, 8, value) || value == "????    " ||
                value.size() < 8)
                continue;
            registers->AddField(column == 0 ? Left[i] : Right[i], value);
        }
    }
    TXMLItem* stack = root.AddItem("Stack");
    TXMLItem* dump = root.AddItem("MemoryDump");
    // From the tenth line on, each non-blank line gives a stack line and a dump line. The dump
    // bytes are 47 characters, 16 two-digit bytes with single blanks between them, and the dump
    // characters are 16 more.
    for (std::size_t i = 9; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (TrimText(line).empty()) continue;
        std::string text;
        TXMLItem* stackLine = stack->AddItem("Line");
        if (Slice(line, 1, 8, text)) stackLine->AddField("Address", text);
        if (Slice(line, 11, 8, text)) stackLine->AddField("Value", text);
        TXMLItem* dumpLine = dump->AddItem("Line");
        if (Slice(line, 22, 8, text)) dumpLine->AddField("Address", text);
        if (Slice(line, 32, 47, text)) dumpLine->AddField("Bytes", text);
        if (Slice(line, 81, 16, text)) dumpLine->AddField("Chars", text);
    }
}

std::string Rendered(TXMLItem& item) { return item.XMLText(); }

} // namespace

// ---- TXMLItems / TXMLItem

TXMLItems::~TXMLItems()
{
    // The last first, as they were made.
    while (!items_.empty()) items_.pop_back();
}

// Items are owned through unique_ptr, so the returned pointer stays valid when the vector grows,
// for as long as the list lives.
TXMLItem* TXMLItems::AddItem(std::string_view itemName)
{
    items_.push_back(std::make_unique<TXMLItem>(itemName));
    return items_.back().get();
}

TXMLItem::TXMLItem(std::string_view name) : FName(name) {}

// The escaped form is worked out once for each change of value; Render writes only FEncodedValue.
void TXMLItem::SetValue(std::string_view value)
{
    if (value == FValue) return;
    FValue = std::string(value);
    FEncodedValue = EscapeXMLText(value);
}

TXMLItem* TXMLItem::AddItem(std::string_view itemName)
{
    TXMLItem* item = FItems.AddItem(itemName);
    // Each child added here has this item as its parent.
    item->FParent = this;
    return item;
}

// Attributes are appended as text in call order with no name check, so a name added twice appears
// twice.
void TXMLItem::AddField(std::string_view fieldName, std::string_view fieldValue)
{
    FFields += ' ';
    FFields += fieldName;
    FFields += "=\"";
    FFields += EscapeXMLText(fieldValue);
    FFields += '"';
}

void TXMLItem::Render(std::string& output, const std::string& spaces)
{
    output += spaces;
    output += '<';
    output += FName;
    output += FFields;
    // An element with no value and no children closes itself. An element with a value only ends on
    // its own line, as in "<X>v</X>".
    if (FValue.empty() && FItems.Count() == 0) {
        output += "/>\r\n";
        return;
    }
    output += '>';
    output += FEncodedValue;
    // Children go on their own lines, two blanks deeper, and the closing tag returns to this
    // element's indent.
    if (FItems.Count() > 0) {
        output += CRLF;
        const std::string childSpaces = spaces + "  ";
        for (const auto& child : FItems.items_) child->Render(output, childSpaces);
        output += spaces;
    }
    output += "</";
    output += FName;
    output += ">\r\n";
}

std::string TXMLItem::XMLText()
{
    std::string output;
    Render(output, "");
    return output;
}

void TXMLItem::SaveXMLToFile(const std::string& fileName) { SaveXMLText(fileName, XMLText()); }

// The text is converted to UTF-16 first, so each character is written as its Unicode code point.
// Only printable ASCII other than the five XML specials is copied as is: "<" gives "&#060;" and
// "é" gives "&#233;".
std::string EscapeXMLText(std::string_view text)
{
    std::string output;
    output.reserve(text.size() + text.size() / 4);
    const std::wstring wide = AnsiToWide(text);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600, written as "&#128512;". A lone surrogate fails AllowedInXML and
            // becomes "&#65533;".
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (!AllowedInXML(c)) {
            AppendReference(output, ReplacementCharacter);
        } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') {
            AppendReference(output, c);
        } else {
            output += static_cast<char>(c);
        }
    }
    return output;
}

std::string ReportXML(const std::string& reportText, const std::string& password)
{
    const ReportParts parts = FindParts(reportText);
    TXMLItem general("General"), callStack("CallStack"), modules("Modules"), processes("Processes"),
        assembler("Assembler"), cpu("CPU"), reproduce("HoToReproduce");
    BuildGeneral(parts.Header, general);
    BuildCallStack(parts, password, callStack);
    // General and CallStack are always written. The other elements follow in a fixed order and
    // appear only when their part was found.
    std::string body = Rendered(general) + Rendered(callStack);
    if (!parts.Modules.empty()) {
        BuildModules(parts.Modules, modules);
        body += Rendered(modules);
    }
    if (!parts.Processes.empty()) {
        BuildTable(parts.Processes, processes, "Process",
                   {"ID", "Name", "Description", "Version", "Memory", "Priority", "Threads", "Path"});
        body += Rendered(processes);
    }
    if (!parts.Assembler.empty()) {
        BuildAssembler(parts.Assembler, assembler);
        body += Rendered(assembler);
    }
    if (!parts.CPU.empty()) {
        BuildCPU(parts.CPU, cpu);
        body += Rendered(cpu);
    }
    // Versions below "5.0" always get the reproduce element, with its text as an attribute, even
    // when that text is empty.
    if (VersionBelow(parts.Version, "5.0")) {
        reproduce.AddField("Text", parts.Reproduce);
        body += Rendered(reproduce);
    }
    return IndentInner("<Log Version=\"" + EscapeXMLText(parts.Version) + "\">\r\n" + body + "</Log>");
}

std::string LogXMLDocument(const std::vector<std::string>& reports, const std::string& password)
{
    std::string document = "<Doc>\r\n";
    for (const std::string& report : reports) document += ReportXML(report, password);
    document += "</Doc>";
    return IndentInner(document);
}

void SaveXMLText(const std::string& fileName, const std::string& xml)
{
    std::string bytes;
    bytes.reserve(xml.size() + 2);
    // Splitting and rejoining makes every line end with CR LF, the last one included.
    for (const std::string& line : Lines(xml)) {
        bytes += line;
        bytes += CRLF;
    }
    // CREATE_ALWAYS replaces any existing file. A failure to create the file, or a short write,
    // throws EStreamError.
    FileHandle file(::CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) throw EStreamError(L"Cannot create the XML copy \"" + AnsiToWide(fileName) + L"\".");
    DWORD written = 0;
    if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        throw EStreamError(L"Cannot write the XML copy \"" + AnsiToWide(fileName) + L"\".");
}

void SaveXMLLogCopyFile(const std::string& logCopyFileName, const std::string& xmlFileName)
{
    TLogFile log(logCopyFileName, true);
    // The password is cleared before the request, so a value left from an earlier request is not
    // used. The request runs through RunOnExceptionThread, and its answer is set on the log before
    // the XML copy is saved.
    EventPassword().clear();
    RunOnExceptionThread(&DispatchPasswordRequest);
    log.SetPassword(EventPassword());
    log.SaveXMLCopy(xmlFileName);
}

} // namespace kv::crashreport
