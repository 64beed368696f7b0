// The screenshot's PNG writer, on pictures handed in as bitmaps: the chunks
// in order with a full palette, pictures of at most 256 colours kept pixel
// for pixel, the image data of a noisy megapixel split into full IDAT
// chunks, and the file written whole or not at all. Every picture is read
// back by the form layer's reader and by the host's pngcheck, pngfix and
// ImageMagick.
#include "crashreport/output/EScreenshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ScreenshotTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Stream.h"
#include "platform/TextCodec.h"
#include "platform/forms/PngReader.h"

using namespace kv::crashreport;
using namespace screenshottest;

namespace {

constexpr std::uint32_t kImageDataChunk = 262143;
const TPaletteColour kPadding{1, 2, 3};

// A DIB section as the capture makes its bitmap: RowStride pixels wide, the
// columns past the picture holding a colour of their own.
HBITMAP PictureBitmap(int width, int height, const ColourAt& colour)
{
    const int stride = ScreenshotRowStride(width);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = stride;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    auto* pixel = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x) {
            const TPaletteColour c = x < width ? colour(x, y) : kPadding;
            *pixel++ = (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        }
    return bitmap;
}

std::string PngOfCapture()
{
    kv::MemoryStream png;
    WriteScreenshotPng(png);
    return png.Data();
}

// The form layer's reader: the pixel at x, y as red, green, blue.
TPaletteColour ReadBack(const kv::forms::PngPicture& picture, int x, int y)
{
    const std::uint32_t argb = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
    return ColourOf(argb & 0xFFFFFF);
}

class ScreenshotWriter : public ::testing::Test {
protected:
    void SetUp() override { folder_ = kvtest::ScratchFolder(L"screenshot"); }
    void TearDown() override { ReleaseScreenshot(); }

    std::string Path(const std::string& name) const { return kv::WideToAnsi(folder_) + name; }

    void Adopt(int width, int height, const ColourAt& colour)
    {
        HBITMAP bitmap = PictureBitmap(width, height, colour);
        ASSERT_NE(bitmap, nullptr);
        AdoptScreenshotBitmap(bitmap, width, height);
        ASSERT_TRUE(HasScreenshot());
    }

