/*
 * Reads the debug data a module carries, either as an "ELDATA" resource or as a block appended to
 * the end of its file, and turns a code address into unit, class, procedure and line.
 * ReadModuleData picks the form, loads the module's options, checks the encryption password
 * through the installed hooks, and keeps the debug stream in the module record.
 * GetDebugInfoOfAddress then tries that stream through GetOwnDebugInfo, then a debug source
 * supplied from outside, then the module's export list. GetOwnDebugInfo indexes the unit records
 * once per module (UnitPlaces, LargestUnit) and decodes only the line tables of units whose code
 * range holds the address.
 */
#include "crashreport/core/debuginfo/EDebug.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "crashreport/core/EErrors.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EHook.h"
#include "crashreport/core/ESharedOptions.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/core/EEncrypt.h"
#include "crashreport/core/EOptionsStream.h"
#include "crashreport/core/EZlib.h"
#include "crashreport/core/debuginfo/EDebugData.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "platform/Handles.h"

namespace kv::crashreport {
namespace {

// Every source file under crashreport/, listed by the build.
constexpr const char* kReporterUnits[] = {
#include "ReporterUnits.inc"
};

// Stored code offsets count from this point past the module's base: FindDebugDataItem and
// LookUpInUnit add Handle plus this value to an offset, and GetOwnDebugInfo subtracts both from an
// address to get the offset.
constexpr std::uint32_t kFirstSectionOffset = 0x1000;

// Both hooks stay null until SetPasswordRequestHooks runs; CheckPassword skips a null hook and
// checks only the password it already holds.
PasswordRequestHooks g_passwordHooks;

// Skips the key setup when TEAKeyIsFrom says the current key already comes from this password, so
// repeated lookups in one module keep the same key.
void UseKeyOf(const std::string& password)
{
    if (!TEAKeyIsFrom(password)) TEASetKey(password);
}

// Case-insensitive order: CharUpperA, given a character value below 0x10000 in place of a pointer,
// returns that one character upper-cased. IsHiddenUnit's sort and its search must both use this
// same order.
bool LessNoCase(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ::CharUpperA(reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(x)))) <
               ::CharUpperA(reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(y))));
    });
}

// The raw bytes of a module's "ELDATA" resource; empty when it has none.
std::string_view ResourceBytes(HMODULE module)
{
    // Any failure from here on gives an empty view, which ReadModuleData takes as "no resource
    // form" and answers by trying the file tail.
    HRSRC resource = ::FindResourceA(module, "ELDATA", MAKEINTRESOURCEA(10)); // RT_RCDATA
    if (resource == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module, resource);
    const DWORD size = ::SizeofResource(module, resource);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    // The view points into the loaded module's resource data, so it is valid only while that
    // module stays loaded.
    if (data == nullptr || size == 0) return {};
    return {static_cast<const char*>(data), size};
}

// Reads the first four bytes in host byte order; with fewer than four there is no value, and
// HasReporterData then falls back to the file tail.
std::optional<std::uint32_t> ReadMagic(std::string_view bytes)
{
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    return magic;
}

// The file-tail block of a module's file: version onwards; empty when none.
std::string FileTailBlock(const std::string& fileName)
{
    // Every share mode is requested so the file can still be opened while other handles hold it
    // open for writing or deletion.
    FileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) return {};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 8) return {};
    auto readAt = [&](std::int64_t position, void* target, DWORD count) {
        LARGE_INTEGER at;
        at.QuadPart = position;
        DWORD done = 0;
        return ::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) &&
               ::ReadFile(file.Get(), target, count, &done, nullptr) && done == count;
    };
    // The file ends with two 32-bit words: the block's size, then the magic. The block lies just
    // before them; for example, a 1000-byte file with block size 100 gives a block at offsets 892
    // to 991.
    std::uint32_t trailer[2];
    if (!readAt(size.QuadPart - 8, trailer, 8) || !IsELDataMagic(trailer[1])) return {};
    const std::uint32_t blockSize = trailer[0];
    // Under 10 bytes the block cannot hold the 2-byte version and 8-byte date ReadFileTailForm
    // reads first; a size past the file's start or over 64 MiB is rejected before anything is
    // allocated.
    if (blockSize < 10 || blockSize > size.QuadPart - 8 || blockSize > (64u << 20)) return {};
    std::string block(blockSize, '\0');
    if (!readAt(size.QuadPart - 8 - blockSize, block.data(), blockSize)) return {};
    return block;
}

