/*
 * Publishes a module's options to the other modules of this process through a named page-file
 * mapping, and reads them back. Create opens or makes the mapping and adopts the total size that
 * the first creator stored in its first four bytes. A store writes a flag byte and the options
 * stream; a load skips the flag and parses the rest. This module's own mapping sits in a
 * never-destroyed static, guarded by a never-destroyed mutex. Each store or clear closes it before
 * making it again. Readers hold a mapping only for the length of their call.
 */
#include "crashreport/core/ESharedOptions.h"

#include <cstring>
#include <mutex>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EOptionsStream.h"
#include "crashreport/core/ESystem.h"
#include "platform/Format.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

constexpr std::uint8_t kOptionsPresent = 1;

// Never destroyed, as the mapping below.
std::mutex& SharedLock()
{
    static Immortal<std::mutex> lock;
    return *lock;
}
// Never destroyed: the leak report makes it again after every other static
// destructor.
SharedOptionsMapping& OwnSharedMapping()
{
    static Immortal<SharedOptionsMapping> mapping;
    return *mapping;
}

// Maps only the leading size field; 0 when it cannot be mapped, which Create then rejects as
// smaller than the field itself.
std::int32_t StoredTotalSize(HANDLE mapping)
{
    MapView view(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(std::int32_t)));
    if (!view) return 0;
    std::int32_t total = 0;
    std::memcpy(&total, view.Get(), sizeof total);
    return total;
}

} // namespace

std::string SharedOptionsMappingName(DWORD processId, HMODULE module)
{
    // The handle is cut to 32 bits: process id 0x1A4 and module 0x400000 give "000001A400400000".
    return Format("%.8X%.8X", {processId, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(module))});
}

SharedOptionsMapping SharedOptionsMapping::Create(HMODULE module, std::size_t dataSize)
{
    SharedOptionsMapping result;
    const std::string name = SharedOptionsMappingName(::GetCurrentProcessId(), module);
    // Room for the leading size field as well: a 300-byte stream asks for 304 bytes.
    const DWORD requested = static_cast<DWORD>(dataSize + sizeof(std::int32_t));
    KernelHandle mapping(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, requested, name.c_str()));
    if (!mapping) return result;
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    DWORD total = requested;
    // A reader that found no mapping drops the one it just made, so it never leaves an empty
    // mapping behind.
    if (!existed && dataSize == 0) return result; // a reader found nothing
    if (existed) {
        // The first creator decided the size; a bigger view would fail.
        const std::int32_t stored = StoredTotalSize(mapping.Get());
        if (stored < static_cast<std::int32_t>(sizeof(std::int32_t))) return result;
        total = static_cast<DWORD>(stored);
        // Opens the same mapping again with its stored size, so that the view below asks for no
        // more than exists.
        mapping.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, total, name.c_str()));
        if (!mapping) return result;
    }
    MapView view(::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, total));
    if (!view) return result;
    const std::int32_t stored = static_cast<std::int32_t>(total);
    // Written on every open, by readers too, with the size the mapping really has.
    std::memcpy(view.Get(), &stored, sizeof stored);
    result.mapping_ = std::move(mapping);
    result.view_ = std::move(view);
    // With an existing 204-byte mapping, the data size is 200 whatever was asked for.
    result.dataSize_ = total - sizeof(std::int32_t);
    return result;
}

void StoreSharedOptions(const TOspreyModuleOptions& options)
{
    if (!IsValidObject(&options) || options.ModuleHandle() == nullptr) return;
    MemoryStream stream;
    stream.WriteValue(kOptionsPresent);
    options.SaveToStream(stream);
    const std::string& bytes = stream.Data();

    std::lock_guard lock(SharedLock());
    // Closes this module's old handle first: if no other module holds the mapping, it goes away
    // and Create makes it again at the new stream's size.
    OwnSharedMapping() = SharedOptionsMapping();
    OwnSharedMapping() = SharedOptionsMapping::Create(options.ModuleHandle(), bytes.size());
    if (!OwnSharedMapping().IsOpen() || OwnSharedMapping().DataSize() == 0) return;
    // Another holder kept the mapping at its old size; for example, 300 stream bytes do not fit
    // into 200.
    if (bytes.size() > OwnSharedMapping().DataSize()) {
        // Part of a stream is worse than none: readers would take half-old,
        // half-new options. The flag says "no options" instead.
        OwnSharedMapping().Data()[0] = 0;
        return;
    }
    std::memcpy(OwnSharedMapping().Data(), bytes.data(), bytes.size());
}

void LoadSharedOptions(TOspreyModuleOptions& options)
{
    if (!IsValidObject(&options) || options.ModuleHandle() == nullptr) return;
    const SharedOptionsMapping mapping = SharedOptionsMapping::Create(options.ModuleHandle(), 0);
    if (!mapping.IsOpen() || mapping.DataSize() == 0 || mapping.Data()[0] == 0) return;
    // Byte 0 is the flag; the stream follows it.
    MemoryStream stream(std::string(reinterpret_cast<const char*>(mapping.Data()) + 1, mapping.DataSize() - 1));
    // The shared copy is always written in the reporter's current layout.
    OptionsStreamVersion = ReporterVersion;
    options.LoadFromStream(stream);
}

std::string SharedOptionsBytes(HMODULE module)
{
    if (module == nullptr) return {};
    const SharedOptionsMapping mapping = SharedOptionsMapping::Create(module, 0);
    if (!mapping.IsOpen()) return {};
    return std::string(reinterpret_cast<const char*>(mapping.Data()), mapping.DataSize());
}

void ClearSharedOptions(HMODULE module)
{
    std::lock_guard lock(SharedLock());
    OwnSharedMapping() = SharedOptionsMapping();
    // Asks for one byte so that a new mapping has room for the flag; an existing one keeps its
    // size and loses its options.
    OwnSharedMapping() = SharedOptionsMapping::Create(module, 1);
    if (OwnSharedMapping().IsOpen() && OwnSharedMapping().DataSize() > 0) OwnSharedMapping().Data()[0] = 0;
}

void ReleaseSharedOptionsMapping()
{
    std::lock_guard lock(SharedLock());
    OwnSharedMapping() = SharedOptionsMapping();
}

void TOspreyModuleOptionsEx::StoreSharedData() { StoreSharedOptions(*this); }
void TOspreyModuleOptionsEx::LoadSharedData() { LoadSharedOptions(*this); }

} // namespace kv::crashreport
