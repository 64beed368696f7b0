#pragma once
// What the leak probes write of a report: one line per report, and for a
// leak report the number of leaks and one line per leak (its type, size,
// count, where it was allocated and that place's address, for addr2line).
#include <windows.h>

#include <cstdio>
#include <string>

#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "ProbeSupport.h"

namespace kvprobe {

inline std::string ShortName(const std::string& name)
{
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

inline std::string HexAddress(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

inline std::string ProcedureAt(const void* address)
{
    kv::crashreport::TOspreyDebugInfo info;
    kv::crashreport::GetDebugInfoOfAddress(address, 0, info, false, false);
    return info.ProcedureName;
}

// The first entry of each leak is its error line; up to 20 leaks are listed.
inline void LogReport(HANDLE log, const std::string& prefix, const kv::crashreport::CaughtException& caught)
{
    const auto* error = static_cast<const kv::Exception*>(caught.Object);
    std::string line = prefix + "report class=" + ShortName(kv::crashreport::ClassNameOf(caught.Object)) +
                       " message=" + error->what();
    if (!caught.CallStack) line += " at=" + ProcedureAt(caught.Address);
    LogLine(log, line);
    if (!caught.CallStack) return;
    const kv::crashreport::TOspreyStackList& stack = *caught.CallStack;
    int leaks = 0;
    for (int i = 0; i < stack.Count(); ++i) leaks += stack.Items(i)->ErrorLine ? 1 : 0;
    LogLine(log, prefix + "leaks=" + std::to_string(leaks));
    if (leaks > 20) return;
    for (int i = 0; i < stack.Count(); ++i) {
        const kv::crashreport::TOspreyDebugInfo& entry = *stack.Items(i);
        if (!entry.ErrorLine) continue;
        LogLine(log, prefix + "leak type=" + ShortName(entry.LeakType) + " size=" + std::to_string(entry.LeakSize) +
                         " count=" + std::to_string(entry.LeakCount) + " proc=" + entry.ProcedureName +
                         " unit=" + entry.UnitName + " line=" + std::to_string(entry.Line) +
                         " addr=" + HexAddress(entry.Addr));
    }
}

} // namespace kvprobe