// The options stream at the reader's position, read with the version's layout.
void LoadOptions(TOspreyModuleInfo& module, const void* data, std::size_t size, std::size_t& consumed, int version)
{
    // OptionsStreamVersion is shared state that selects the stream layout, so it must be set
    // before LoadFromStream; consumed tells the caller where the debug block begins in the same
    // bytes.
    MemoryStream stream(std::string(static_cast<const char*>(data), size));
    OptionsStreamVersion = static_cast<std::uint16_t>(version);
    module.ExtraInformation.Options->LoadFromStream(stream);
    consumed = static_cast<std::size_t>(stream.Position());
}

// The debug block is a 32-bit size and that many bytes. The unit index is cleared first because it
// describes the previous stream; while the modules list rebuilds, no stream is kept and the read
// still counts as success.
bool ReadDebugBlock(TOspreyModuleInfo& module, ByteReader& reader)
{
    module.ExtraInformation.UnitPlaces.clear();
    if (ModulesListRebuilding()) {
        module.ExtraInformation.DebugInformation.reset();
        return true;
    }
    std::uint32_t size = 0;
    // A size beyond the bytes left counts as damage; a size of zero leaves the module without a
    // debug stream but succeeds.
    if (!reader.U32(size) || size > reader.Remaining()) return false;
    module.ExtraInformation.DebugInformation.reset();
    if (size > 0)
        module.ExtraInformation.DebugInformation =
            std::make_unique<MemoryStream>(std::string(reinterpret_cast<const char*>(reader.Current()), size));
    return true;
}

// The four stored bytes decrypt to the magic only under the right key. The module's own hook is
// asked first; for modules other than the reporter's own, the second hook is asked when that
// fails. EncryptPassword keeps the last password tried, valid or not.
void CheckPassword(TOspreyModuleInfo& module, const std::uint8_t (&block)[4])
{
    auto check = [&] {
        UseKeyOf(module.EncryptPassword);
        std::uint8_t plain[4];
        TEADecryptBuffer(block, plain, 4);
        std::uint32_t value;
        std::memcpy(&value, plain, 4);
        module.IsValidEncryptPassword = IsELDataMagic(value);
    };
    std::string password;
    if (g_passwordHooks.AskModule != nullptr) g_passwordHooks.AskModule(module.Handle, password);
    module.EncryptPassword = password;
    check();
    if (!module.IsValidEncryptPassword && module.Handle != OwnModuleHandle() && g_passwordHooks.AskOwnHandlers != nullptr) {
        g_passwordHooks.AskOwnHandlers(module.Handle, password);
        module.EncryptPassword = password;
        check();
    }
}

// The resource form's header; the reader stands behind it.
std::optional<TReporterDataHeader> ReadResourceHeader(ByteReader& reader)
{
    // Layout: 4-byte magic, 2-byte stored version, 8-byte date, and from version 6000 on two
    // single bytes for the leak options and the main-module flag. Data newer than the reporter
    // fails here.
    std::uint32_t magic = 0;
    std::uint16_t stored = 0;
    TReporterDataHeader header;
    if (!reader.U32(magic) || !IsELDataMagic(magic) || !reader.U16(stored) || !reader.F64(header.CompilationDate))
        return std::nullopt;
    // The stored value is normalised first; every version threshold in this file compares against
    // the normalised number.
    header.Version = NormalizeELDataVersion(stored);
    if (header.Version > ReporterVersion) return std::nullopt;
    if (header.Version >= 6000) {
        std::uint8_t fromMainModule = 0;
        if (!reader.U8(header.LeaksOptions) || !reader.U8(fromMainModule)) return std::nullopt;
        header.LeaksFromMainModule = fromMainModule != 0;
    }
    return header;
}

// The compressed options block of the layout from version 500 on, inflated;
// the reader stands behind it. Empty when damaged.
std::string ReadCompressedOptions(ByteReader& reader)
{
    // A symbols block (size, then bytes, skipped here) comes before the options (size, then
    // compressed bytes). An options size past the end gives an empty result, as does a failed
    // inflation, and callers treat that as damage.
    std::uint32_t symbolsSize = 0, optionsSize = 0;
    if (!reader.U32(symbolsSize) || !reader.Skip(symbolsSize) || !reader.U32(optionsSize) ||
        optionsSize > reader.Remaining())
        return {};
    std::string options = ZDecompressBuffer(reader.Current(), optionsSize);
    // Moving past the compressed bytes leaves the reader on the four password-check bytes that
    // ReadResourceForm reads next.
    reader.Skip(optionsSize);
    return options;
}

