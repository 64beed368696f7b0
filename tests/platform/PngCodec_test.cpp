// The PNG container: chunks written and read back, the CRC against values
// the PNG standard's own examples carry, the image data split over chunks of
// a given size, and chunks that are cut short or damaged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PngCodec.h"
#include "platform/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the stream's contents into a vector, so that tests can compare them, cut them short or
// flip bytes in them.
Bytes BytesOf(const kv::MemoryStream& stream) { return Bytes(stream.Data().begin(), stream.Data().end()); }

// Reads chunks until Next returns false. When `damaged` is given, it receives whether the reader
// stopped at damage rather than at a clean end.
std::vector<kv::PngChunk> ChunksOf(const Bytes& png, bool* damaged = nullptr)
{
    kv::PngChunkReader reader(png.data(), png.size());
    std::vector<kv::PngChunk> chunks;
    // One chunk object is reused, and each one read is copied into the vector.
    kv::PngChunk chunk;
    while (reader.Next(chunk)) chunks.push_back(chunk);
    if (damaged) *damaged = reader.Damaged();
    return chunks;
}

TEST(PngCodec, AnEmptyEndChunkCarriesTheStandardsCrc)
{
    kv::MemoryStream stream;
    kv::WritePngChunk(stream, "IEND", nullptr, 0);
    // An empty chunk is a zero length, the type, and a CRC over the type alone. AE 42 60 82 is the
    // CRC the PNG standard gives for IEND.
    EXPECT_EQ(BytesOf(stream), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngCodec, TheHeaderIsWrittenAndReadBack)
{
    kv::MemoryStream stream;
    kv::WritePngSignature(stream);
    kv::PngHeader written;
    // 70000 does not fit in 16 bits, so a width kept in fewer than 32 bits would not read back.
    written.width = 70000;
    written.height = 3;
    written.bitDepth = 8;
    written.colourType = 3;
    kv::WritePngHeader(stream, written);
    kv::WritePngChunk(stream, "IEND", nullptr, 0);

    const Bytes png = BytesOf(stream);
    // 8 signature bytes, then IHDR as 4 length + 4 type + 13 body + 4 CRC = 25, then the empty
    // IEND as 12.
    ASSERT_EQ(png.size(), 8u + 25u + 12u);
    // Starts true, so the check below fails if ChunksOf never writes it.
    bool damaged = true;
    const auto chunks = ChunksOf(png, &damaged);
    EXPECT_FALSE(damaged);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].type, kv::PngChunkType("IHDR"));
    kv::PngHeader read;
    ASSERT_TRUE(kv::ReadPngHeader(chunks[0].data, chunks[0].length, read));
    EXPECT_EQ(read.width, 70000u);
    EXPECT_EQ(read.height, 3u);
    EXPECT_EQ(read.bitDepth, 8);
    EXPECT_EQ(read.colourType, 3);
    EXPECT_FALSE(read.interlaced);
    // Colour type 3 at 8 bits is one byte a pixel: 70000 pixels give 70000 bytes, with no filter
    // byte counted.
    EXPECT_EQ(read.RowBytes(), 70000u);
    EXPECT_EQ(chunks[1].type, kv::PngChunkType("IEND"));
}

// dataSize bytes are compressed at level 9 and split into IDAT chunks of at most chunkSize bytes.
// When compressible is false, the bytes are noise.
struct ImageDataCase {
    const char* name;
    std::size_t dataSize;
    bool compressible;
    std::size_t chunkSize;
};

class PngImageData : public ::testing::TestWithParam<ImageDataCase> {};

