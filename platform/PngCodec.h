#pragma once
// The PNG container, both ways: the signature, chunks framed and checked
// with zlib's CRC-32, the header chunk, and the image data as one zlib
// stream spread over IDAT chunks. The form layer's reader turns what it
// reads into pixels; the crash reporter writes its screenshot with it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "platform/Stream.h"

namespace kv {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr std::uint32_t PngChunkType(const char (&name)[5])
{
    return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | static_cast<std::uint8_t>(name[3]);
}

std::uint32_t PngBigEndian32(const std::uint8_t* bytes);

// Critical chunks (upper-case first letter) must be understood by a reader.
constexpr bool IsCriticalPngChunk(std::uint32_t type) { return (type >> 24 & 0x20) == 0; }

// What IHDR says.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;

    int Channels() const;
    int BitsPerPixel() const { return Channels() * bitDepth; }
    // Bytes of one row of samples, without its filter byte.
    std::size_t RowBytes() const { return (static_cast<std::size_t>(width) * BitsPerPixel() + 7) / 8; }
};

// False when the 13 bytes are no valid header: a zero or oversized side, a
// depth the colour type has not, an unknown compression, filter or
// interlace method.
bool ReadPngHeader(const std::uint8_t* data, std::uint32_t length, PngHeader& header);

struct PngChunk {
    std::uint32_t type = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// Walks the chunks of a PNG held in memory, each checked against its
// length and CRC before it is handed out.
class PngChunkReader {
public:
    PngChunkReader(const void* data, std::size_t size);

    bool HasSignature() const { return signature_; }
    // False at the end of the data or at a chunk that is cut short or whose
    // CRC is wrong (Damaged() tells which).
    bool Next(PngChunk& chunk);
    bool Damaged() const { return damaged_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_;
    bool signature_;
    bool damaged_ = false;
};

// Inflates the image data, chunk by chunk, straight into a buffer of the
// size the header gives.
class PngImageDataReader {
public:
    explicit PngImageDataReader(std::vector<std::uint8_t>& out);
    ~PngImageDataReader();
    PngImageDataReader(const PngImageDataReader&) = delete;
    PngImageDataReader& operator=(const PngImageDataReader&) = delete;

    // False when the data is corrupt. Data after the buffer is full is ignored.
    bool Feed(const std::uint8_t* data, std::uint32_t size);
    bool Complete() const { return ready_ && stream_.avail_out == 0; }

private:
    std::vector<std::uint8_t>& out_;
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

void WritePngSignature(Stream& stream);
void WritePngChunk(Stream& stream, const char (&type)[5], const void* data, std::size_t size);
void WritePngHeader(Stream& stream, const PngHeader& header);

// Deflates the image data at the given level and writes it as IDAT chunks
// of `chunkSize` bytes each, the last one holding what is left. Throws
// EStreamError when zlib fails or the stream does not take the bytes.
class PngImageDataWriter {
public:
    PngImageDataWriter(Stream& stream, int level, std::size_t chunkSize);
    ~PngImageDataWriter();
    PngImageDataWriter(const PngImageDataWriter&) = delete;
    PngImageDataWriter& operator=(const PngImageDataWriter&) = delete;

    void Write(const void* data, std::size_t size);
    // Ends the stream and writes the last chunks; nothing may be written after.
    void Finish();

private:
    void FlushFullBuffer();

    Stream& stream_;
    std::vector<std::uint8_t> buffer_;
    z_stream zstream_{};
    bool ready_ = false;
};

} // namespace kv
