/*
 * Decides whether memory can be read by asking VirtualQuery about each region a range touches, and
 * measures the readable part of a range one page at a time. It also follows an import thunk to its
 * target, tests for a debugger, and copies bytes under a fault guard that turns a fault into a
 * count of zero.
 */
#include "crashreport/core/EReadableMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crashreport/core/capture/EThreadState.h"
#include "platform/runtime/SehGuard.h"

namespace kv::crashreport {
namespace {

constexpr std::size_t kPageSize = 4096;

bool IsPlainReadProtection(DWORD protect)
{
    // Compared as a whole value, so a page with a modifier bit such as PAGE_GUARD or PAGE_NOCACHE
    // counts as unreadable, as does PAGE_NOACCESS.
    switch (protect) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return true;
    default:
        return false;
    }
}

struct CopyRequest {
    void* to;
    const void* from;
    std::size_t length;
};

void CopyBytes(void* argument)
{
    auto* request = static_cast<CopyRequest*>(argument);
    std::memcpy(request->to, request->from, request->length);
}

void CopyFaulted(void* argument, const EXCEPTION_RECORD*, const CONTEXT*)
{
    static_cast<CopyRequest*>(argument)->length = 0;
}

} // namespace

const void* ResolveImportThunk(const void* address)
{
    const auto* code = static_cast<const std::uint8_t*>(address);
    // Eight bytes cover the two opcode bytes and the cell address stored after them.
    if (!IsReadableMemory(code, 8) || code[0] != 0xFF || code[1] != 0x25) return address;
    const void* const* cell = nullptr;
    std::memcpy(&cell, code + 2, sizeof cell);
    if (!IsReadableMemory(cell, sizeof *cell)) return address;
    return *cell;
}

bool IsReadableMemory(const void* address, std::size_t size)
{
    if (address == nullptr) return false;
    auto current = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = current + size;
    // A range that wraps past the top of the address space is refused. Size 0 still needs the
    // first byte's region to pass, since the loop runs once.
    if (end < current) return false;
    do {
        MEMORY_BASIC_INFORMATION info{};
        if (::VirtualQuery(reinterpret_cast<const void*>(current), &info, sizeof info) != sizeof info) return false;
        if (info.State != MEM_COMMIT || !IsPlainReadProtection(info.Protect)) return false;
        // Moves to the region after this one; current becoming 0 means the last region ended at
        // the top of memory.
        current = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    } while (current < end && current != 0);
    return true;
}

std::size_t ReadableSize(const void* address, std::size_t wanted)
{
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    std::size_t size = 0;
    while (size < wanted) {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes + size);
        // Each step ends at a page boundary. From 0x1FF0 with 0x30 wanted, the first step is 0x10
        // and the next 0x20, and the count stops at the first unreadable page.
        const std::size_t step = std::min<std::size_t>(kPageSize - (at & (kPageSize - 1)), wanted - size);
        if (!IsReadableMemory(bytes + size, step)) break;
        size += step;
    }
    return size;
}

bool DebuggerAttached()
{
    using IsDebuggerPresentProc = BOOL(WINAPI*)();
    // Looked up at run time, so this code also runs where kernel32 lacks the export.
    const auto isDebuggerPresent = reinterpret_cast<IsDebuggerPresentProc>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "IsDebuggerPresent"));
    if (isDebuggerPresent) return isDebuggerPresent() != FALSE;
    // Systems without the call: the process environment block's BeingDebugged byte.
    const std::uint8_t* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    return peb && peb[2] != 0;
}

std::size_t CopyGuarded(void* to, const void* from, std::size_t length) noexcept
{
    CopyRequest request{to, from, length};
    ProbingScope probing;
    // CopyFaulted is the fault callback; it zeroes request.length, so a faulting copy returns 0
    // and a finished one returns the full length.
    kv_seh_guard_reporter(CopyBytes, &request, CopyFaulted);
    return request.length;
}

} // namespace kv::crashreport
