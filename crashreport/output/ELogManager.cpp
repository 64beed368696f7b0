/*
 * Builds the numbered sections of a report and keeps the reports of a log file. TLogItem collects
 * headers and items into one CR LF text, counting items even when they are hidden. Its Value drops
 * empty sections, lines up the ": " of each section in one column and draws each rule to the
 * widest line. TLogFile reads the whole log file at construction and cuts it into reports at the
 * four-pair separator; Save writes them all back from the start of the file and cuts off what is
 * left. The item helpers find a value by its "S.I " number and read it back by undoing the layout
 * of LayoutValueLines: continuation indents, ":_" and "." lines.
 */
#include "crashreport/output/ELogManager.h"

#include <algorithm>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/output/EXMLBuilder.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace kv::crashreport {

namespace {

constexpr std::string_view CRLF = "\r\n";

// A line that trims to nothing counts as empty, so a value line of blanks is also shown as ".".
bool IsBlankLine(std::string_view line) { return TrimText(line).empty(); }

// Lines of a text whose breaks are CR LF; a final break adds no empty line.
std::vector<std::string> SplitCRLF(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "a\r\nb\r\n" the loop gives "a" and "b", since start then equals the size; an empty text
    // gives no lines at all.
    while (start < text.size()) {
        const std::size_t end = text.find(CRLF, start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A section header: "Caption:" at the start of its line. Continuation lines of
// a value are indented, so a value line that ends in ":" never counts.
bool IsHeaderLine(std::string_view line)
{
    // "Name:" counts, while "a:b:" does not, because its first ':' is not its last character; item
    // lines start with blanks and so never count.
    if (line.empty() || line.front() == ' ') return false;
    return line.find(':') == line.size() - 1;
}

// The lines of a multi-line value as a report lays them out: ": " written as
// ":_" (the log's readers look for the first ": " of an item line), empty
// lines shown as ".", continuation lines indented by `indent` blanks.
std::vector<std::string> LayoutValueLines(std::string_view value, std::size_t indent, bool dotFirstLine)
{
    // Replacing ": " before the split leaves continuation lines without ": ", so Value aligns only
    // on the item's own line, and ReadValue turns ":_" back.
    AnsiStringList lines(ReplaceAllText(value, ": ", ":_"));
    std::vector<std::string> result;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        std::string line = lines[i];
        // The first line follows "Name: " on the item line, so a blank there is dotted only when
        // dotFirstLine asks; AddItem passes true, FindItem false.
        if ((i > 0 || dotFirstLine) && IsBlankLine(line)) line = ".";
        if (i > 0) line.insert(0, indent, ' ');
        result.push_back(std::move(line));
    }
    return result;
}

} // namespace

bool HasLoneLineBreaks(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is lone when it ends the text or no LF follows it; an LF is lone when it starts the
        // text or no CR stands before it. "\r\n" gives false, "a\nb" true.
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return true;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    }
    return false;
}

std::string NormalizeLineBreaks(std::string_view text)
{
    // A text already in CR LF form is returned as it is, without the copying pass.
    if (!HasLoneLineBreaks(text)) return std::string(text);
    std::string result;
    result.reserve(text.size() + text.size() / 8 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Each lone break becomes a full pair, so "a\rb\nc" gives "a\r\nb\r\nc"; "\n\r" becomes
        // two pairs, since neither character has its partner on the right side.
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
            result += CRLF;
        } else if (c == '\n' && (i == 0 || text[i - 1] != '\r')) {
            result += CRLF;
        } else {
            result += c;
        }
    }
    return result;
}

// ---- TLogItem

TLogItem::TLogItem(int firstHeader) : FFirstHeader(firstHeader) { Clear(); }

void TLogItem::Clear()
{
    FString.clear();
    // AddHeader raises the number before it writes, so the first header gets FFirstHeader + 1.
    FHeaderNo = FFirstHeader;
    FItemNo = 0;
}

void TLogItem::AddHeader(std::string_view header)
{
    ++FHeaderNo;
    FItemNo = 0;
    // Sections are parted by one empty line; Value relies on that line to find where a section's
    // items end.
    if (!FString.empty()) FString += "\r\n\r\n";
    FString += header;
    // The "-" line holds the place of the rule; Value replaces it with dashes as wide as the
    // section's widest line.
    FString += ":\r\n-";
}

