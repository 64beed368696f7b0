/*
 * Reads and writes the PNG container around zlib: big-endian framing, IHDR checks, and chunks
 * verified by a CRC-32 over type and body. On the read side, PngChunkReader hands out verified
 * chunks whose bodies point into the caller's buffer, and PngImageDataReader inflates successive
 * IDAT bodies into a vector that is already sized, until it is full. On the write side, the order
 * is signature, header, then a PngImageDataWriter. Its Write deflates into a fixed buffer and
 * emits an IDAT chunk each time that buffer fills, and Finish must come last to write the tail.
 */
#include "platform/PngCodec.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// The bit depths each colour type allows: grey takes 1 to 16, palette indices stop at 8, and the
// multi-sample types (RGB, grey with alpha, RGBA) take only 8 or 16; any other colour type is
// refused.
bool ValidDepth(int colourType, int bitDepth)
{
    switch (colourType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
    }
}

// Most significant byte first: 0x12345678 is stored as 12 34 56 78.
void PutBigEndian32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

std::uint32_t PngBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

int PngHeader::Channels() const
{
    switch (colourType) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette index
    case 4: return 2; // grey and alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

bool ReadPngHeader(const std::uint8_t* data, std::uint32_t length, PngHeader& header)
{
    // IHDR's body is exactly 13 bytes: width and height (four bytes each), then depth, colour
    // type, compression, filter and interlace, one byte each.
    if (length != 13) return false;
    header.width = PngBigEndian32(data);
    header.height = PngBigEndian32(data + 4);
    header.bitDepth = data[8];
    header.colourType = data[9];
    // The fields are filled in before validation, so they hold the raw values even when the
    // function returns false.
    header.interlaced = data[12] == 1;
    // Each side must lie between 1 and 2^31-1, compression and filter must be 0, and interlace
    // must be 0 or 1.
    return header.width > 0 && header.height > 0 && header.width <= 0x7FFFFFFF && header.height <= 0x7FFFFFFF &&
           ValidDepth(header.colourType, header.bitDepth) && data[10] == 0 && data[11] == 0 && data[12] <= 1;
}

// ---- Reading

PngChunkReader::PngChunkReader(const void* data, std::size_t size)
    : bytes_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0), at_(sizeof kPngSignature),
      signature_(bytes_ && size_ >= sizeof kPngSignature &&
                 std::memcmp(bytes_, kPngSignature, sizeof kPngSignature) == 0)
{
}

// A chunk is 4 length bytes, 4 type bytes, the body and 4 CRC bytes: 12 bytes of framing. Once
// damaged_ is set, every later call returns false, and Damaged() tells a corrupt end apart from a
// clean one at at_ == size_.
bool PngChunkReader::Next(PngChunk& chunk)
{
    if (!signature_ || damaged_ || at_ == size_) return false;
    // Fewer than 12 bytes left cannot hold even an empty chunk's frame; for example, 5 stray bytes
    // at the end mark the data damaged.
    if (size_ - at_ < 12) {
        damaged_ = true;
        return false;
    }
    const std::uint32_t length = PngBigEndian32(bytes_ + at_);
    // Written as size_ - at_ - 12 rather than at_ + 12 + length so that a huge length cannot
    // overflow; the check above guarantees this subtraction does not underflow.
    if (length > size_ - at_ - 12) {
        damaged_ = true;
        return false;
    }
    const std::uint8_t* body = bytes_ + at_ + 8;
    // The CRC covers the type and the body but not the length: the inner crc32 hashes the 4 type
    // bytes, and the outer call continues over the body.
    if (crc32(crc32(0L, bytes_ + at_ + 4, 4), body, length) != PngBigEndian32(body + length)) {
        damaged_ = true;
        return false;
    }
    chunk.type = PngBigEndian32(bytes_ + at_ + 4);
    chunk.data = body;
    chunk.length = length;
    // Since length is at most size_ - at_ - 12, at_ never passes size_.
    at_ += 12 + static_cast<std::size_t>(length);
    return true;
}

// The vector must already have its final size and must not be resized while the reader lives,
// because inflate writes straight into its storage.
PngImageDataReader::PngImageDataReader(std::vector<std::uint8_t>& out) : out_(out)
{
    ready_ = inflateInit(&stream_) == Z_OK;
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
}

PngImageDataReader::~PngImageDataReader()
{
    if (ready_) inflateEnd(&stream_);
}

