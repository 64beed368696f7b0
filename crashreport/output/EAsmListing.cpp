/*
 * Builds the report's short disassembly around an exception address. FindStart walks back to an
 * instruction start whose chain of lengths lands exactly on the address, and the main loop then
 * decodes forward with a TDisAsm. Its callbacks replace call, jump and address targets with
 * procedure or class names, and append text previews to 32-bit constants. Listing gathers the
 * lines and inserts a note block whenever the procedure or line changes. It also records where the
 * procedure holding the exception began, so that lines of earlier procedures are dropped before
 * the comment columns are aligned and the heading is built.
 */
#include "crashreport/output/EAsmListing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EHook.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "crashreport/output/EDisAsm.h"
#include "crashreport/output/ELogText.h"

namespace kv::crashreport {
namespace {

// Reach bounds how many bytes are examined before and after the exception address.
// InstructionsAround caps the instructions listed on each side, and PreviewBytes caps a string
// preview.
constexpr std::uintptr_t Reach = 70;
constexpr int InstructionsAround = 10;
constexpr std::size_t MaxInstructionBytes = 15;
constexpr std::size_t PreviewBytes = 32;


// Readable checks a single byte, so every byte read below is checked on its own before it is
// dereferenced.
const std::uint8_t* At(std::uintptr_t address) { return reinterpret_cast<const std::uint8_t*>(address); }
bool Readable(std::uintptr_t address) { return IsReadableMemory(At(address), 1); }

// Always eight upper-case hex digits, most significant first, e.g. 0x401A2C gives "00401A2C"; bits
// above the low 32 are dropped.
std::string Hex8(std::uintptr_t value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = Digits[value & 0xF];
    return text;
}

// Strips only spaces; a text of nothing but spaces, or an empty one, gives an empty string.
std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Resets info first, so a missing DescribeCodeAddress leaves the default detail. The result is
// true only when the detail reaches a procedure, so a module-only or unit-only answer yields no
// name.
bool Describe(const void* address, TOspreyDebugInfo& info)
{
    info = TOspreyDebugInfo{};
    if (const auto describe = ReporterServices().DescribeCodeAddress) describe(address, info);
    return info.DebugDetail == ddProcedure || info.DebugDetail == ddUnitAndProcedure ||
           info.DebugDetail == ddSourceCode;
}

// Unit (without its extension), class and procedure joined with ".".
std::string LocationName(const TOspreyDebugInfo& info)
{
    // E.g. unit "Main.pas", class "TForm1" and procedure "Click" give "Main.TForm1.Click". Only
    // the last extension is cut, and empty parts are skipped without doubled dots.
    std::string unit = info.UnitName;
    const std::size_t dot = unit.find_last_of('.');
    if (dot != std::string::npos) unit.erase(dot);
    std::string name;
    for (const std::string* part : {static_cast<const std::string*>(&unit), &info.ClassName, &info.ProcedureName}) {
        if (part->empty()) continue;
        if (!name.empty()) name += '.';
        name += *part;
    }
    return name;
}

// Calls, jumps and address references: the procedure (and line, inside a
// procedure) or the class of an object at the target.
void DescribeTarget(void*, std::uintptr_t, std::uintptr_t target, std::string& text)
{
    // When neither a procedure nor a valid object is found at the resolved target, text keeps the
    // disassembler's own rendering.
    const void* resolved = ResolveImportThunk(reinterpret_cast<const void*>(target));
    TOspreyDebugInfo info;
    if (Describe(resolved, info)) {
        text = LocationName(info);
        // The line is added only past the procedure's first line, so a call to a procedure's entry
        // shows the bare name.
        if (info.ProcOffsetLine > 1) text += " (Line=" + std::to_string(info.Line) + ")";
    } else if (IsValidObject(resolved)) {
        text = ClassNameOf(resolved);
    }
}

// A pushed or moved constant that points to readable text shows the text.
void PreviewString(void*, std::uintptr_t, int operandSize, bool sigend, std::string& text)
{
    // Only an unsigned 4-byte operand rendered as "$" and eight hex digits qualifies, e.g.
    // "$00405A10"; anything else is left untouched.
    if (operandSize != 4 || sigend || text.size() != 9 || text[0] != '$') return;
    std::uintptr_t address = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // Only digits and upper-case A to F parse; any other character abandons the preview.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return;
        address = address * 16 + static_cast<std::uintptr_t>(digit);
    }
    if (address == 0 || !Readable(address)) return;
    std::string preview;
    bool ended = false;
    // Copies up to 32 bytes, stopping at a zero byte or at the first unreadable one. Bytes below
    // 32 show as '.'. Without a terminator "..." follows, e.g. "$00405A10  ; 'Hello'" when the
    // zero came after five bytes.
    for (std::size_t i = 0; i < PreviewBytes && Readable(address + i); ++i) {
        const std::uint8_t byte = *At(address + i);
        if (byte == 0) {
            ended = true;
            break;
        }
        preview += byte < 32 ? '.' : static_cast<char>(byte);
    }
    text += "  ; '" + preview + "'" + (ended ? "" : "...");
}

// Other references keep the disassembler's text.
void NoRef(void*, const TdaRef&, int, std::string&) {}

// The first instruction to list: from the first readable byte at most Reach
// before the address, the first start whose chain of instruction lengths
// lands on the address, and of that chain only the last ten.
std::uintptr_t FindStart(std::uintptr_t address)
{
    // Clamped at 0 so the window cannot wrap below address zero, then moved past unreadable
    // leading bytes.
    std::uintptr_t first = address >= Reach ? address - Reach : 0;
    while (first < address && !Readable(first)) ++first;
    // Lowered to the last readable byte so that length decoding never reads unreadable memory, but
    // never below address+4, which the caller has checked as readable.
    std::uintptr_t limit = address + MaxInstructionBytes; // the lengths read no further
    while (limit > address + 4 && !Readable(limit - 1)) --limit;
    // Starts are tried from the earliest, so the first chain that lands exactly on the address
    // gives the longest run before it. Undecodable bytes are stepped over one at a time and are
    // not recorded as starts.
    for (std::uintptr_t start = first; start < address; ++start) {
        std::vector<std::uintptr_t> starts;
        std::uintptr_t at = start;
        while (at < address) {
            int length = 0;
            if (GetInstructionLength(At(at), limit - at, length) && length > 0) {
                starts.push_back(at);
                at += static_cast<std::uintptr_t>(length);
            } else {
                ++at; // an undecodable byte
            }
        }
        // This chain stepped over the address; the next start is tried.
        if (at != address) continue;
        // E.g. a chain of 14 instructions returns its fifth start (index 4), leaving exactly ten
        // before the address.
        if (starts.size() > InstructionsAround) return starts[starts.size() - InstructionsAround];
        // An empty chain means every byte from start was undecodable; the listing then begins at
        // start itself.
        return starts.empty() ? start : starts.front();
    }
    // When no start lands on the address, the listing begins at the address.
    return address;
}

// longestCode is the widest code part (before any ';'), used to align comments. lastName and
// lastLineNote hold the previous note for comparison. keptFrom is the index of the first line
// kept.
struct Listing {
    std::vector<std::string> lines;
    std::size_t longestCode = 0;
    std::string lastName, lastLineNote;
    std::size_t keptFrom = 0;