void TLogItem::AddItem(std::string_view item, std::string_view value, bool add)
{
    // The number rises before the add test, so a hidden item leaves a gap: shown, hidden, shown in
    // section 2 gives "2.1" and "2.3".
    ++FItemNo;
    if (!add) return;
    std::string prefix = "  " + std::to_string(FHeaderNo) + "." + std::to_string(FItemNo) + " ";
    prefix += item;
    prefix += ": ";
    // Values are normalized first so that the CR LF test below also catches values broken by a
    // lone CR or LF.
    const std::string normalized = NormalizeLineBreaks(value);
    FString += CRLF;
    FString += prefix;
    if (normalized.find(CRLF) == std::string::npos) {
        FString += normalized;
        return;
    }
    // Continuation lines get one blank here; Value then puts the alignment column in front of that
    // blank, so their text starts where the values start.
    const std::vector<std::string> lines = LayoutValueLines(normalized, 1, true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) FString += CRLF;
        FString += lines[i];
    }
}

std::string TLogItem::Value() const
{
    std::vector<std::string> lines = SplitCRLF(FString);

    // Sections that got no item go with their rule and the empty line after them.
    for (std::size_t i = 0; i < lines.size();) {
        if (!IsHeaderLine(lines[i])) {
            ++i;
            continue;
        }
        // A header whose rule is followed by an empty line or by nothing has no items. The header,
        // its rule and the empty line (if any) are erased, and the same index is checked again,
        // since the next section has moved up.
        if (i + 2 >= lines.size() || lines[i + 2].empty()) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, lines.size())));
            continue;
        }
        // Skips the header, its rule and the first item; the other items fail IsHeaderLine because
        // they start with blanks.
        i += 3;
    }

    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!IsHeaderLine(lines[i]) || i + 1 >= lines.size()) continue;
        std::size_t end = i + 2;
        while (end < lines.size() && !lines[end].empty()) ++end;
        // Example: "  1.1 Name: a" has ": " at index 10 and "  1.2 Version: b" at 13, so column is
        // 14 and the first line becomes "  1.1 Name   : a".
        std::size_t column = 0; // 1-based position of the first ": "
        for (std::size_t k = i + 2; k < end; ++k) {
            const std::size_t at = lines[k].find(": ");
            if (at != std::string::npos) column = std::max(column, at + 1);
        }
        std::size_t width = 0;
        for (std::size_t k = i + 2; k < end; ++k) {
            std::string& line = lines[k];
            const std::size_t at = line.find(": ");
            if (at != std::string::npos) {
                line.insert(at, column - (at + 1), ' ');
            } else {
                // A line without ": " is a continuation line. Column blanks in front of its one
                // blank of indent put its text at index column + 1, where the values start.
                line.insert(0, column, ' ');
            }
            width = std::max(width, line.size());
        }
        // The rule replaces the "-" placeholder and spans the widest padded line, continuation
        // lines included.
        lines[i + 1] = std::string(width, '-');
    }

    std::string result;
    for (const std::string& line : lines) {
        result += line;
        result += CRLF;
    }
    return result;
}

// ---- TLogFile

namespace {

// Where an item's line and value lie in one report text.
struct ItemPlace {
    std::size_t LineStart = std::string::npos; // the two blanks before the number
    std::size_t ValueStart = 0;                // after the first ": "
    bool Found() const { return LineStart != std::string::npos; }
};

ItemPlace FindItemPlace(std::string_view report, std::string_view id)
{
    ItemPlace place;
    // The key starts with a line break and ends with a blank, so an item line inside the report is
    // found and "2.1" never matches "2.10".
    const std::string key = "\r\n  " + std::string(id) + " ";
    const std::size_t at = report.find(key);
    if (at == std::string_view::npos) return place;
    // The first ": " after the number lies between caption and value, because Value padded only in
    // front of it.
    const std::size_t colon = report.find(": ", at + 2);
    if (colon == std::string_view::npos) return place;
    place.LineStart = at + 2;
    place.ValueStart = colon + 2;
    return place;
}

// A value ends at the line break before an empty line, before the next item
// line ("  " and a third character that is not a blank) or before any line
// that is not indented; indented lines between belong to the value.
std::size_t ValueEnd(std::string_view report, std::size_t valueStart)
{
    std::size_t at = valueStart;
    while (true) {
        at = report.find(CRLF, at);
        // With no further break the value runs to the end of the report text.
        if (at == std::string_view::npos) return report.size();
        const std::string_view next = report.substr(at + 2);
        // Continuation lines carry at least column + 1 blanks, so only an item line has a
        // non-blank third character. The break before such a line, before an empty line or before
        // an unindented line ends the value.
        if (next.empty() || next.substr(0, 2) == CRLF || next.front() != ' ') return at;
        if (next.size() >= 3 && next[0] == ' ' && next[1] == ' ' && next[2] != ' ') return at;
        at += 2;
    }
}

// A value as it was given: continuation indents dropped, ":_" back to ": ",
// and a line that holds only the "." of an empty line emptied.
std::string ReadValue(std::string_view raw)
{
    std::string copy;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A CR LF is kept and the blanks after it, the continuation indent, are skipped; a CR
        // without an LF is dropped.
        if (raw[i] == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                copy += CRLF;
                ++i;
                while (i + 1 < raw.size() && raw[i + 1] == ' ') ++i;
            }
            continue;
        }
        copy += raw[i];
    }
    std::string result;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const char c = copy[i];
        // Every ":_" becomes ": ", so a value that held ":_" itself reads back with ": ".
        if (c == '_' && i > 0 && copy[i - 1] == ':') {
            result += ' ';
        } else if (c == '.' && (i == 0 || copy[i - 1] == '\n') && (i + 1 == copy.size() || copy[i + 1] == '\r')) {
            result += ' ';
        } else {
            result += c;
        }
    }
    return TrimText(result);
}

} // namespace