bool PngImageDataReader::Feed(const std::uint8_t* data, std::uint32_t size)
{
    if (!ready_) return false;
    // After the zlib stream has ended or the buffer is full, further data is accepted and dropped,
    // so trailing IDAT chunks do not count as corruption.
    if (ended_ || stream_.avail_out == 0) return true;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = size;
    // Runs until this chunk's input is used up or the output is full; a stream spread over several
    // chunks simply continues on the next Feed.
    while (stream_.avail_in > 0 && stream_.avail_out > 0) {
        const int status = inflate(&stream_, Z_NO_FLUSH);
        // Z_STREAM_END with room still left in the buffer leaves Complete() false, which is how
        // short image data shows.
        if (status == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (status != Z_OK) return false;
    }
    return true;
}

// ---- Writing

void WritePngSignature(Stream& stream) { stream.WriteBuffer(kPngSignature, sizeof kPngSignature); }

// Writes the length, type, body and CRC in that order, with the CRC over the type and body only,
// which is the same rule Next checks. A zero size writes no body, and the CRC is then that of the
// type alone.
void WritePngChunk(Stream& stream, const char (&type)[5], const void* data, std::size_t size)
{
    std::uint8_t frame[8];
    PutBigEndian32(frame, static_cast<std::uint32_t>(size));
    std::memcpy(frame + 4, type, 4);
    uLong crc = crc32(0L, frame + 4, 4);
    if (size > 0) crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size));
    std::uint8_t check[4];
    PutBigEndian32(check, static_cast<std::uint32_t>(crc));
    stream.WriteBuffer(frame, sizeof frame);
    if (size > 0) stream.WriteBuffer(data, size);
    stream.WriteBuffer(check, sizeof check);
}

void WritePngHeader(Stream& stream, const PngHeader& header)
{
    std::uint8_t body[13] = {};
    PutBigEndian32(body, header.width);
    PutBigEndian32(body + 4, header.height);
    body[8] = static_cast<std::uint8_t>(header.bitDepth);
    body[9] = static_cast<std::uint8_t>(header.colourType);
    body[12] = header.interlaced ? 1 : 0; // compression and filter method 0: the only ones there are
    WritePngChunk(stream, "IHDR", body, sizeof body);
}

// A chunkSize of 0 is raised to 1, so the output buffer is never empty and deflate always has room
// to make progress.
PngImageDataWriter::PngImageDataWriter(Stream& stream, int level, std::size_t chunkSize)
    : stream_(stream), buffer_(std::max<std::size_t>(chunkSize, 1))
{
    if (deflateInit(&zstream_, level) != Z_OK) throw EStreamError(L"Cannot start compressing the image data");
    ready_ = true;
    zstream_.next_out = buffer_.data();
    zstream_.avail_out = static_cast<uInt>(buffer_.size());
}

PngImageDataWriter::~PngImageDataWriter()
{
    if (ready_) deflateEnd(&zstream_);
}

// Writes an IDAT only when deflate has filled the whole buffer, then reuses the same storage; a
// partly filled buffer waits for more output or for Finish.
void PngImageDataWriter::FlushFullBuffer()
{
    if (zstream_.avail_out != 0) return;
    WritePngChunk(stream_, "IDAT", buffer_.data(), buffer_.size());
    zstream_.next_out = buffer_.data();
    zstream_.avail_out = static_cast<uInt>(buffer_.size());
}

// Each deflate call either takes input or fills the output, and a full output is emptied at once,
// so the loop ends with all input taken. Some output may still be held inside zlib until Finish.
void PngImageDataWriter::Write(const void* data, std::size_t size)
{
    zstream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zstream_.avail_in = static_cast<uInt>(size);
    while (zstream_.avail_in > 0) {
        if (deflate(&zstream_, Z_NO_FLUSH) != Z_OK) throw EStreamError(L"Cannot compress the image data");
        FlushFullBuffer();
    }
}

void PngImageDataWriter::Finish()
{
    // Z_OK under Z_FINISH means the buffer filled before everything came out, so deflate is called
    // again. Example: with 1000-byte chunks and 2500 compressed bytes, two full IDATs are written
    // inside the loop and a 500-byte one after it.
    for (;;) {
        const int status = deflate(&zstream_, Z_FINISH);
        if (status != Z_OK && status != Z_STREAM_END) throw EStreamError(L"Cannot compress the image data");
        FlushFullBuffer();
        if (status == Z_STREAM_END) break;
    }
    // This is what Z_STREAM_END left in the buffer. It is zero when the stream ended exactly on a
    // full buffer, because FlushFullBuffer has already written that one.
    const std::size_t filled = buffer_.size() - zstream_.avail_out;
    if (filled > 0) WritePngChunk(stream_, "IDAT", buffer_.data(), filled);
    zstream_.next_out = buffer_.data();
    zstream_.avail_out = static_cast<uInt>(buffer_.size());
}

} // namespace kv