    // A note is emitted only on change: a new procedure gives its name, a new line alone gives
    // "Line=… - Offset=…", and both give "Name (Line=… - Offset=…)". Addresses without a procedure
    // add nothing and leave the last values as they were.
    void AddNote(std::uintptr_t address, std::uintptr_t exceptionAddress)
    {
        TOspreyDebugInfo info;
        if (!Describe(At(address), info)) return;
        const std::string name = LocationName(info) + " ";
        const std::string lineNote =
            "Line=" + std::to_string(info.Line) + " - Offset=" + std::to_string(info.ProcOffsetLine);
        std::string note;
        if (name != lastName) {
            note = name;
            // Only name changes at or before the exception move keptFrom, so the trimming later
            // keeps just the procedure holding the exception and what follows.
            if (address <= exceptionAddress) keptFrom = lines.size();
        }
        if (lineNote != lastLineNote) note += note.empty() ? lineNote : "(" + lineNote + ")";
        lastName = name;
        lastLineNote = lineNote;
        if (note.empty()) return;
        if (!lines.empty()) lines.push_back(";");
        lines.push_back("; " + note);
        lines.push_back("; " + std::string(note.size(), '-'));
    }

    // The code part is measured trimmed, so the exception marker and comments do not widen the
    // alignment column.
    void AddInstruction(std::string line)
    {
        longestCode = std::max(longestCode, Trim(line.substr(0, line.find(';'))).size());
        lines.push_back(std::move(line));
    }
};

} // namespace