// Three layouts by normalised version: below 450, options and debug block stored plainly one after
// the other; 450 to 499, both compressed together; from 500, options compressed separately, then
// four password-check bytes, then the compressed debug block.
bool ReadResourceForm(TOspreyModuleInfo& module, std::string_view bytes)
{
    ByteReader reader(bytes.data(), bytes.size());
    const std::optional<TReporterDataHeader> header = ReadResourceHeader(reader);
    if (!header) return false;
    const int version = header->Version;
    // Set before the rest is read, and kept when it fails; GetOwnDebugInfo later chooses the table
    // layout and cipher from this version.
    module.ExtraInformation.OspreyVersion = static_cast<std::uint16_t>(version);
    module.ExtraInformation.CompilationDate = header->CompilationDate;

    std::string body; // what follows the header, inflated where the layout compresses it
    if (version >= 500) {
        const std::string options = ReadCompressedOptions(reader);
        if (options.empty()) return false;
        std::size_t consumed = 0;
        LoadOptions(module, options.data(), options.size(), consumed, version);
        std::uint8_t block[4];
        if (!reader.Bytes(block, 4)) return false;
        // During a rebuild the password is neither asked for nor checked, and the debug block is
        // not inflated: ReadDebugBlock then only clears the debug data and returns true.
        if (!ModulesListRebuilding()) CheckPassword(module, block);
        if (ModulesListRebuilding()) return ReadDebugBlock(module, reader);
        body = ZDecompressBuffer(reader.Current(), reader.Remaining());
        if (body.empty()) return false;
        ByteReader debug(body.data(), body.size());
        return ReadDebugBlock(module, debug);
    }
    // In the older layouts the options stream and the debug block share one buffer, so the debug
    // reader skips what LoadOptions consumed.
    if (version < 450) {
        body.assign(reinterpret_cast<const char*>(reader.Current()), reader.Remaining());
    } else {
        body = ZDecompressBuffer(reader.Current(), reader.Remaining());
        if (body.empty()) return false;
    }
    std::size_t consumed = 0;
    LoadOptions(module, body.data(), body.size(), consumed, version);
    ByteReader debug(body.data(), body.size());
    debug.Skip(consumed);
    return ReadDebugBlock(module, debug);
}

// The file-tail form: 2-byte version, 8-byte date, then the plain options stream and the debug
// block. No password check runs here, so IsValidEncryptPassword keeps whatever value the record
// already had.
bool ReadFileTailForm(TOspreyModuleInfo& module)
{
    const std::string block = FileTailBlock(module.Name);
    if (block.empty()) return false;
    ByteReader reader(block.data(), block.size());
    std::uint16_t stored = 0;
    double date = 0;
    if (!reader.U16(stored) || !reader.F64(date)) return false;
    const int version = NormalizeELDataVersion(stored);
    if (version > ReporterVersion) return false;
    module.ExtraInformation.OspreyVersion = static_cast<std::uint16_t>(version);
    module.ExtraInformation.CompilationDate = date;
    std::size_t consumed = 0;
    LoadOptions(module, reader.Current(), reader.Remaining(), consumed, version);
    reader.Skip(consumed);
    return ReadDebugBlock(module, reader);
}

// ---- Lookup in own data

struct Procedure {
    // FirstLine and Start are the line and running code offset at the table entry that introduced
    // the procedure.
    std::string ClassName;
    std::string Name;
    std::uint32_t FirstLine = 0;
    std::uint32_t Start = 0;
};

// "Class.Name" splits at the first dot; a leading dot reuses the previous procedure's class; no
// dot means no class. For example "TForm1.Click" followed by ".Paint" gives TForm1/Click, then
// TForm1/Paint. A name starting with '@' has it replaced by '_'.
void SplitProcedure(const std::string& text, const Procedure* previous, Procedure& out)
{
    if (!text.empty() && text[0] == '.') {
        out.ClassName = previous ? previous->ClassName : std::string();
        out.Name = text.substr(1);
    } else if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        out.ClassName = text.substr(0, dot);
        out.Name = text.substr(dot + 1);
    } else {
        out.ClassName.clear();
        out.Name = text;
    }
    if (!out.Name.empty() && out.Name[0] == '@') out.Name[0] = '_';
}

// True when the three bytes at code match either stored sequence, or when the first byte alone
// matches; unreadable code gives false. LookUpInUnit uses this to decide whether a procedure's
// first line counts.
bool StartsWithFrame(const void* code)
{
    static constexpr std::uint8_t kBorlandFrame[] = {0x55, 0x8B, 0xEC};
    static constexpr std::uint8_t kGccFrame[] = {0x55, 0x89, 0xE5};
    if (!IsReadableMemory(code, 3)) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    return std::memcmp(bytes, kBorlandFrame, 3) == 0 || std::memcmp(bytes, kGccFrame, 3) == 0 || bytes[0] == 0x53;
}

