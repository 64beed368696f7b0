/*
 * Parses the crash reporter's log text with plain string searches. Reports are cut at each banner
 * line. Items are found by their indented id, and the faulting thread's stack is read from the
 * bar-separated table under the caption that starts with "|*". Addr2Line writes a shell script
 * that runs addr2line on the host, then reads back its output, two lines per address.
 * CompareWithAddr2Line pairs those answers with the report's rows by position, so both lists must
 * come from the same addresses in the same order.
 */
#include "common/CrashReportLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/HostScript.h"
#include "common/TestSupport.h"

namespace kvtest {
namespace {

// The line that opens every report; SplitCrashReports cuts the log at each place it occurs.
constexpr char kBanner[] = "OspreyLog 6.0.23\r\n";

// Strips only spaces, not tabs or line ends, from both ends; text made only of spaces gives an
// empty string.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits at '\n' and drops one trailing '\r' per line, so both line endings give the same lines; a
// final newline adds no empty line, e.g. "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Starting at 1 skips the row's leading bar, and each cell runs up to the next bar, so text after
// the last bar is dropped; "| 1 | x |" gives "1" and "x".
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    std::size_t start = 1;
    while (start < row.size()) {
        const std::size_t bar = row.find('|', start);
        if (bar == std::string::npos) break;
        cells.push_back(Trimmed(row.substr(start, bar - start)));
        start = bar + 1;
    }
    return cells;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Each report runs from its banner to the next one, and the last runs to the end of the log; text
// before the first banner is left out, and a log without a banner gives no reports.
std::vector<std::string> SplitCrashReports(const std::string& log)
{
    std::vector<std::string> reports;
    std::size_t at = log.find(kBanner);
    while (at != std::string::npos) {
        const std::size_t next = log.find(kBanner, at + 1);
        reports.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return reports;
}

std::string CrashReportItem(const std::string& report, const std::string& id)
{
    // The key needs a line start, two spaces, the id and a space, so "2.7" does not match "2.70".
    // The value is what follows the first ": " on that line, trimmed: "\r\n  2.7 Name : x \r\n"
    // gives "x". A ": " only on a later line gives an empty string.
    const std::string key = "\r\n  " + id + " ";
    const std::size_t at = report.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t value = report.find(": ", at + key.size());
    const std::size_t end = report.find("\r\n", at + key.size());
    if (value == std::string::npos || value > end) return std::string();
    return Trimmed(report.substr(value + 2, end - value - 2));
}

CPUStackTop CPUSectionStackTop(const std::string& report)
{
    CPUStackTop top;
    // ESP is the eight characters after "ESP: ", and the first stack line is the line after the
    // dashed rule found past it; a missing piece leaves its field and the ones after it empty.
    const std::size_t esp = report.find("ESP: ");
    if (esp == std::string::npos) return top;
    top.ESP = report.substr(esp + 5, 8);
    // The stack lines follow the rule under their column titles.
    const std::size_t rule = report.find("------------------   ---", esp);
    if (rule == std::string::npos) return top;
    const std::size_t first = report.find("\r\n", rule);
    if (first == std::string::npos) return top;
    const std::size_t end = report.find("\r\n", first + 2);
    top.FirstLine = report.substr(first + 2, end == std::string::npos ? std::string::npos : end - first - 2);
    return top;
}

std::vector<CallStackRow> ExceptionThreadRows(const std::string& report, std::string* caption)
{
    std::vector<CallStackRow> rows;
    const std::vector<std::string> lines = Lines(report);
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind("|*", 0) != 0) ++i;
    if (i == lines.size()) return rows;
    if (caption) *caption = Trimmed(lines[i].substr(2, lines[i].size() - 3));
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0 && lines[i].rfind("|-", 0) != 0; ++i) {
        const std::vector<std::string> cells = Cells(lines[i]);
        if (cells.size() != 6) break;
        CallStackRow row;
        row.Address = std::strtoul(cells[0].c_str(), nullptr, 16);
        row.Module = cells[1];
        row.Unit = cells[2];
        row.Class = cells[3];
        row.Procedure = cells[4];
        row.Line = std::atoi(cells[5].c_str());
        rows.push_back(row);
    }
    return rows;
}

std::vector<Addr2LineAnswer> Addr2Line(const std::wstring& folder, const std::string& image,
                                       const std::vector<unsigned long>& addresses)
{
    std::string list;
    // Each address goes onto the command line as a hex word, e.g. 4198400 becomes " 0x401000".
    for (unsigned long address : addresses) {
        char text[16];
        std::snprintf(text, sizeof text, " 0x%lx", address);
        list += text;
    }
    // The build folder holds the test prefix's scratch folder, this script's home.
    const std::string script = "build=${PWD%%/scratch-test/*}\n"
                               "i686-w64-mingw32-addr2line -f -e \"$build/" + image + "\"" + list + " > addr2line.txt\n";
    std::vector<Addr2LineAnswer> answers;
    // Gives an empty result when the script fails. Otherwise addr2line -f prints two lines per
    // address, the function and then file:line, which are read in pairs; an odd last line is
    // dropped.
    if (RunHostScript(folder, L"addr2line", script) != 0) return answers;
    const std::vector<std::string> lines = Lines(ReadBytes(folder + L"addr2line.txt"));
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        Addr2LineAnswer answer;
        answer.Function = lines[i];
        std::string where = lines[i + 1];
        if (const auto blank = where.find(' '); blank != std::string::npos) where.resize(blank); // "(discriminator n)"
        // The last colon splits off the line number, so "/src/app/unit.cpp:42" gives "unit.cpp"
        // and 42; without a colon the whole text is the path and the line is 0.
        const auto colon = where.rfind(':');
        answer.File = BaseName(where.substr(0, colon));
        answer.Line = colon == std::string::npos ? 0 : std::atoi(where.c_str() + colon + 1);
        answers.push_back(answer);
    }
    return answers;
}

std::string CompareWithAddr2Line(const std::vector<CallStackRow>& rows, const std::vector<Addr2LineAnswer>& answers,
                                 const std::string& unit, const std::vector<std::string>& procedures)
{
    // Rows and answers are paired by position, so a count that differs is reported instead of
    // compared.
    if (answers.size() != rows.size()) return "addr2line gave " + std::to_string(answers.size()) + " answers";
    std::ostringstream differences;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CallStackRow& row = rows[i];
        // Only rows of `unit` are checked. File and line must match for each of them; the function
        // is checked only for listed procedures, and addr2line's name need only contain the
        // report's.
        if (row.Unit != unit) continue;
        const Addr2LineAnswer& answer = answers[i];
        const bool byName = std::find(procedures.begin(), procedures.end(), row.Procedure) != procedures.end();
        if (answer.File != row.Unit || answer.Line != row.Line ||
            (byName && answer.Function.find(row.Procedure) == std::string::npos))
            differences << std::hex << row.Address << std::dec << ": report " << row.Unit << ":" << row.Line << " "
                        << row.Procedure << ", addr2line " << answer.File << ":" << answer.Line << " "
                        << answer.Function << "\n";
    }
    return differences.str();
}

} // namespace kvtest
