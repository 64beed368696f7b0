#pragma once
// The folders the benchmarks make their files in, below C:\kvbench\ in the
// test prefix. A run takes folders of its own and removes them when it is done
// with them: Wine hands out the same small process numbers again, and a tree
// left by an earlier run under the same name (the backup copies of a move,
// say) made every move of the next run look for a free name.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace kvbench {

inline const std::wstring kBenchRoot = L"C:\\kvbench\\";

// A name part no earlier run has used: the process number and the start time.
inline std::wstring RunTag()
{
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount());
}

// Removes `folder` (below kBenchRoot, trailing backslash or not) with all it
// holds, for good; anything else is left alone.
inline void RemoveBenchFolder(const std::wstring& folder)
{
    if (folder.size() <= kBenchRoot.size() || _wcsnicmp(folder.c_str(), kBenchRoot.c_str(), kBenchRoot.size()) != 0 ||
        folder.find(L"..") != std::wstring::npos)
        return;
    std::wstring from = folder;
    while (from.back() == L'\\') from.pop_back();
    from.push_back(L'\0'); // the list ends with a second NUL
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    ::SHFileOperationW(&operation);
}

} // namespace kvbench