struct UnitHeader {
    std::string Name;
    std::uint32_t FirstLine = 0, CodeStart = 0, CodeSize = 0, TableSize = 0;
};

// Decodes one unit's table for `offset` (module-relative, from the first section).
bool LookUpInUnit(const TOspreyModuleInfo& module, const UnitHeader& unit, ByteReader table, const StringCipher& cipher,
                  std::uint32_t offset, TOspreyDebugInfo& info)
{
    // The first procedure's name serves before the first procedure starts.
    Procedure leading;
    {
        // A separate scan on a copy of the table finds the first procedure's name, so the main
        // walk below still starts at the table's beginning.
        ByteReader scan = table;
        LineEntry entry;
        std::string text;
        while (scan.Remaining() > 0 && DecodeLineEntry(scan, cipher.Version, entry)) {
            if (!entry.NewProcedure) continue;
            if (DecodeDebugString(scan, cipher, text)) SplitProcedure(text, nullptr, leading);
            break;
        }
    }
    // A procedure read from an entry becomes current only at the next entry, because the entry
    // that names it also closes the range of the line before it.
    std::optional<Procedure> current, pending;
    bool procedureRead = false;
    std::uint32_t line = unit.FirstLine, running = unit.CodeStart;

    auto fill = [&](std::uint32_t hitLine) {
        const Procedure& procedure = current ? *current : leading;
        info.DebugDetail = ddSourceCode;
        info.UnitName = unit.Name;
        info.ClassName = ShortText(procedure.ClassName);
        info.ProcedureName = ShortText(procedure.Name);
        info.Line = hitLine;
        std::int64_t procOffset = 0;
        if (procedureRead) {
            std::int64_t first = current ? current->FirstLine : 0;
            if (current) {
                const void* code = reinterpret_cast<const std::uint8_t*>(module.Handle) + kFirstSectionOffset + current->Start;
                if (current->Name == "Finalization" || (current->Name != "Initialization" && !StartsWithFrame(code))) --first;
            }
            procOffset = std::int64_t(hitLine) - first;
        }
        info.ProcOffsetLine = procOffset < 0 ? 0 : static_cast<std::uint32_t>(procOffset);
        return true;
    };

    LineEntry entry;
    std::string text;
    while (table.Remaining() > 0) {
        if (pending) {
            current = std::move(pending);
            pending.reset();
        }
        const std::uint32_t previousLine = line, previousOffset = running;
        if (!DecodeLineEntry(table, cipher.Version, entry)) return false;
        // Each entry adds its deltas to the running line and code offset, which start at the
        // unit's first line and code start.
        line = static_cast<std::uint32_t>(static_cast<std::int64_t>(line) + entry.LineDelta);
        running += entry.OffsetDelta;
        if (entry.NewProcedure) {
            if (!DecodeDebugString(table, cipher, text)) return false;
            Procedure next;
            SplitProcedure(text, current ? &*current : nullptr, next);
            next.FirstLine = line;
            next.Start = running;
            pending = std::move(next);
            procedureRead = true;
        }
        if (offset >= previousOffset && running > previousOffset && offset <= running - 1) return fill(previousLine);
    }
    if (pending) current = std::move(pending);
    // Past the last entry, the rest of the unit's code range belongs to the last line.
    if (offset >= running && offset - unit.CodeStart < unit.CodeSize) return fill(line);
    return false;
}

// Without a valid password the stored name gets a "p" inserted after its first character; with
// one, a name without a dot gets the unit source extension appended.
std::string StoredUnitName(const std::string& name, bool passwordValid)
{
    if (!passwordValid) return name.empty() ? name : name.substr(0, 1) + "p" + name.substr(1);
    if (name.find('.') == std::string::npos) return name + std::string(UnitSourceExtension);
    return name;
}

// Two parts read as unit and procedure, three as unit, class and procedure; any other count leaves
// info unchanged, so DescribeExportName then reports no result.
void SplitExportParts(const std::vector<std::string>& parts, TOspreyDebugInfo& info)
{
    if (parts.size() != 2 && parts.size() != 3) return;
    info.UnitName = ShortText(parts[0] + std::string(UnitSourceExtension));
    info.ClassName = parts.size() == 3 ? ShortText(parts[1]) : std::string();
    info.ProcedureName = ShortText(parts.back());
    info.DebugDetail = ddUnitAndProcedure;
}