std::string BuildAssemblerSection(const void* address, std::string& heading)
{
    const auto exceptionAddress = reinterpret_cast<std::uintptr_t>(address);
    if (!IsReadableMemory(address, 4)) return {};
    // end is pulled back to the last readable byte within Reach, so the loop never decodes past
    // readable memory.
    std::uintptr_t end = exceptionAddress + Reach;
    while (end > exceptionAddress && !Readable(end)) --end;

    TDisAsm disasm;
    disasm.OnCallInstr = DescribeTarget;
    disasm.OnJumpInstr = DescribeTarget;
    disasm.OnAddressRef = DescribeTarget;
    disasm.OnRef = NoRef;
    disasm.OnImmidiateData = PreviewString;

    Listing listing;
    int after = 0;
    // Each instruction gets its note first and then its line, "00401A2C  <instruction>". The
    // exception marker starts a comment, or joins an existing one after a space.
    for (std::uintptr_t at = FindStart(exceptionAddress); at <= end;) {
        listing.AddNote(at, exceptionAddress);
        std::size_t size = 0;
        std::string line = Hex8(at) + "  " + disasm.GetInstruction(At(at), size);
        if (at == exceptionAddress) line += std::string(line.find(';') == std::string::npos ? "  ; " : " ") + "<-- EXCEPTION";
        // The first byte is read before the line is moved into the listing; it decides the stop
        // below.
        const std::uint8_t first = *At(at);
        listing.AddInstruction(std::move(line));
        // Only instructions past the exception are counted. The listing ends after ten of them, or
        // at one whose first byte is 0xC2 to 0xCB, which is still listed.
        if (at > exceptionAddress && (++after >= InstructionsAround || (first >= 0xC2 && first <= 0xCB))) break;
        at += size;
    }

    std::vector<std::string>& lines = listing.lines;
    // Everything before the exception's procedure is dropped; a ";" separator left at the top is
    // removed too.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(listing.keptFrom, lines.size())));
    if (!lines.empty() && lines.front() == ";") lines.erase(lines.begin());

    // A ';' that starts before column width is padded out to it, e.g. longestCode 30 puts comments
    // at column 32. Note lines start with ';' and are left as they are.
    const std::size_t width = listing.longestCode + 2;
    std::size_t longestLine = 0;
    std::string text;
    for (std::string& line : lines) {
        const std::size_t semicolon = line.find(';');
        if (semicolon != std::string::npos && semicolon > 0 && semicolon < width)
            line = line.substr(0, semicolon) + std::string(width - semicolon, ' ') + line.substr(semicolon);
        longestLine = std::max(longestLine, line.size());
        text += line + "\r\n";
    }
    const std::string caption = CurrentText(mtDialog_AsmHeader);
    // The rule is at least one dash longer than the caption, so that it also covers the colon.
    heading = caption + ":\r\n" + std::string(std::max(longestLine, caption.size() + 1), '-');
    return text;
}


} // namespace kv::crashreport
