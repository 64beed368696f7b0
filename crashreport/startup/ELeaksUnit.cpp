// The module's memory manager for the leak catcher: every form of operator
// new and delete, and the catcher's start and end. Linked as an object file
// into every module that carries the reporter (kv_reporter_link): an archive
// member defining operator new would be taken only when nothing else had
// defined it first.
//
// The catcher starts in the module's first initialiser (priority 101, the
// lowest the program may use) and so ends in its last destructor, after the
// reporter's own shut-down: the leaks it reports are what every other
// destructor left. Without reporter data, or with catching off, new and
// delete go straight to the C heap.
//
// Built with frame pointers: the leak catcher follows the frame chain from
// operator new's own frame, and reads the caller's stack above it.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "crashreport/core/EReporterState.h"
#include "crashreport/core/capture/EThreadState.h"
#include "crashreport/core/leaks/ELeakReport.h"
#include "crashreport/core/leaks/ELeaks.h"

namespace {

namespace cr = kv::crashreport;

// A block of `size` bytes, recorded while catching; nullptr when the heap
// refuses it even after the new-handler's turns.
[[gnu::always_inline]] inline void* Allocate(std::size_t size, const void* frame)
{
    if (size == 0) size = 1;
    for (;;) {
        void* block = cr::CatchingAllocations() ? cr::LeakGetMem(size, frame) : std::malloc(size);
        if (block) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) return nullptr;
        handler();
    }
}

[[gnu::always_inline]] inline void* AllocateOrThrow(std::size_t size, const void* frame)
{
    if (void* block = Allocate(size, frame)) return block;
    throw std::bad_alloc();
}

[[gnu::always_inline]] inline void* AllocateOrNull(std::size_t size, const void* frame) noexcept
{
    try {
        return Allocate(size, frame);
    } catch (...) {
        return nullptr;
    }
}

[[gnu::always_inline]] inline void Release(void* block, const void* caller) noexcept
{
    if (cr::LeakCatcherActive())
        cr::LeakFreeMem(block, caller);
    else
        std::free(block);
}

// Over-aligned blocks keep their alignment: they go to the C runtime's
// aligned heap uncaught.
void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = _aligned_malloc(size, static_cast<std::size_t>(alignment))) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept
{
    try {
        return AllocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

struct LeakCatcherUnit {
    LeakCatcherUnit() { cr::InitLeakCatcher(); }
    ~LeakCatcherUnit()
    {
        cr::DoneLeakCatcher();
        // A library may be loaded again: its reporter's thread slot goes back
        // with it. A program's stays for threads that still run.
        if (cr::ReporterModule() != ::GetModuleHandleW(nullptr)) cr::ReleaseThreadStateSlot();
    }
};

[[gnu::init_priority(101)]] LeakCatcherUnit g_leakCatcherUnit;

} // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, __builtin_frame_address(0)); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, __builtin_frame_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, __builtin_frame_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateOrNull(size, __builtin_frame_address(0));
}

void operator delete(void* block) noexcept { Release(block, __builtin_return_address(0)); }
void operator delete[](void* block) noexcept { Release(block, __builtin_return_address(0)); }
void operator delete(void* block, std::size_t) noexcept { Release(block, __builtin_return_address(0)); }
void operator delete[](void* block, std::size_t) noexcept { Release(block, __builtin_return_address(0)); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block, __builtin_return_address(0)); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block, __builtin_return_address(0)); }

void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAlignedOrNull(size, alignment);
}

void operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