// Always returns at least one part, and empty parts are kept: "a..b" gives "a", "" and "b".
std::vector<std::string> SplitAtDots(std::string_view text)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// A binary search, so the list must be ordered by Address. Size is measured lazily and stored back
// in the list entry, and start plus Size itself still counts as inside.
TOspreyFunctionInfo* FindExport(TOspreyFunctionsList& list, std::uintptr_t address)
{
    int low = 0, high = list.Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        TOspreyFunctionInfo* function = list[middle];
        const auto start = reinterpret_cast<std::uintptr_t>(function->Address);
        // Measured when first needed: up to the first return instruction.
        if (function->Size == 0)
            function->Size = static_cast<std::uint32_t>(CodeSizeToReturn(function->Address, INT_MAX - 64));
        if (address >= start && address <= start + function->Size) return function;
        if (address < start) high = middle - 1;
        else low = middle + 1;
    }
    return nullptr;
}

} // namespace

// Built once on the first call, from views of the listed names. Comparison ignores case, so
// "Edebug.cpp" matches a listed "EDebug.cpp".
bool IsHiddenUnit(std::string_view unitName)
{
    // No heap and nothing to destroy: the leak report looks addresses up after
    // every other static destructor, and reports what is still allocated.
    using SortedNames = std::array<std::string_view, std::size(kReporterUnits)>;
    static const SortedNames sorted = [] {
        SortedNames names;
        std::copy(std::begin(kReporterUnits), std::end(kReporterUnits), names.begin());
        std::sort(names.begin(), names.end(), LessNoCase);
        return names;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), unitName, LessNoCase);
}

void SetPasswordRequestHooks(const PasswordRequestHooks& hooks) noexcept { g_passwordHooks = hooks; }

namespace {

// Any exception while reading the data becomes version 0.
int NormalizedDataVersion(HMODULE module)
{
    try {
        return NormalizeELDataVersion(GetReporterDataVersion(module));
    } catch (...) {
        return 0;
    }
}

// The module and the password are passed through shared slots while the request event fires on the
// exception thread; the module slot is cleared afterwards so later requests do not see it. The
// answer is always true.
bool AskModuleThroughEvents(HMODULE module, std::string& password)
{
    SetPasswordRequestModule(module);
    EventPassword() = password;
    RunOnExceptionThread(FirePasswordRequest);
    password = EventPassword();
    SetPasswordRequestModule(nullptr);
    return true;
}

// Same exchange through the shared password slot, without naming a module.
void AskOwnHandlersThroughEvents(HMODULE, std::string& password)
{
    EventPassword() = password;
    RunOnExceptionThread(DispatchPasswordRequest);
    password = EventPassword();
}

} // namespace

// Until this runs, no version reader is set and CheckPassword asks no one for a password.
void InstallReporterDataEvents()
{
    SetReporterDataVersionReader(NormalizedDataVersion);
    SetPasswordRequestHooks({AskModuleThroughEvents, AskOwnHandlersThroughEvents});
}

// When the resource exists and has at least four bytes, its magic alone decides and the file tail
// is not read; the file's tail is checked only without such a resource.
bool HasReporterData(HMODULE module)
{
    if (const auto magic = ReadMagic(ResourceBytes(module))) return IsELDataMagic(*magic);
    return !FileTailBlock(GetModuleFullName(module)).empty();
}

// Returns the raw stored version, not normalised: from the resource right after its magic, or else
// from the first two bytes of the file-tail block; 0 when neither is there.
std::uint16_t GetReporterDataVersion(HMODULE module)
{
    const std::string_view bytes = ResourceBytes(module);
    // Six bytes or more guarantee that ReadMagic has a value here.
    if (bytes.size() >= 6 && IsELDataMagic(*ReadMagic(bytes))) {
        std::uint16_t version;
        std::memcpy(&version, bytes.data() + 4, 2);
        return version;
    }
    const std::string block = FileTailBlock(GetModuleFullName(module));
    if (block.size() < 2) return 0;
    std::uint16_t version;
    std::memcpy(&version, block.data(), 2);
    return version;
}

// The module's stored version must be at least ReporterVersion.
bool HasCompatibleReporterData(HMODULE module)
{
    return HasReporterData(module) && GetReporterDataVersion(module) >= ReporterVersion;
}

// Options are made first because LoadOptions writes into them. The resource form wins, and the
// file tail is read only without one. Any exception counts as failure, which leaves the module
// without a debug stream or unit index.
bool ReadModuleData(TOspreyModuleInfo& module)
{
    bool read = false;
    try {
        if (!module.ExtraInformation.Options)
            module.ExtraInformation.Options = std::make_unique<TOspreyModuleOptionsEx>(module.Name);
        const std::string_view resource = ResourceBytes(module.Handle);
        read = resource.empty() ? ReadFileTailForm(module) : ReadResourceForm(module, resource);
    } catch (...) {
        read = false;
    }
    if (!read) {
        module.ExtraInformation.DebugInformation.reset();
        module.ExtraInformation.UnitPlaces.clear();
        return false;
    }
    // Shared options are applied only to modules other than the reporter's own, and a failure
    // there does not undo the read.
    if (module.Handle != OwnModuleHandle()) {
        try {
            LoadSharedOptions(*module.ExtraInformation.Options);
        } catch (...) {
        }
    }
    return true;
}

