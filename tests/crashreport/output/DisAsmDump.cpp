// Decodes the records of a file with TDisAsm and prints one line per record,
// "size<TAB>text", for the differential test against objdump and ndisasm
// (tests/crashreport/output/disasm-differential.py). A record is a 32-bit
// virtual address and 32 bytes of code; relative targets are printed as
// absolute addresses at that virtual address.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crashreport/output/EDisAsm.h"

namespace {

struct Origin {
    std::uintptr_t buffer;
    std::uint32_t virtualAddress;
};

bool IsPrefix(std::uint8_t byte)
{
    switch (byte) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
    }
}

// A branch after the operand-size prefix wraps its target at 64 KB, which
// the decoder does at the buffer's address: here it is done again at the
// record's own.
void Absolute(void* param, std::uintptr_t valueAddress, std::uintptr_t target, std::string& text)
{
    const auto* origin = static_cast<const Origin*>(param);
    const auto* code = reinterpret_cast<const std::uint8_t*>(origin->buffer);
    bool sixteenBit = false;
    const std::uint8_t* opcode = code;
    for (; opcode < code + 14 && IsPrefix(*opcode); ++opcode) sixteenBit |= *opcode == 0x66;
    std::uint32_t virtualTarget = static_cast<std::uint32_t>(target - origin->buffer + origin->virtualAddress);
    if (sixteenBit) {
        // E8, E9 and 0F 8x take a 16-bit displacement here, the short forms a byte.
        const bool word = *opcode == 0xE8 || *opcode == 0xE9 || *opcode == 0x0F;
        const auto* value = reinterpret_cast<const std::uint8_t*>(valueAddress);
        const auto displacement = word ? static_cast<std::int16_t>(value[0] | value[1] << 8)
                                       : static_cast<std::int16_t>(static_cast<std::int8_t>(value[0]));
        const auto next = static_cast<std::uint32_t>(valueAddress + (word ? 2 : 1) - origin->buffer + origin->virtualAddress);
        virtualTarget = (next + static_cast<std::uint32_t>(static_cast<std::int32_t>(displacement))) & 0xFFFF;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<unsigned>(virtualTarget));
    text = buffer;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_disasm_dump records.bin out.txt\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) return 3;
    Origin origin{};
    kv::crashreport::TDisAsm disasm;
    disasm.Param = &origin;
    disasm.OnJumpInstr = Absolute;
    disasm.OnCallInstr = Absolute;
    std::uint8_t record[36];
    std::string lines;
    while (std::fread(record, 1, sizeof record, in) == sizeof record) {
        origin.buffer = reinterpret_cast<std::uintptr_t>(record + 4);
        origin.virtualAddress = record[0] | record[1] << 8 | record[2] << 16 | std::uint32_t{record[3]} << 24;
        std::size_t size = 0;
        const std::string text = disasm.GetInstruction(record + 4, size);
        lines += std::to_string(size) + "\t" + text + "\n";
        if (lines.size() > (1 << 20)) {
            std::fwrite(lines.data(), 1, lines.size(), out);
            lines.clear();
        }
    }
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 4;
}
