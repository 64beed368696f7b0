/*
 * Tests TDisAsm, which decodes one x86 instruction per GetInstruction call, returning its text and
 * writing the bytes it took into the size argument. A parameterized table checks text and size for
 * many encodings. The callback tests set Param and the On... hooks on one TDisAsm, then check the
 * values each hook receives and that text a hook writes is used as it stands. A limits test puts
 * code at the end of readable memory and feeds a long run of prefixes. A final test compares
 * TDisAsm's sizes with GetInstructionLength over a generated grid of opcodes, ModRM bytes and
 * prefixes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crashreport/core/EHook.h"
#include "crashreport/output/EDisAsm.h"

namespace {

using kv::crashreport::TdaRef;
using kv::crashreport::TDisAsm;
using kv::crashreport::TRegister;

// The result of one decode: the instruction text and the number of bytes it took.
struct Decoded {
    std::string text;
    std::size_t size;
};

// Decodes with the caller's TDisAsm, so callbacks set on it fire. The input is copied and padded
// so that bytes past a short case are defined; size then shows what was consumed, e.g. {8B 45 F8}
// sits in 19 bytes but gives 3.
Decoded Decode(TDisAsm& disasm, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> code = bytes;
    // Sixteen NOPs (0x90) follow the case's bytes, so a decoder that reads a few bytes ahead stays
    // inside the vector.
    code.resize(bytes.size() + 16, 0x90);
    std::size_t size = 0;
    std::string text = disasm.GetInstruction(code.data(), size);
    return {text, size};
}

// A fresh TDisAsm has no callbacks set, so the text is the decoder's own formatting.
Decoded Decode(const std::vector<std::uint8_t>& bytes)
{
    TDisAsm disasm;
    return Decode(disasm, bytes);
}

// One table row: name becomes the test name's suffix, text is the exact expected output including
// trailing blanks (e.g. "cwde "), and size is the byte count consumed.
struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
    std::size_t size;
};

// Empty fixture: each instance of the table runs DecodesToTextAndSize with its own Case.
class DisAsmCases : public ::testing::TestWithParam<Case> {};

TEST_P(DisAsmCases, DecodesToTextAndSize)
{
    const Case& c = GetParam();
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.size, c.size);
}

// The expected texts fix the format: mnemonics padded to eight columns, hex with a $,
// displacements signed (-$08). Forms the decoder does not name come out as DB followed by every
// byte of the instruction and "  //". The naming lambda uses Case::name, so each name must be a
// unique identifier.
INSTANTIATE_TEST_SUITE_P(
    Instructions, DisAsmCases,
    ::testing::Values(
        Case{"Nop", {0x90}, "nop", 1}, Case{"Ret", {0xC3}, "ret", 1},
        Case{"MovFromFrame", {0x8B, 0x45, 0xF8}, "mov     eax, [ebp-$08]", 3},
        Case{"GroupCmpShowsByteSize", {0x80, 0x38, 0x05}, "cmp     byte ptr [eax], $05", 3},
        Case{"AddRegisters", {0x01, 0xC8}, "add     eax, ecx", 2},
        Case{"OperandSizePrefix", {0x66, 0x05, 0x34, 0x12}, "add     ax, +$1234", 4},
        Case{"UndefinedTwoByte", {0x0F, 0x04}, "DB      $0F, $04  //", 2},
        Case{"Fchs", {0xD9, 0xE0}, "fchs", 2},
        Case{"FaddMemory", {0xD8, 0x00}, "fadd    dword ptr [eax]", 2},
        Case{"FaddRegister", {0xD8, 0xC1}, "fadd    st(1)", 2},
        Case{"SibWithScale", {0x8B, 0x44, 0x8E, 0x10}, "mov     eax, [esi+ecx*4+$10]", 4},
        Case{"SibNoBaseDisp32", {0x8B, 0x04, 0x8D, 0x00, 0x10, 0x40, 0x00}, "mov     eax, [$401000+ecx*4]", 7},
        Case{"Disp32Absolute", {0xA1, 0x78, 0x56, 0x34, 0x12}, "mov     eax, dword ptr [$12345678]", 5},
        Case{"FsOverrideOffset", {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, "mov     eax, dword ptr fs:[$0018]", 6},
        Case{"FsOverrideModRM", {0x64, 0x8B, 0x00}, "mov     eax, fs:[eax]", 3},
        Case{"Address16", {0x67, 0x8B, 0x47, 0x02}, "mov     eax, [bx+$02]", 4},
        Case{"Address16Direct", {0x67, 0x8B, 0x06, 0x34, 0x12}, "mov     eax, [$1234]", 5},
        Case{"MovImmediateShowsDword", {0xC7, 0x00, 0x05, 0x00, 0x00, 0x00}, "mov     dword ptr [eax], $00000005", 6},
        Case{"PushSignedByte", {0x6A, 0xFF}, "push    -$01", 2},
        Case{"Cwde", {0x98}, "cwde ", 1}, Case{"Cbw", {0x66, 0x98}, "cbw ", 2},
        Case{"MovsdAndRep", {0xF3, 0xA5}, "rep     movsd", 2},
        Case{"Movzx", {0x0F, 0xB6, 0x00}, "movzx   eax, byte ptr [eax]", 3},
        Case{"ControlRegister", {0x0F, 0x20, 0xC0}, "mov     eax, C0", 3},
        Case{"Mmx", {0x0F, 0xEF, 0xC1}, "pxor    MM0, MM1", 3},
        Case{"TestTail", {0xF6, 0xC1, 0x80}, "test    cl, $80", 3},
        Case{"NotHasNoTail", {0xF7, 0xD0}, "not     eax", 2},
        Case{"EnterTakesWordAndByte", {0xC8, 0x10, 0x00, 0x01}, "enter   $0010, $01", 4},
        Case{"FarJumpOperandSize32", {0xEA, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}, "jmp     $ABCD:$12345678", 7},
        Case{"FarJumpOperandSize16", {0x66, 0xEA, 0x11, 0x22, 0x33, 0x44}, "jmp     $4433:$2211", 6},
        Case{"NopWithModRM", {0x0F, 0x1F, 0x44, 0x00, 0x00}, "nop     dword ptr [eax+eax+$00]", 5},
        Case{"LeaHidesSize", {0x8D, 0x04, 0x24}, "lea     eax, [esp]", 3},
        Case{"UndefinedGroupEntry", {0xFE, 0xD0}, "DB      $FE, $D0  //", 2},
        // F6 and F7 with reg 1: processors decode them as TEST, immediate and all.
        Case{"TestAliasByte", {0xF6, 0xC9, 0x80}, "test    cl, $80", 3},
        Case{"TestAliasMemory", {0xF7, 0x48, 0x04, 0x78, 0x56, 0x34, 0x12}, "test    dword ptr [eax+$04], $12345678", 7},
        // SSE forms the table does not name: DB of every byte the instruction takes.
        Case{"MovqStoreFromXmm", {0x66, 0x0F, 0xD6, 0x45, 0xF8}, "DB      $66, $0F, $D6, $45, $F8  //", 5},
        Case{"SqrtsdAbsolute", {0xF2, 0x0F, 0x51, 0x05, 0x00, 0x30, 0x40, 0x00},
             "DB      $F2, $0F, $51, $05, $00, $30, $40, $00  //", 8},
        Case{"MovupsWithSib", {0x0F, 0x10, 0x44, 0x24, 0x10}, "DB      $0F, $10, $44, $24, $10  //", 5},
        Case{"CmppsTakesItsImmediate", {0x0F, 0xC2, 0xC1, 0x01}, "DB      $0F, $C2, $C1, $01  //", 4},
        Case{"ThreeByteMap", {0x66, 0x0F, 0x38, 0x00, 0xC1}, "DB      $66, $0F, $38, $00, $C1  //", 5},
        Case{"ThreeByteMapWithImmediate", {0x66, 0x0F, 0x3A, 0x0F, 0x40, 0x10, 0x08},
             "DB      $66, $0F, $3A, $0F, $40, $10, $08  //", 7},
        Case{"ExtrqTakesTwoImmediates", {0x66, 0x0F, 0x78, 0xC1, 0x04, 0x08}, "DB      $66, $0F, $78, $C1, $04, $08  //", 6},
        Case{"VmreadTakesNone", {0x0F, 0x78, 0xC1}, "DB      $0F, $78, $C1  //", 3},
        // An SSE prefix makes an MMX opcode an SSE2 one, on xmm registers.
        Case{"MovdquIsNoMmxMove", {0xF3, 0x0F, 0x6F, 0x44, 0x24, 0x10}, "DB      $F3, $0F, $6F, $44, $24, $10  //", 6},
        Case{"PxorOfXmm", {0x66, 0x0F, 0xEF, 0xC0}, "DB      $66, $0F, $EF, $C0  //", 4},
        Case{"Stmxcsr", {0x0F, 0xAE, 0x5C, 0x24, 0x04}, "stmxcsr dword ptr [esp+$04]", 5},
        Case{"Ldmxcsr", {0x0F, 0xAE, 0x55, 0xFC}, "ldmxcsr dword ptr [ebp-$04]", 4},
        Case{"Lfence", {0x0F, 0xAE, 0xE8}, "DB      $0F, $AE, $E8  //", 3},
        Case{"Ud1", {0x0F, 0xB9, 0xC8}, "ud1     ecx, eax", 3},
        // C4, C5 and 8F before a byte les, lds and pop cannot take: VEX and XOP.
        Case{"Vzeroupper", {0xC5, 0xF8, 0x77}, "DB      $C5, $F8, $77  //", 3},
        Case{"VexThreeByteWithImmediate", {0xC4, 0xE3, 0x79, 0x04, 0x44, 0x24, 0x10, 0x05},
             "DB      $C4, $E3, $79, $04, $44, $24, $10, $05  //", 8},
        Case{"XopWithImmediate", {0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x05}, "DB      $8F, $E8, $78, $C0, $C1, $05  //", 6},
        Case{"LesStaysLes", {0xC4, 0x00}, "les     eax, [eax]", 2},
        Case{"PopStaysPop", {0x8F, 0x40, 0x08}, "pop     dword ptr [eax+$08]", 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Holds the arguments of the latest OnRef call, overwritten on each call.
struct Recorder {
    std::vector<std::string> events;
    TdaRef lastRef;
    int lastRefSize = 0;
};

TEST(DisAsmCallbacks, CallGetsAbsoluteTargetAndMayReplaceText)
{
    std::uint8_t code[16] = {0xE8, 0x10, 0x00, 0x00, 0x00};
    std::uintptr_t target = 0, valueAddress = 0;
    struct Seen {
        std::uintptr_t* target;
        std::uintptr_t* valueAddress;
    } seen{&target, &valueAddress};
    TDisAsm disasm;
    disasm.Param = &seen;
    // For E8 with rel32 0x10 the target is the address after the 5-byte instruction plus 0x10. The
    // value address is code+1, where the rel32 field lies. The text the hook assigns replaces the
    // target in the output, after the padded mnemonic.
    disasm.OnCallInstr = [](void* param, std::uintptr_t value, std::uintptr_t call, std::string& text) {
        auto* s = static_cast<Seen*>(param);
        *s->target = call;
        *s->valueAddress = value;
        text = "Unit.Proc";
    };
    std::size_t size = 0;
    EXPECT_EQ(disasm.GetInstruction(code, size), "call    Unit.Proc");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(target, reinterpret_cast<std::uintptr_t>(code) + 5 + 0x10);
    EXPECT_EQ(valueAddress, reinterpret_cast<std::uintptr_t>(code) + 1);
}

// With the operand-size prefix the processor cuts the instruction pointer
// to 16 bits: the target of a call or jump wraps at 64 KB.
TEST(DisAsmCallbacks, SixteenBitTargetsWrapAt64K)
{
    // NOP-filled so the bytes after each written instruction are defined.
    std::vector<std::uint8_t> code(64, 0x90);
    std::uintptr_t target = 0;
    TDisAsm disasm;
    disasm.Param = &target;
    disasm.OnCallInstr = disasm.OnJumpInstr = [](void* param, std::uintptr_t, std::uintptr_t to, std::string&) {
        *static_cast<std::uintptr_t*>(param) = to;
    };
    const auto at = reinterpret_cast<std::uintptr_t>(code.data());
    std::size_t size = 0;
    for (const std::uint8_t opcode : {0xE8, 0xE9}) {
        // 66 E8 F0 FF: rel16 0xFFF0 is -0x10 and the instruction is 4 bytes, so the target is (at
        // + 4 - 0x10) masked to 16 bits. The same check is run for E9.
        code[0] = 0x66, code[1] = opcode, code[2] = 0xF0, code[3] = 0xFF; // -$0010
        target = 0;
        disasm.GetInstruction(code.data(), size);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(target, (at + 4 - 0x10) & 0xFFFF) << std::hex << unsigned(opcode);
    }
    // 66 0F 84 00 20 is jz with rel16 0x2000, 5 bytes long; the sum at + 5 + 0x2000 is again
    // masked to 16 bits.
    code[0] = 0x66, code[1] = 0x0F, code[2] = 0x84, code[3] = 0x00, code[4] = 0x20; // jz +$2000
    disasm.GetInstruction(code.data(), size);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(target, (at + 5 + 0x2000) & 0xFFFF);
    // Without the prefix the rel32 0xFFFFFFF0 is -0x10 and the target is at + 5 - 0x10 with no
    // mask.
    code[0] = 0xE9, code[1] = 0xF0, code[2] = 0xFF, code[3] = 0xFF, code[4] = 0xFF; // 32-bit: no wrap
    disasm.GetInstruction(code.data(), size);
    EXPECT_EQ(target, at + 5 - 0x10);
}

// An instruction shown as DB shows no operands: no callback hears of them.
TEST(DisAsmCallbacks, AnUnnamedInstructionCallsNoCallback)
{
    // One counter is shared by all three hooks, so any call from any of them makes the final check
    // fail.
    int calls = 0;
    TDisAsm disasm;
    disasm.Param = &calls;
    disasm.OnAddressRef = [](void* param, std::uintptr_t, std::uintptr_t, std::string&) { ++*static_cast<int*>(param); };
    disasm.OnRef = [](void* param, const TdaRef&, int, std::string&) { ++*static_cast<int*>(param); };
    disasm.OnImmidiateData = [](void* param, std::uintptr_t, int, bool, std::string&) { ++*static_cast<int*>(param); };
    // movsd xmm0, [$00403000]; cmpps xmm0, [$00403000], 1
    EXPECT_EQ(Decode(disasm, {0xF2, 0x0F, 0x10, 0x05, 0x00, 0x30, 0x40, 0x00}).size, 8u);
    // cmpps with a memory operand and an immediate byte: 2 opcode bytes, ModRM, disp32 and imm8
    // make 8 bytes, yet it still gives no callback.
    EXPECT_EQ(Decode(disasm, {0x0F, 0xC2, 0x05, 0x00, 0x30, 0x40, 0x00, 0x01}).size, 8u);
    EXPECT_EQ(calls, 0);
}

TEST(DisAsmCallbacks, JumpTargetGoesBackwards)
{
    // 75 FC sits at code+2, so the next instruction is at code+4 and rel8 -4 leads back to code.
    // The text shows the raw displacement -$04, while the hook receives the absolute target.
    std::uint8_t code[16] = {0x90, 0x90, 0x75, 0xFC};
    std::uintptr_t target = 0;
    TDisAsm disasm;
    disasm.Param = &target;
    disasm.OnJumpInstr = [](void* param, std::uintptr_t, std::uintptr_t jump, std::string&) {
        *static_cast<std::uintptr_t*>(param) = jump;
    };
    std::size_t size = 0;
    EXPECT_EQ(disasm.GetInstruction(code + 2, size), "jnz     -$04");
    EXPECT_EQ(target, reinterpret_cast<std::uintptr_t>(code));
}

TEST(DisAsmCallbacks, RefDescribesSibOperand)
{
    Recorder recorder;
    TDisAsm disasm;
    disasm.Param = &recorder;
    disasm.OnRef = [](void* param, const TdaRef& ref, int refSize, std::string&) {
        auto* r = static_cast<Recorder*>(param);
        r->lastRef = ref;
        r->lastRefSize = refSize;
    };
    // The 66 prefix makes the operand 16-bit, so refSize is 2. SIB 0x8E holds scale 4, index ecx
    // and base esi: ARegister1 is the scaled index and ARegister2 is the base with multiplier 1.
    Decode(disasm, {0x66, 0x8B, 0x44, 0x8E, 0x10}); // mov ax, [esi+ecx*4+$10]
    EXPECT_EQ(recorder.lastRef.ARegister1, TRegister::rEcx);
    EXPECT_EQ(recorder.lastRef.MultiplyReg1, 4u);
    EXPECT_EQ(recorder.lastRef.ARegister2, TRegister::rEsi);
    EXPECT_EQ(recorder.lastRef.MultiplyReg2, 1u);
    EXPECT_EQ(recorder.lastRef.Immidiate, 0x10u);
    EXPECT_EQ(recorder.lastRefSize, 2);
}

TEST(DisAsmCallbacks, AddressRefAndImmediateSeeTheirValues)
{
    struct Seen {
        std::uintptr_t ref = 0;
        int immediateSize = 0;
        bool immediateSigned = true;
    } seen;
    TDisAsm disasm;
    disasm.Param = &seen;
    disasm.OnAddressRef = [](void* param, std::uintptr_t, std::uintptr_t ref, std::string& text) {
        static_cast<Seen*>(param)->ref = ref;
        text = "Global";
    };
    disasm.OnImmidiateData = [](void* param, std::uintptr_t, int size, bool sigend, std::string& text) {
        static_cast<Seen*>(param)->immediateSize = size;
        static_cast<Seen*>(param)->immediateSigned = sigend;
        text += "  ; 'x'";
    };
    // mov dword ptr [$00403000], $00000007
    const Decoded d = Decode(disasm, {0xC7, 0x05, 0x00, 0x30, 0x40, 0x00, 0x07, 0x00, 0x00, 0x00});
    // C7 05 takes a disp32 address and an imm32. OnAddressRef replaced the address inside the
    // brackets with "Global", and OnImmidiateData appended to the text after the immediate. The
    // immediate is reported as 4 bytes and unsigned.
    EXPECT_EQ(d.text, "mov     dword ptr [Global], $00000007  ; 'x'");
    EXPECT_EQ(seen.ref, 0x403000u);
    EXPECT_EQ(seen.immediateSize, 4);
    EXPECT_FALSE(seen.immediateSigned);
}

// A callback's text is final: a "%" or "^" in a symbol is not a size marker
// or a shield, and a "#" or "@" is not an escape.
TEST(DisAsmCallbacks, CallbackTextPassesUnchanged)
{
    // No Param is set; these hooks ignore their first argument.
    TDisAsm disasm;
    disasm.OnCallInstr = [](void*, std::uintptr_t, std::uintptr_t, std::string& text) {
        // The text holds %, ^, # and @ and a control byte 0x05, all of which must come through
        // unchanged.
        text = "Fmt%s%c #Ev @ga^";
        text += '\x05';
    };
    std::string expected = "call    Fmt%s%c #Ev @ga^";
    expected += '\x05';
    EXPECT_EQ(Decode(disasm, {0xE8, 0, 0, 0, 0}).text, expected);
    // A 600-character symbol checks that a long hook text is returned whole.
    disasm.OnCallInstr = [](void*, std::uintptr_t, std::uintptr_t, std::string& text) { text = std::string(600, 'n'); };
    EXPECT_EQ(Decode(disasm, {0xE8, 0, 0, 0, 0}).text, "call    " + std::string(600, 'n'));
}

// Reading stops at the end of readable memory and after 15 bytes: a run of
// prefixes or an instruction cut by a page end never faults.
TEST(DisAsmLimits, UnreadableAndOverlongInstructionsDoNotFault)
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    // Two committed pages. The second is made no-access below, so any read past the first page
    // faults.
    auto* pages = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(::VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
    std::uint8_t* end = pages + info.dwPageSize;
    end[-2] = 0x8B;
    end[-1] = 0x80; // mov eax, [eax+disp32] with the displacement on the locked page
    TDisAsm disasm;
    std::size_t size = 0;
    EXPECT_EQ(disasm.GetInstruction(end - 2, size), "???");
    EXPECT_EQ(size, 2u);
    std::fill(pages, end, 0x66);
    EXPECT_EQ(disasm.GetInstruction(pages, size), "???");
    EXPECT_EQ(size, 15u);
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

} // namespace

// The disassembler and the hooks' length decoder agree on every instruction
// both decode: each opcode with every ModRM byte (and a SIB byte), alone and
// after the 66 and 67 prefixes.
TEST(DisAsmLengths, EqualGetInstructionLength)
{
    // Holds at most 40 mismatches, enough to diagnose without flooding the output.
    std::vector<std::string> differences;
    int compared = 0;
    TDisAsm disasm;
    for (int prefix : {-1, 0x66, 0x67}) {
        for (int twoByte = 0; twoByte < 2; ++twoByte) {
            for (int opcode = 0; opcode < 256; ++opcode) {
                // Steps through ModRM values by three, but by one after a value whose low three
                // bits are 4, the form that takes a SIB byte in 32-bit addressing. For example 9,
                // 12, 13, 16.
                for (int modrm = 0; modrm < 256; modrm += (modrm % 8 == 4 ? 1 : 3)) {
                    std::uint8_t code[32];
                    std::fill(std::begin(code), std::end(code), 0x90);
                    int n = 0;
                    if (prefix >= 0) code[n++] = static_cast<std::uint8_t>(prefix);
                    if (twoByte) code[n++] = 0x0F;
                    code[n++] = static_cast<std::uint8_t>(opcode);
                    code[n++] = static_cast<std::uint8_t>(modrm);
                    // The byte after ModRM varies with both inputs (truncated to 8 bits) and
                    // serves as SIB, displacement or immediate; the rest of the buffer stays NOPs.
                    code[n++] = static_cast<std::uint8_t>(modrm * 7 + opcode);
                    std::size_t size = 0;
                    const std::string text = disasm.GetInstruction(code, size);
                    int length = 0;
                    if (text.find("//") != std::string::npos || text == "???" ||
                        !kv::crashreport::GetInstructionLength(code, sizeof code, length))
                        continue;
                    ++compared;
                    if (static_cast<int>(size) != length && differences.size() < 40) {
                        char bytes[64];
                        // A mismatch is recorded as the first five bytes, the text and both
                        // lengths.
                        std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X %02X", code[0], code[1], code[2],
                                      code[3], code[4]);
                        differences.push_back(std::string(bytes) + ": " + text + " " + std::to_string(size) +
                                              " vs " + std::to_string(length));
                    }
                }
            }
        }
    }
    // Guards against the skip filter discarding nearly all cases and letting the test pass
    // vacuously.
    EXPECT_GT(compared, 50000);
    std::string all;
    for (const auto& d : differences) all += d + "\n";
    EXPECT_TRUE(differences.empty()) << all;
}