void DescribeCodeAddress(const void* address, TOspreyDebugInfo& info)
{
    // Thread 0, not the error line, not the running thread.
    GetDebugInfoOfAddress(address, 0, info, false, false);
}

// Reads the resource form only, so a module whose data sits in its file tail gives no header.
std::optional<TReporterDataHeader> ReadReporterDataHeader(HMODULE module)
{
    const std::string_view bytes = ResourceBytes(module);
    ByteReader reader(bytes.data(), bytes.size());
    return ReadResourceHeader(reader);
}

bool ReadReporterDataOptions(HMODULE module, TOspreyModuleOptions& options)
{
    const std::string_view bytes = ResourceBytes(module);
    ByteReader reader(bytes.data(), bytes.size());
    const std::optional<TReporterDataHeader> header = ReadResourceHeader(reader);
    // Only layouts from version 500 on store the options separately from the debug block.
    if (!header || header->Version < 500) return false;
    try {
        MemoryStream stream(ReadCompressedOptions(reader));
        if (stream.Data().empty()) return false;
        OptionsStreamVersion = static_cast<std::uint16_t>(header->Version);
        options.LoadFromStream(stream);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TOspreyModuleOptionsEx> ReporterModuleOptions()
{
    // When the reporter's own module has no readable options, the options stay as constructed from
    // the module name.
    auto options = std::make_unique<TOspreyModuleOptionsEx>(OwnModuleName());
    ReadReporterDataOptions(OwnModuleHandle(), *options);
    return options;
}

bool ReadReporterDataResource(TOspreyModuleInfo& module, std::string_view resource)
{
    try {
        if (!module.ExtraInformation.Options)
            module.ExtraInformation.Options = std::make_unique<TOspreyModuleOptionsEx>(module.Name);
        if (ReadResourceForm(module, resource)) return true;
    } catch (...) {
    }
    // On failure the debug stream goes, but the options and version already read stay in the
    // record.
    module.ExtraInformation.DebugInformation.reset();
    return false;
}

const void* FindDebugDataItem(std::uint8_t id)
{
    const std::string_view bytes = ResourceBytes(OwnModuleHandle());
    ByteReader reader(bytes.data(), bytes.size());
    std::uint32_t magic = 0, size = 0;
    // Skips the stored version (2), the date (8) and the next two bytes, then reads the size of
    // the directory, which is the block ReadCompressedOptions skips first.
    if (!reader.U32(magic) || !IsELDataMagic(magic) || !reader.Skip(2 + 8 + 2) || !reader.U32(size)) return nullptr;
    ByteReader directory(reader.Current(), std::min<std::size_t>(size, reader.Remaining()));
    SymbolEntry entry;
    // Entries are nine bytes each (id, code offset, reserved); the first entry with the id wins,
    // and a partial entry at the end stops the walk.
    while (directory.U8(entry.Id) && directory.U32(entry.CodeOffset) && directory.U32(entry.Reserved))
        if (entry.Id == id)
            return reinterpret_cast<const std::uint8_t*>(OwnModuleHandle()) + kFirstSectionOffset + entry.CodeOffset;
    return nullptr;
}

bool GetOwnDebugInfo(TOspreyModuleInfo& module, std::uint32_t address, TOspreyDebugInfo& info)
{
    const MemoryStream* data = module.ExtraInformation.DebugInformation.get();
    if (data == nullptr) return false;
    const int version = module.ExtraInformation.OspreyVersion;
    const StringCipher cipher{version, module.IsValidEncryptPassword};
    // Decoding strings needs the module's key in place, and only layouts from 500 on with a valid
    // password use it.
    if (version >= 500 && module.IsValidEncryptPassword) UseKeyOf(module.EncryptPassword);
    const std::uint32_t offset = address - reinterpret_cast<std::uint32_t>(module.Handle) - kFirstSectionOffset;
    const std::string& bytes = data->Data();

    auto& places = module.ExtraInformation.UnitPlaces;
    auto& largest = module.ExtraInformation.LargestUnit;
    // One walk over the unit records; a damaged record ends the walk, and the records before it
    // still serve.
    if (places.empty()) {
        // One walk over the unit records; a damaged record ends the walk and
        // the records before it still serve.
        ByteReader reader(bytes.data(), bytes.size());
        std::uint32_t skip = 0, units = 0;
        // Versions 405 to 499 start with a size-prefixed block that is skipped.
        if (version > 404 && version < 500 && (!reader.U32(skip) || !reader.Skip(skip))) return false;
        if (!reader.U32(units)) return false;
        for (std::uint32_t i = 0; i < units; ++i) {
            TDebugUnitPlace place;
            place.RecordOffset = static_cast<std::uint32_t>(reader.Position());
            std::uint32_t firstLine = 0, tableSize = 0;
            if (!SkipDebugString(reader, version) || !reader.U32(firstLine) || !reader.U32(place.CodeStart) ||
                !reader.U32(place.CodeSize) || !reader.U32(tableSize) || !reader.Skip(tableSize))
                break;
            places.push_back(place);
            largest = std::max(largest, place.CodeSize);
        }
        // Sorted by code start for lower_bound; stable, so units with equal starts keep record
        // order.
        std::stable_sort(places.begin(), places.end(),
                         [](const TDebugUnitPlace& a, const TDebugUnitPlace& b) { return a.CodeStart < b.CodeStart; });
        if (places.empty()) return false;
    }

    // The units that hold the offset, in the order of their records.
    std::vector<std::uint32_t> candidates;
    // No unit can hold the offset if it starts more than LargestUnit below it. Example: offset
    // 0x5000 with largest 0x800 starts the search at units beginning at 0x4800 or later.
    const std::uint32_t lowest = offset > largest ? offset - largest : 0;
    auto place = std::lower_bound(places.begin(), places.end(), lowest,
                                  [](const TDebugUnitPlace& p, std::uint32_t start) { return p.CodeStart < start; });
    for (; place != places.end() && place->CodeStart <= offset; ++place)
        if (offset - place->CodeStart < place->CodeSize) candidates.push_back(place->RecordOffset);
    // Sorted back into record order, so when units overlap the one stored first answers first.
    std::sort(candidates.begin(), candidates.end());

    for (std::uint32_t recordOffset : candidates) {
        ByteReader reader(bytes.data(), bytes.size());
        reader.Skip(recordOffset);
        UnitHeader unit;
        // The header is decoded again with the cipher, since the index only skipped the names; a
        // damaged record is passed over in favour of the next candidate.
        if (!DecodeDebugString(reader, cipher, unit.Name) || !reader.U32(unit.FirstLine) || !reader.U32(unit.CodeStart) ||
            !reader.U32(unit.CodeSize) || !reader.U32(unit.TableSize) || unit.TableSize > reader.Remaining())
            continue;
        ByteReader table(reader.Current(), unit.TableSize);
        if (!LookUpInUnit(module, unit, table, cipher, offset, info)) continue;
        info.Addr = address;
        info.UnitName = ShortText(StoredUnitName(info.UnitName, module.IsValidEncryptPassword));
        // Units of the reporter itself show only at module level, except while an internal error
        // report runs.
        if (IsHiddenUnit(info.UnitName) && !InternalErrorReportRunning()) {
            info.DebugDetail = ddModule;
            info.UnitName.clear();
            info.ClassName.clear();
            info.ProcedureName.clear();
            info.Line = info.ProcOffsetLine = 0;
        }
        return true;
    }
    return false;
}

bool DescribeExportName(std::string_view name, TOspreyDebugInfo& info)
{
    // The result tells whether any branch set a detail level, comparing with the level info held
    // on entry.
    const TOspreyDebugDetail before = info.DebugDetail;
    // For '@' names not followed by '$': keep the text before the first '$', drop a trailing '@'
    // and the leading one, replace the second character of the first "@@" by '_', then turn each
    // other '@' into a dot. Example: "@Unit@TCls@Go$qv" gives "Unit.TCls.Go", so unit Unit plus
    // extension, class TCls, procedure Go.
    if (name.size() > 1 && name[0] == '@' && name[1] != '$') {
        const std::size_t dollar = name.find('$');
        if (dollar == std::string_view::npos) return false;
        std::string text(name.substr(0, dollar));
        if (!text.empty() && text.back() == '@') text.pop_back();
        text.erase(0, 1);
        if (const std::size_t twin = text.find("@@"); twin != std::string::npos) text[twin + 1] = '_';
        std::string dotted;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '@') {
                dotted += '.';
                if (i + 1 < text.size()) dotted += text[++i]; // the character after a replaced "@" is taken as it is
            } else {
                dotted += text[i];
            }
        }
        SplitExportParts(SplitAtDots(dotted), info);
    } else if (name.find('.') != std::string_view::npos) {
        // Dotted names are split from the part before the first '@'; names starting with '?' are
        // left undescribed.
        SplitExportParts(SplitAtDots(name.substr(0, name.find('@'))), info);
    } else if (name.empty() || name[0] != '?') {
        info.ProcedureName = ShortText(name);
        info.DebugDetail = ddProcedure;
    }
    if (!info.ProcedureName.empty() && info.ProcedureName[0] == '@') info.ProcedureName[0] = '_';
    return info.DebugDetail != before;
}

