// The octree that reduces a screenshot to 256 colours: a picture of at most
// 256 colours keeps every one exactly, the padding columns of a row count
// for nothing, the 257th colour folds the deepest, newest node, and the
// sums hold a whole screen of white.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "crashreport/output/EColourReduction.h"

using kv::crashreport::ReduceColours;
using kv::crashreport::TColourOctree;
using kv::crashreport::TPaletteColour;
using kv::crashreport::TPalettePicture;
using kv::crashreport::TScreenPixels;

namespace {

using ColourAt = std::function<TPaletteColour(int x, int y)>;

// Rows of RowStride pixels; the padding columns hold a colour of their own.
TScreenPixels Pixels(int width, int height, const ColourAt& colour, TPaletteColour padding = {1, 2, 3})
{
    TScreenPixels pixels;
    pixels.Width = width;
    pixels.Height = height;
    pixels.RowStride = (width + 3) / 4 * 4;
    pixels.Bits.assign(pixels.RowBytes() * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < pixels.RowStride; ++x) {
            const TPaletteColour c = x < width ? colour(x, y) : padding;
            std::uint8_t* at = pixels.Bits.data() + y * pixels.RowBytes() + x * 3;
            at[0] = c.Blue;
            at[1] = c.Green;
            at[2] = c.Red;
        }
    return pixels;
}

TPaletteColour ShownAt(const TPalettePicture& picture, int x, int y) { return picture.Palette[picture.Index(x, y)]; }

std::string Text(const TPaletteColour& c)
{
    return std::to_string(c.Red) + "," + std::to_string(c.Green) + "," + std::to_string(c.Blue);
}

struct ExactCase {
    const char* name;
    int width;
    int height;
    ColourAt colour;
    int colours;
};

class PicturesOfFewColours : public ::testing::TestWithParam<ExactCase> {};

TEST_P(PicturesOfFewColours, KeepEveryPixelExactly)
{
    const ExactCase& c = GetParam();
    const TPalettePicture picture = ReduceColours(Pixels(c.width, c.height, c.colour));
    EXPECT_EQ(picture.ColoursUsed, c.colours);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(ShownAt(picture, x, y), c.colour(x, y)) << "pixel " << x << "," << y << " shows " << Text(ShownAt(picture, x, y));
    for (int i = c.colours; i < 256; ++i) EXPECT_EQ(picture.Palette[i], TPaletteColour{}) << "entry " << i;
    for (int y = 0; y < c.height; ++y)
        for (int x = c.width; x < picture.RowStride; ++x) EXPECT_EQ(picture.Index(x, y), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PicturesOfFewColours,
    ::testing::Values(
        ExactCase{"OneColour", 5, 3, [](int, int) { return TPaletteColour{200, 100, 50}; }, 1},
        ExactCase{"OnePixelWide", 1, 7,
                  [](int, int y) { return TPaletteColour{static_cast<std::uint8_t>(y * 30), 0, 255}; }, 7},
        // 256 colours that differ only in their lowest bits: the deepest
        // level of the tree, which the first reduction would fold.
        ExactCase{"All256LowBitColours", 16, 16,
                  [](int x, int y) {
                      const int i = y * 16 + x;
                      return TPaletteColour{static_cast<std::uint8_t>(i & 7), static_cast<std::uint8_t>((i >> 3) & 7),
                                            static_cast<std::uint8_t>(0x80 | (i >> 6))};
                  },
                  256},
        // Exactly 256 colours in a picture whose rows have padding, which
        // would be a 257th colour if it were counted.
        ExactCase{"All256GreysWithPadding", 255, 2,
                  [](int x, int y) {
                      const auto level = static_cast<std::uint8_t>(y == 0 ? x : 255);
                      return TPaletteColour{level, level, level};
                  },
                  256}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// 256 greys pair up under 128 nodes of the deepest level (2k and 2k+1
// differ in the last bit only). A 257th colour, 1,0,0, joins the node of
// greys 0 and 1: the reduction folds the newest node of the deepest level,
// that of greys 254 and 255, into their mean.
TEST(ColourOctree, The257thColourFoldsTheNewestDeepestNode)
{
    const TPalettePicture picture = ReduceColours(Pixels(257, 1, [](int x, int) {
        if (x == 256) return TPaletteColour{1, 0, 0};
        const auto level = static_cast<std::uint8_t>(x);
        return TPaletteColour{level, level, level};
    }));
    EXPECT_EQ(picture.ColoursUsed, 256);
    for (int x = 0; x < 254; ++x) EXPECT_EQ(ShownAt(picture, x, 0), (TPaletteColour{std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)}));
    EXPECT_EQ(ShownAt(picture, 254, 0), (TPaletteColour{254, 254, 254})); // (254 + 255) / 2
    EXPECT_EQ(ShownAt(picture, 255, 0), (TPaletteColour{254, 254, 254}));
    EXPECT_EQ(ShownAt(picture, 256, 0), (TPaletteColour{1, 0, 0}));
}

TEST(ColourOctree, ManyColoursGiveAtMost256)
{
    std::uint32_t seed = 7;
    const TPalettePicture picture = ReduceColours(Pixels(300, 200, [&seed](int, int) {
        seed = seed * 1103515245 + 12345;
        return TPaletteColour{static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 16),
                              static_cast<std::uint8_t>(seed >> 24)};
    }));
    EXPECT_LE(picture.ColoursUsed, 256);
    EXPECT_GT(picture.ColoursUsed, 100);
    std::set<std::tuple<int, int, int>> shown;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            ASSERT_LT(picture.Index(x, y), picture.ColoursUsed);
            const TPaletteColour c = ShownAt(picture, x, y);
            shown.insert({c.Red, c.Green, c.Blue});
        }
    EXPECT_LE(shown.size(), 256u);
}

// 16,843,010 pixels of 255 sum to more than 32 bits hold: a screen of
// 4112 x 4096 white pixels must still read as white.
TEST(ColourOctree, SumsOfAWholeScreenOfWhiteDoNotOverflow)
{
    TColourOctree octree;
    constexpr std::uint32_t kPixels = 0xFFFFFFFFu / 255 + 2;
    for (std::uint32_t i = 0; i < kPixels; ++i) octree.Insert(255, 255, 255);
    octree.Insert(0, 0, 0);
    int used = 0;
    const auto palette = octree.MakePalette(used);
    ASSERT_EQ(used, 2);
    EXPECT_EQ(palette[0], (TPaletteColour{0, 0, 0}));
    EXPECT_EQ(palette[1], (TPaletteColour{255, 255, 255}));
    EXPECT_EQ(octree.IndexOf(255, 255, 255), 1);
}

} // namespace
