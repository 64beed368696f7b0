#pragma once
// The memory checks the crash path makes before it reads what it does not
// own, and the debugger test it makes at a raise. An object of their own:
// the capture hooks call them, and nothing here allocates.
#include <windows.h>

#include <cstddef>

namespace kv::crashreport {

// The target of an import thunk (jmp [cell]); otherwise the address itself.
const void* ResolveImportThunk(const void* address);
// Every byte of the range in committed memory with plain read access (no
// guard or no-cache modifiers).
bool IsReadableMemory(const void* address, std::size_t size);
// How many of the `wanted` bytes from `address` on can be read (whole pages
// at a time, by the rules of IsReadableMemory).
std::size_t ReadableSize(const void* address, std::size_t wanted);
bool DebuggerAttached();
// Copies `length` bytes that may not all be readable: a fault while reading
// ends the copy, and 0 is returned (the reporter's own handler keeps nothing
// of the fault); else `length`.
std::size_t CopyGuarded(void* to, const void* from, std::size_t length) noexcept;

} // namespace kv::crashreport