void GetDebugInfoOfAddress(const void* address, std::uint32_t threadId, TOspreyDebugInfo& info, bool errorLine,
                           bool runningThread)
{
    // The record is reset on every call, so nothing from an earlier lookup remains.
    info = TOspreyDebugInfo();
    info.ModuleInfo = GetModuleInfoByAddress(address);
    info.ThreadID = threadId;
    info.ErrorLine = errorLine;
    info.RunningThread = runningThread;
    info.IsALeak = false;
    const auto addr = reinterpret_cast<std::uint32_t>(address);
    TOspreyModuleInfo* module = info.ModuleInfo;
    if (module != nullptr && GetOwnDebugInfo(*module, addr, info)) return;

    const OutsideDebugSourceHooks& outside = GetOutsideDebugSourceHooks();
    OutsideLocationInfo location;
    // The outside source counts only when it names a procedure; otherwise the export list is
    // tried.
    if (module != nullptr && module->OtherDebugData && outside.GetLocationInfo != nullptr &&
        outside.GetLocationInfo(module->OtherDebugData.get(), address, location) && !location.ProcedureName.empty()) {
        info.Addr = location.Address;
        const std::string& source = location.SourceName.empty() ? location.UnitName : location.SourceName;
        // The unit shown is the source name, or the unit name when that is empty, after its last
        // slash or backslash.
        info.UnitName = ShortText(source.substr(source.find_last_of("\\/") == std::string::npos ? 0 : source.find_last_of("\\/") + 1));
        // Splits at the first two dots into at most three parts; text after a third dot stays in
        // the last part.
        const std::vector<std::string> parts = [&] {
            std::vector<std::string> result;
            const std::string& text = location.ProcedureName;
            const std::size_t first = text.find('.');
            result.push_back(text.substr(0, first));
            if (first != std::string::npos) {
                const std::size_t second = text.find('.', first + 1);
                result.push_back(text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
                if (second != std::string::npos) result.push_back(text.substr(second + 1));
            }
            return result;
        }();
        if (parts.size() == 3) {
            info.ClassName = ShortText(parts[1]);
            info.ProcedureName = ShortText(parts[2]);
        } else if (parts.size() == 2) {
            info.ProcedureName = ShortText(parts[1]);
            const std::string stem = info.UnitName.substr(0, info.UnitName.rfind('.'));
            // With two parts, the first becomes the class unless it equals the unit name without
            // its extension, ignoring case.
            if (::lstrcmpiA(parts[0].c_str(), stem.c_str()) != 0) info.ClassName = ShortText(parts[0]);
        } else {
            info.ProcedureName = ShortText(parts[0]);
        }
        if (!info.ProcedureName.empty() && info.ProcedureName[0] == '@') info.ProcedureName[0] = '_';
        info.Line = location.LineNumber;
        info.ProcOffsetLine = location.ProcOffsetLine;
        // The level follows the richest field filled: a line number, then a unit, then a
        // procedure, else the module alone.
        info.DebugDetail = info.Line != 0                ? ddSourceCode
                           : !info.UnitName.empty()      ? ddUnitAndProcedure
                           : !info.ProcedureName.empty() ? ddProcedure
                                                         : ddModule;
        return;
    }

    info.DebugDetail = ddNone;
    info.Addr = addr;
    info.Line = 0;
    if (module == nullptr) return;
    info.DebugDetail = ddModule;
    // Without exports, the module name is all there is; an address outside every export keeps that
    // level too.
    if (module->FunctionsList.Empty()) return;
    if (const TOspreyFunctionInfo* function = FindExport(module->FunctionsList, addr))
        DescribeExportName(function->Name, info);
}

TOspreyDebugDetails VisibleDebugDetails(const TOspreyModuleOptions& options)
{
    // Source-level detail is always shown; procedure-level only with csoShowDLLs,
    // unit-and-procedure only with csoShowBPLs.
    TOspreyDebugDetails details{ddSourceCode};
    if (options.CallStackOptions().Contains(csoShowDLLs)) details.Include(ddProcedure);
    if (options.CallStackOptions().Contains(csoShowBPLs)) details.Include(ddUnitAndProcedure);
    return details;
}

} // namespace kv::crashreport