// Every chunk but the last is full; the chunks' bodies in order are one
// zlib stream that inflates to the data written.
TEST_P(PngImageData, FillsEveryChunkButTheLastAndInflatesBack)
{
    const ImageDataCase& c = GetParam();
    Bytes data(c.dataSize);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // With compressible set, the byte is i / 64, which gives runs of 64 equal bytes. Otherwise
        // it is the top byte of this linear congruential state.
        seed = seed * 1664525 + 1013904223;
        data[i] = c.compressible ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(seed >> 24);
    }
    kv::MemoryStream stream;
    kv::WritePngSignature(stream);
    {
        // The inner scope ends the writer before the stream is read.
        kv::PngImageDataWriter writer(stream, 9, c.chunkSize);
        // Written in uneven pieces, as rows come.
        for (std::size_t at = 0; at < data.size(); at += 777)
            writer.Write(data.data() + at, std::min<std::size_t>(777, data.size() - at));
        writer.Finish();
    }
    const Bytes png = BytesOf(stream);
    const auto chunks = ChunksOf(png);
    // Even the NothingAtAll case must yield an IDAT, since a zlib stream of empty input still has
    // a header and a checksum. That also makes joined[1] valid.
    ASSERT_FALSE(chunks.empty());
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, kv::PngChunkType("IDAT"));
        // In ChunksOfOneByte, this means every chunk but the last holds exactly 1 byte.
        if (i + 1 < chunks.size()) EXPECT_EQ(chunks[i].length, c.chunkSize) << "chunk " << i;
        EXPECT_GT(chunks[i].length, 0u) << "chunk " << i;
        EXPECT_LE(chunks[i].length, c.chunkSize) << "chunk " << i;
        joined.insert(joined.end(), chunks[i].data, chunks[i].data + chunks[i].length);
    }
    // One byte more than expected, so an inflate that yields extra data shows up as a size
    // mismatch in the comparison. It also keeps the buffer non-empty when dataSize is 0.
    Bytes inflated(data.size() + 1);
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, joined.data(), static_cast<uLong>(joined.size())), Z_OK);
    inflated.resize(inflatedSize);
    EXPECT_EQ(inflated, data);
    // zlib's header of a level-9 stream says so (FLEVEL 3).
    EXPECT_EQ(joined[1] >> 6, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PngImageData,
    ::testing::Values(ImageDataCase{"NothingAtAll", 0, false, 4096}, ImageDataCase{"OneChunk", 1000, false, 4096},
                      ImageDataCase{"NoiseOverManyChunks", 50000, false, 4096},
                      ImageDataCase{"RunsInFewChunks", 200000, true, 1000},
                      ImageDataCase{"ChunksOfOneByte", 3000, false, 1}),
    [](const ::testing::TestParamInfo<ImageDataCase>& info) { return std::string(info.param.name); });

// Offsets into the written file: the signature is 0–7. The abCd chunk is 8–24: length 8–11, type
// 12–15, body 16–20, CRC 21–24. IEND is 25–36.
struct ChunkDamage {
    const char* name;
    std::size_t cutTo;      // 0: not cut
    std::size_t flipAt;     // 0: nothing flipped
    std::size_t goodChunks; // chunks handed out before the damage
};

class DamagedChunks : public ::testing::TestWithParam<ChunkDamage> {};

TEST_P(DamagedChunks, StopAtTheDamage)
{
    kv::MemoryStream stream;
    kv::WritePngSignature(stream);
    const std::uint8_t body[5] = {1, 2, 3, 4, 5};
    kv::WritePngChunk(stream, "abCd", body, sizeof body); // 8 + 17 = 25 bytes in
    kv::WritePngChunk(stream, "IEND", nullptr, 0);
    Bytes png = BytesOf(stream);
    // Cutting to 20 leaves the abCd body incomplete, so no chunk comes out. Cutting to 30 ends
    // inside IEND, after one good chunk.
    if (GetParam().cutTo) png.resize(GetParam().cutTo);
    // XOR with 0x40 flips one bit. At 17 it changes the body and at 13 the type, and the CRC
    // covers both. At 8 it sets a high bit of the length, which then reaches past the end of the
    // data.
    if (GetParam().flipAt) png[GetParam().flipAt] ^= 0x40;
    bool damaged = false;
    EXPECT_EQ(ChunksOf(png, &damaged).size(), GetParam().goodChunks);
    EXPECT_TRUE(damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedChunks,
    ::testing::Values(ChunkDamage{"CutInTheFirstChunk", 20, 0, 0}, ChunkDamage{"CutInTheEnd", 30, 0, 1},
                      ChunkDamage{"BodyChanged", 0, 17, 0}, ChunkDamage{"TypeChanged", 0, 13, 0},
                      ChunkDamage{"LengthPastTheEnd", 0, 8, 0}),
    [](const ::testing::TestParamInfo<ChunkDamage>& info) { return std::string(info.param.name); });

TEST(PngCodec, DataWithoutTheSignatureHasNoChunks)
{
    // Twelve bytes that do not begin with the PNG signature. Next must refuse them as well as
    // HasSignature, and a reader over no bytes has no signature either.
    const Bytes notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
    kv::PngChunkReader reader(notPng.data(), notPng.size());
    EXPECT_FALSE(reader.HasSignature());
    kv::PngChunk chunk;
    EXPECT_FALSE(reader.Next(chunk));
    kv::PngChunkReader nothing(nullptr, 0);
    EXPECT_FALSE(nothing.HasSignature());
}

} // namespace
