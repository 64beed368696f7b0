#pragma once
// The leak catcher's start and end, and the report of the blocks still live
// at the end, stage by stage: what it finds goes to the reporter through the
// leak callbacks (ELeaks.h). The report runs once catching has stopped, so
// it may allocate; it reads the blocks through a cache of which pages are
// readable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/core/leaks/ELeaks.h"

namespace kv::crashreport {

// From the module's reporter data (bytes 14 and 15 of its header, the main
// module's byte 14 when byte 15 asks for it): catching on or off, and the
// options. Runs once, before any other initialiser of the module.
void InitLeakCatcher() noexcept;
// Stops catching, reports the leaks, then runs the finalisation callback.
// Runs after every other static destructor of the module.
void DoneLeakCatcher() noexcept;
// The options in force from a module's header bytes 14 and 15 and the main
// module's byte 14 (nullptr when this module is the main module, or the main
// module carries no reporter data of its own).
TLeaksOptions LeakOptionsFromHeaders(std::uint8_t ownOptions, std::uint8_t fromMainModule,
                                     const std::uint8_t* mainModuleOptions) noexcept;

// Takes the list of live blocks and reports it; a failure shows "Error in
// ELeaks "<stage>" section.".
void ReportLeaks() noexcept;

// The report keeps at most this many live records.
constexpr int MaxReportedLeaks = 1025;

// Which 4 KB pages can be read, asked of the system once per page (one byte
// per page of the 4 GB address space: 0 not known yet, 1 readable, 2 not).
class TLeakPageCache {
public:
    TLeakPageCache();
    ~TLeakPageCache();
    TLeakPageCache(const TLeakPageCache&) = delete;
    TLeakPageCache& operator=(const TLeakPageCache&) = delete;

    bool IsReadable(const void* address, std::size_t size);
    bool IsReadable(std::uint32_t address, std::size_t size)
    {
        return IsReadable(reinterpret_cast<const void*>(address), size);
    }

private:
    std::uint8_t* pages_;
};

// One record the report looks at, with its totals (the records merged into
// it included; the block's own header keeps the block's size) and whether
// the report took it out.
struct TLeakEntry {
    TLeakRecord* Record = nullptr;
    std::int32_t Size = 0;
    std::int32_t Count = 1;
    bool Removed = false;
};
using TLeakEntries = std::vector<TLeakEntry>;
// The records of a taken list that the program has not released, in order.
TLeakEntries LeakEntriesOf(const TLeakList& list);

// The stages, each on the entries still in (neither taken out nor released
// by the program meanwhile).
void PurgeInvalidLeaks(TLeakEntries& entries, TLeaksOptions options, TLeakPageCache& pages);
void RemoveExtraLeaks(TLeakEntries& entries);
void PurgeCallStacks(TLeakEntries& entries, TLeakPageCache& pages);
void CountAllLeaks(TLeakEntries& entries);
void RemoveLeaksSons(TLeakEntries& entries, TLeaksOptions options);
void HandleAnyLeak(TLeakEntries& entries, const TLeakCallbacks& callbacks);

// Keeps the entries that return behind a call instruction, moved back to the
// call's first byte, closed up and zero-filled; false when no entry is left.
bool CleanLeakAddressList(std::uint32_t (&entries)[LeakStackEntries], TLeakPageCache& pages);
// B was allocated while A was being made: B's stack passes through A's
// allocation site or a call just after it (the constructor's), and then A's
// caller.
bool IsLeakSon(const TLeakRecord& son, const TLeakRecord& parent);
// The record's class name (the object's), or "Data".
std::string LeakTypeName(const TLeakRecord& record);

} // namespace kv::crashreport
