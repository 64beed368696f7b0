/*
 * Encrypts and decrypts byte buffers with a 64-bit block cipher whose key comes from the MD5
 * digest of a password. TEASetKey must run first: it fills the four key words the block functions
 * read and keeps the password for TEAKeyIsFrom. The buffer functions reset a shared 8-byte chain
 * to 0xFF bytes and chain it through each whole 8-byte block. Any leftover bytes are XORed with an
 * enciphered chain block, so the output is always exactly as long as the input.
 */
#include "crashreport/core/EEncrypt.h"

#include <cstring>
#include <string>

#include "crashreport/core/EHash.h"
#include "platform/Immortal.h"

namespace kv::crashreport {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;
constexpr std::uint32_t kDecryptStart = 0xC6EF3720; // 32 * delta, modulo 2^32
constexpr int kCycles = 32;

// The four 32-bit key words set by TEASetKey. Words 0 and 1 feed the left half's update and words
// 2 and 3 the right half's.
std::uint32_t g_key[4];
// The chaining value carried from block to block within one buffer call: the previous cipher
// block, or the keystream block once the tail has been handled.
std::uint8_t g_chain[8];
// Still needed by the leak report, after every other static destructor.
std::string& KeyPassword()
{
    static Immortal<std::string> password;
    return *password;
}
// Until a key has been set, TEAKeyIsFrom answers false for every password.
bool g_keySet = false;

// Reads the most significant byte first: bytes 12 34 56 78 give 0x12345678. WriteBigEndian is its
// inverse.
std::uint32_t ReadBigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void WriteBigEndian(std::uint32_t value, std::uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// One half-round: the other half shifted left by 4 and right by 5, mixed with the running sum and
// two key words. Encryption adds this value and decryption subtracts it with the same sum in the
// reverse order, which undoes each step.
std::uint32_t Mix(std::uint32_t half, std::uint32_t sum, std::uint32_t keyA, std::uint32_t keyB)
{
    return (half << 4) + (half ^ keyA) + ((half >> 5) ^ sum) + keyB;
}

// The bytes after the last whole block: XORed with the enciphered chaining
// block, the same way in both directions.
void CipherTail(const std::uint8_t* source, std::uint8_t* target, std::size_t offset, std::size_t length)
{
    // When no bytes are left over (the length is a multiple of 8, or 0), the chain is not touched.
    if (offset == length) return;
    std::uint8_t keystream[8];
    TEAEncryptBlock(g_chain, keystream);
    std::memcpy(g_chain, keystream, 8);
    // For a length of 13, the whole blocks cover bytes 0 to 7, the offset is 8, and bytes 8 to 12
    // are XORed with keystream bytes 0 to 4.
    for (std::size_t i = 0; offset + i < length; ++i) target[offset + i] = source[offset + i] ^ keystream[i];
}

} // namespace

void TEASetKey(std::string_view password)
{
    std::uint8_t digest[16];
    MD5Buffer(digest, password.data(), password.size());
    // The 16-byte digest becomes four big-endian words, so the same password always gives the same
    // key.
    for (int i = 0; i < 4; ++i) g_key[i] = ReadBigEndian(digest + 4 * i);
    KeyPassword().assign(password);
    g_keySet = true;
}

bool TEAKeyIsFrom(std::string_view password) { return g_keySet && KeyPassword() == password; }

void TEAEncryptBlock(const std::uint8_t (&in)[8], std::uint8_t (&out)[8])
{
    std::uint32_t left = ReadBigEndian(in), right = ReadBigEndian(in + 4), sum = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        sum += kDelta;
        left += Mix(right, sum, g_key[0], g_key[1]);
        right += Mix(left, sum, g_key[2], g_key[3]);
    }
    WriteBigEndian(left, out);
    WriteBigEndian(right, out + 4);
}

void TEADecryptBlock(const std::uint8_t (&in)[8], std::uint8_t (&out)[8])
{
    // Starts from the sum that encryption ends with and steps it back, running the two
    // half-updates in reverse order.
    std::uint32_t left = ReadBigEndian(in), right = ReadBigEndian(in + 4), sum = kDecryptStart;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        right -= Mix(left, sum, g_key[2], g_key[3]);
        left -= Mix(right, sum, g_key[0], g_key[1]);
        sum -= kDelta;
    }
    WriteBigEndian(left, out);
    WriteBigEndian(right, out + 4);
}

void TEADecryptBuffer(const void* in, void* out, std::size_t length)
{
    const auto* source = static_cast<const std::uint8_t*>(in);
    auto* target = static_cast<std::uint8_t*>(out);
    // Both directions must start from the same chain value, or decryption cannot undo encryption.
    std::memset(g_chain, 0xFF, sizeof g_chain);
    std::size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        // The cipher block is kept before the output is written: in and out may overlap.
        std::uint8_t cipher[8], plain[8];
        std::memcpy(cipher, source + offset, 8);
        TEADecryptBlock(cipher, plain);
        // XORs with the previous cipher block (or the initial chain for the first block), which
        // undoes the XOR applied before encryption.
        for (int i = 0; i < 8; ++i) target[offset + i] = plain[i] ^ g_chain[i];
        std::memcpy(g_chain, cipher, 8);
    }
    CipherTail(source, target, offset, length);
}

void TEAEncryptBuffer(const void* in, void* out, std::size_t length)
{
    const auto* source = static_cast<const std::uint8_t*>(in);
    auto* target = static_cast<std::uint8_t*>(out);
    std::memset(g_chain, 0xFF, sizeof g_chain);
    std::size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        std::uint8_t plain[8], cipher[8];
        // The chain is applied before encrypting, and the resulting cipher block then becomes the
        // next chain.
        for (int i = 0; i < 8; ++i) plain[i] = source[offset + i] ^ g_chain[i];
        TEAEncryptBlock(plain, cipher);
        std::memcpy(target + offset, cipher, 8);
        std::memcpy(g_chain, cipher, 8);
    }
    CipherTail(source, target, offset, length);
}

} // namespace kv::crashreport