    std::wstring folder_;
};

TEST_F(ScreenshotWriter, WritesHeaderFullPaletteImageDataAndEnd)
{
    Adopt(6, 3, [](int x, int) { return ColourOf(x < 2 ? 0xFF0000 : x < 4 ? 0x00FF00 : 0x102030); });
    const auto chunks = Chunks(PngOfCapture());
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].type, kv::PngChunkType("IHDR"));
    EXPECT_EQ(chunks[0].body, (Bytes{0, 0, 0, 6, 0, 0, 0, 3, 8, 3, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, kv::PngChunkType("PLTE"));
    ASSERT_EQ(chunks[1].body.size(), 768u);
    // Three leaves in the octree's order (child index by the colours' top bits).
    EXPECT_EQ(Bytes(chunks[1].body.begin(), chunks[1].body.begin() + 9),
              (Bytes{0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(Bytes(chunks[1].body.begin() + 9, chunks[1].body.end()), Bytes(768 - 9, 0));
    EXPECT_EQ(chunks[2].type, kv::PngChunkType("IDAT"));
    EXPECT_EQ(chunks[3].type, kv::PngChunkType("IEND"));
    EXPECT_TRUE(chunks[3].body.empty());
}

struct ExactPicture {
    const char* name;
    int width;
    int height;
    ColourAt colour;
};

class PicturesOfAtMost256Colours : public ScreenshotWriter, public ::testing::WithParamInterface<ExactPicture> {};

TEST_P(PicturesOfAtMost256Colours, ReadBackPixelForPixel)
{
    const ExactPicture& p = GetParam();
    Adopt(p.width, p.height, p.colour);
    const std::string fileName = std::string(p.name) + ".png";
    SaveScreenshotPng(Path(fileName));
    const std::string png = kvtest::ReadBytes(folder_ + kv::AnsiToWide(fileName));
    ASSERT_FALSE(png.empty());

    kv::forms::PngPicture picture;
    ASSERT_EQ(kv::forms::ReadPng(png.data(), png.size(), picture), kv::forms::PngReadResult::Read);
    ASSERT_EQ(picture.width, p.width);
    ASSERT_EQ(picture.height, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) ASSERT_EQ(ReadBack(picture, x, y), p.colour(x, y)) << "pixel " << x << "," << y;

    ASSERT_EQ(CheckWithHostTools(folder_, fileName, p.width, p.height), "");
    EXPECT_EQ(CompareDecoded(folder_, fileName, p.width, p.height, p.colour), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PicturesOfAtMost256Colours,
    ::testing::Values(
        // One byte a row after the filter byte, from DIB rows of 4 pixels.
        ExactPicture{"OnePixelWide", 1, 9, [](int, int y) { return ColourOf(0x010101u * (y * 28)); }},
        ExactPicture{"OnePixel", 1, 1, [](int, int) { return ColourOf(0xFFFFFF); }},
        // Every one of 256 colours, in a picture whose padding column would
        // be a 257th.
        ExactPicture{"All256Colours", 17, 16,
                     [](int x, int y) {
                         const std::uint32_t i = static_cast<std::uint32_t>(y * 16 + (x % 16));
                         return ColourOf((i * 0x9E3779B1u) >> 8);
                     }},
        ExactPicture{"StripesOfAWindow", 203, 61,
                     [](int x, int y) { return ColourOf(y < 20 ? 0x000080 : x % 50 < 2 ? 0xFF0000 : 0xD4D0C8); }}),
    [](const ::testing::TestParamInfo<ExactPicture>& info) { return std::string(info.param.name); });

// Noise gives image data that deflate cannot shrink: over a megabyte, split
// into chunks of 262143 bytes and a last one with the rest. Decoded, the
// picture is the capture after the reduction to 256 colours.
TEST_F(ScreenshotWriter, NoiseOverAMegapixelFillsSeveralImageDataChunks)
{
    constexpr int kSide = 1024;
    std::vector<std::uint32_t> noise(kSide * kSide);
    std::uint32_t seed = 2024;
    for (std::uint32_t& pixel : noise) {
        seed = seed * 1664525 + 1013904223;
        pixel = seed >> 8;
    }
    Adopt(kSide, kSide, [&noise](int x, int y) { return ColourOf(noise[y * kSide + x]); });
    SaveScreenshotPng(Path("Noise.png"));
    const std::string png = kvtest::ReadBytes(folder_ + L"Noise.png");

    std::vector<std::uint32_t> idat;
    for (const ChunkInfo& chunk : Chunks(png))
        if (chunk.type == kv::PngChunkType("IDAT")) idat.push_back(static_cast<std::uint32_t>(chunk.body.size()));
    ASSERT_GE(idat.size(), 4u);
    for (std::size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], kImageDataChunk) << "IDAT " << i;
    EXPECT_GT(idat.back(), 0u);
    EXPECT_LE(idat.back(), kImageDataChunk);
    RecordProperty("png_bytes", std::to_string(png.size()));
    RecordProperty("idat_chunks", std::to_string(idat.size()));
    std::printf("1024x1024 noise: %u bytes, %u IDAT chunks, the last %u bytes\n", static_cast<unsigned>(png.size()),
                static_cast<unsigned>(idat.size()), idat.back());

    const TPalettePicture reduced = ReduceColours(ReadScreenshotPixels());
    const ColourAt afterReduction = [&reduced](int x, int y) { return reduced.Palette[reduced.Index(x, y)]; };
    ASSERT_EQ(CheckWithHostTools(folder_, "Noise.png", kSide, kSide), "");
    EXPECT_EQ(CompareDecoded(folder_, "Noise.png", kSide, kSide, afterReduction), "");
}

TEST_F(ScreenshotWriter, TheFileTakesItsNameOnlyWhenWhole)
{
    Adopt(8, 8, [](int x, int y) { return ColourOf((x + y) % 2 ? 0xFFFFFF : 0); });
    kv::MemoryStream expected;
    WriteScreenshotPng(expected);
    kvtest::WriteBytes(folder_ + L"Screenshot.png", "an earlier report's picture");
    SaveScreenshotPng(Path("Screenshot.png"));
    EXPECT_EQ(kvtest::ReadBytes(folder_ + L"Screenshot.png"), expected.Data());
    WIN32_FIND_DATAW found{};
    kv::FindHandle search(::FindFirstFileW((folder_ + L"*.tmp").c_str(), &found));
    EXPECT_FALSE(search.IsValid()) << "a temporary file is left";
}

TEST_F(ScreenshotWriter, WithoutACaptureAnEarlierPictureIsRemoved)
{
    kvtest::WriteBytes(folder_ + L"Screenshot.png", "an earlier report's picture");
    ReleaseScreenshot();
    SaveScreenshotPng(Path("Screenshot.png"));
    EXPECT_FALSE(kvtest::PathExists(folder_ + L"Screenshot.png"));
}

TEST_F(ScreenshotWriter, AFailedSaveLeavesNeitherPictureNorTemporaryFile)
{
    Adopt(4, 4, [](int, int) { return ColourOf(0x808080); });
    // The name is taken by a folder: the picture is written, but cannot take it.
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"Taken.png").c_str(), nullptr));
    SaveScreenshotPng(Path("Taken.png"));
    EXPECT_EQ(::GetFileAttributesW((folder_ + L"Taken.png").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // A folder that does not exist: nothing can be written at all.
    SaveScreenshotPng(Path("Missing\\Screenshot.png"));
    EXPECT_FALSE(kvtest::PathExists(folder_ + L"Missing"));
    WIN32_FIND_DATAW found{};
    kv::FindHandle search(::FindFirstFileW((folder_ + L"*.tmp").c_str(), &found));
    EXPECT_FALSE(search.IsValid()) << "a temporary file is left";
}

TEST_F(ScreenshotWriter, AnEmptyNameWritesNothing)
{
    Adopt(2, 2, [](int, int) { return ColourOf(0); });
    SaveScreenshotPng("");
    WIN32_FIND_DATAW found{};
    kv::FindHandle search(::FindFirstFileW((folder_ + L"*").c_str(), &found));
    int entries = 0;
    if (search.IsValid())
        do {
            if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") ++entries;
        } while (::FindNextFileW(search.Get(), &found));
    EXPECT_EQ(entries, 0);
}

TEST_F(ScreenshotWriter, ReleaseAndANewCaptureDeleteTheBitmap)
{
    HBITMAP first = PictureBitmap(3, 3, [](int, int) { return ColourOf(0x123456); });
    AdoptScreenshotBitmap(first, 3, 3);
    HBITMAP second = PictureBitmap(3, 3, [](int, int) { return ColourOf(0x654321); });
    AdoptScreenshotBitmap(second, 3, 3);
    EXPECT_EQ(::GetObjectType(first), 0u) << "the first capture's bitmap is still there";
    ReleaseScreenshot();
    EXPECT_EQ(::GetObjectType(second), 0u) << "the released capture's bitmap is still there";
    EXPECT_FALSE(HasScreenshot());
    EXPECT_TRUE(ReadScreenshotPixels().Bits.empty());
    EXPECT_TRUE(PngOfCapture().empty());
}

} // namespace
