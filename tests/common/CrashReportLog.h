#pragma once
// Reading the crash reporter's log as a person (or a bug tracker) would: the
// reports it holds, an item of a report by its number, and the rows of the
// faulting thread's call stack; and addr2line's answer for the same
// addresses, from the first link of an executable (it keeps the DWARF the
// shipped one leaves out), as the independent oracle of those rows.
#include <string>
#include <vector>

namespace kvtest {

// The reports of a log file's text, in order.
std::vector<std::string> SplitCrashReports(const std::string& log);

// The value of item `id` ("2.7") of a report; empty when absent.
std::string CrashReportItem(const std::string& report, const std::string& id);

// The CPU section's ESP (eight hex digits) and its first stack line
// ("ADDRESS: VALUE", as the report shows it); empty where either is missing.
struct CPUStackTop {
    std::string ESP;
    std::string FirstLine;
};
CPUStackTop CPUSectionStackTop(const std::string& report);

struct CallStackRow {
    unsigned long Address = 0;
    std::string Module, Unit, Class, Procedure;
    int Line = 0; // 0 when the row shows none
};
// The rows of the thread group whose caption starts with "*" (the thread
// that raised the exception), and that caption.
std::vector<CallStackRow> ExceptionThreadRows(const std::string& report, std::string* caption = nullptr);

struct Addr2LineAnswer {
    std::string Function; // as addr2line names it (mangled names keep their form)
    std::string File;      // the file name without its folder
    int Line = 0;
};
// addr2line -f on `image` (a path below the build folder, e.g.
// "pass1/kv_report_probe.exe") for each address, run on the host from
// `folder` (a scratch folder). Empty when the host could not answer.
std::vector<Addr2LineAnswer> Addr2Line(const std::wstring& folder, const std::string& image,
                                       const std::vector<unsigned long>& addresses);

// "" when every row of `rows` in `unit` names the file and line that
// addr2line gives for its address, and each row of one of `procedures` its
// function too; else what differs. (Where the compiler inlined a function,
// addr2line names the inlined one and the report the one it went into: only
// procedures that are never inlined can be compared by name.)
std::string CompareWithAddr2Line(const std::vector<CallStackRow>& rows, const std::vector<Addr2LineAnswer>& answers,
                                 const std::string& unit, const std::vector<std::string>& procedures);

} // namespace kvtest