TLogFile::TLogFile(const std::string& fileName, bool readOnly) : FFileName(fileName)
{
    // A missing file leaves FStream invalid and the list empty; Save creates the file later.
    EnsureWritableLogPath(FFileName, true, readOnly);
    const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    FStream.Reset(::CreateFileA(FFileName.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (FStream.IsValid()) Load();
}

void TLogFile::Load()
{
    std::string data;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(FStream.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) data.append(buffer, read);
    // A file under eight bytes holds no report and is ignored.
    if (data.size() < 8) return;
    // A file that does not end in the separator gets one, so the last report is cut off by the
    // same loop as the others.
    if (data.size() < LogSeparator.size() || data.compare(data.size() - LogSeparator.size(), LogSeparator.size(),
                                                          LogSeparator) != 0) {
        data += LogSeparator;
    }
    // Normalizing here lets a file with lone LFs still split at four CR LF pairs.
    data = NormalizeLineBreaks(data);
    std::size_t start = 0;
    while (true) {
        const std::size_t separator = data.find(LogSeparator, start);
        if (separator == std::string::npos) break;
        // Each chunk keeps three of the separator's four pairs, the same LogEntryEnd that Append
        // stores; the fourth pair is skipped with the next start.
        std::string chunk = data.substr(start, separator + LogEntryEnd.size() - start);
        // Only chunks that hold a rule line followed by a table row are kept, so text with no
        // table, such as stray empty lines, is dropped.
        if (chunk.find("-\r\n|") != std::string::npos) FList.push_back(std::move(chunk));
        start = separator + LogSeparator.size();
    }
}

std::string TLogFile::Text() const
{
    std::string text;
    for (const std::string& entry : FList) {
        text += entry;
        // LogEntryEnd plus this CR LF gives the four pairs of LogSeparator between reports.
        text += CRLF;
    }
    return text;
}

std::string TLogFile::XML() const { return LogXMLDocument(FList, FPassword); }

void TLogFile::SaveXMLCopy(const std::string& fileName) const { SaveXMLText(fileName, XML()); }

void TLogFile::Append(std::string_view log, int maxNum)
{
    // Fewer than one report kept would leave the new one nothing to keep.
    if (maxNum != -1 && maxNum < 1) maxNum = 1;
    // Example: with five reports kept and maxNum 3 the three oldest go, so three remain with the
    // new one.
    if (maxNum != -1 && Count() >= maxNum) {
        const int drop = std::min(Count(), Count() - maxNum + 1);
        FList.erase(FList.begin(), FList.begin() + drop);
    }
    FList.push_back(std::string(log) + std::string(LogEntryEnd));
}

void TLogFile::DeleteItem(int itemNumber)
{
    // An out-of-range number is ignored.
    if (itemNumber < 0 || itemNumber >= Count()) return;
    FList.erase(FList.begin() + itemNumber);
}

void TLogFile::Save()
{
    // A log with no report is not worth a file: an empty one would only
    // tell the user a report was lost.
    if (!FStream.IsValid() && FList.empty()) return;
    if (!FStream.IsValid()) {
        FStream.Reset(::CreateFileA(FFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // CREATE_ALWAYS makes a new empty file, or empties one of that name.
        if (!FStream.IsValid()) throw Exception(L"Cannot create the log file");
    }
    // Every Save writes the whole list from the start of the file; SetEndOfFile below cuts off
    // whatever a longer earlier content left behind.
    if (::SetFilePointer(FStream.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        throw Exception(L"Cannot write the log file");
    }
    const std::string text = Text();
    std::size_t length = text.size();
    // Text ends with four CR LF pairs. When the two bytes before them are CR LF too, the report
    // itself ended with a break; the last pair is then not written, so the file ends with four
    // pairs.
    if (length >= 10 && text.compare(length - 10, 2, CRLF) == 0) length -= 2;
    std::size_t written = 0;
    while (written < length) {
        DWORD done = 0;
        // Writes go in pieces of at most 1 MiB so that each size fits a DWORD; a call that writes
        // nothing counts as a failure, so the loop cannot spin.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - written, 1 << 20));
        if (!::WriteFile(FStream.Get(), text.data() + written, chunk, &done, nullptr) || done == 0) {
            throw Exception(L"Cannot write the log file");
        }
        written += done;
    }
    if (!::SetEndOfFile(FStream.Get())) throw Exception(L"Cannot write the log file");
}

int TLogFile::FindItem(const std::vector<std::string>& ids, const std::vector<std::string>& values) const
{
    int result = -1;
    // Only as many pairs as both lists hold are tried.
    const std::size_t pairs = std::min(ids.size(), values.size());
    for (int index = 0; index < Count(); ++index) {
        const std::string& report = FList[static_cast<std::size_t>(index)];
        for (std::size_t k = 0; k < pairs; ++k) {
            const ItemPlace place = FindItemPlace(report, ids[k]);
            if (!place.Found()) continue;
            // ValueStart - 2 is the index of ':' in the report; taking LineStart away and adding
            // one gives its 1-based place in the line, the column Value aligned on.
            const std::size_t column = place.ValueStart - 2 - place.LineStart + 1; // 1-based ": "
            std::string expected;
            // The value is laid out as Value lays it out, with continuation lines indented column
            // + 1 blanks and every line closed by CR LF. The compare therefore needs the whole
            // value up to its break: "a" does not match a stored "ab".
            for (const std::string& line : LayoutValueLines(values[k], column + 1, false)) {
                expected += line;
                expected += CRLF;
            }
            if (report.compare(place.ValueStart, expected.size(), expected) == 0) {
                // A later report overwrites the result, so the last matching report wins; within
                // one report the first matching pair is enough.
                result = index;
                break;
            }
        }
    }
    return result;
}

std::string TLogFile::GetItemValue(std::string_view id, int itemNumber) const
{
    // An out-of-range report or a missing item gives an empty string.
    if (itemNumber < 0 || itemNumber >= Count()) return {};
    const std::string& report = FList[static_cast<std::size_t>(itemNumber)];
    const ItemPlace place = FindItemPlace(report, id);
    if (!place.Found()) return {};
    const std::size_t end = ValueEnd(report, place.ValueStart);
    return ReadValue(std::string_view(report).substr(place.ValueStart, end - place.ValueStart));
}

void TLogFile::SetItemValue(std::string_view id, std::string_view value, std::string_view caption, int itemNumber)
{
    if (itemNumber < 0 || itemNumber >= Count()) return;
    std::string report = FList[static_cast<std::size_t>(itemNumber)];
    const ItemPlace place = FindItemPlace(report, id);
    if (place.Found()) {
        const std::size_t end = ValueEnd(report, place.ValueStart);
        // The new value goes in as given, without the layout of LayoutValueLines.
        report.replace(place.ValueStart, end - place.ValueStart, value);
        // If the report no longer ends in LogEntryEnd, one CR LF is added to its end.
        if (report.size() < LogEntryEnd.size() ||
            report.compare(report.size() - LogEntryEnd.size(), LogEntryEnd.size(), LogEntryEnd) != 0) {
            report += CRLF;
        }
        FList[static_cast<std::size_t>(itemNumber)] = std::move(report);
        return;
    }

    // For a missing item, the section number before the dot decides where the new line goes; an id
    // without a dot adds nothing.
    const std::size_t dot = id.find('.');
    if (dot == std::string_view::npos) return;
    const std::string section(id.substr(0, dot));
    ItemPlace anchor;
    // Items 1 to 19 are tried, and the highest one found becomes the anchor whose width the new
    // line copies.
    for (int n = 1; n <= 19; ++n) {
        const ItemPlace candidate = FindItemPlace(report, section + "." + std::to_string(n));
        if (candidate.Found()) anchor = candidate;
    }
    if (!anchor.Found()) return;
    // Between the two blanks and the ':' lie the anchor's number, caption and alignment padding.
    // Padding the new "id caption" to that width puts its ':' in the same column.
    const std::size_t width = anchor.ValueStart - 2 - (anchor.LineStart + 2);
    // The first empty line after the anchor ends the section; with no such line, nothing is added.
    const std::size_t sectionEnd = report.find("\r\n\r\n", anchor.LineStart);
    if (sectionEnd == std::string::npos) return;
    std::string line = "  " + PadRightText(std::string(id) + " " + std::string(caption), width) + ": ";
    line += value;
    line += CRLF;
    // Inserting after the first CR LF of that pair makes the new line the last item of the
    // section, before the empty line.
    report.insert(sectionEnd + 2, line);
    FList[static_cast<std::size_t>(itemNumber)] = std::move(report);
}

} // namespace kv::crashreport
