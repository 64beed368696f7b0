#pragma once
// A screenshot in at most 256 colours, for an 8-bit palette PNG: an octree
// of the captured colours, reduced from its deepest level up whenever it
// holds more than 256 leaves. Every pixel is then mapped to the leaf its
// colour fell into, so a picture of at most 256 colours keeps them exactly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::crashreport {

// 24-bit pixels as GDI reads them (blue, green, red), top row first. A row
// holds RowStride pixels, of which the first Width are the picture; rows are
// padded to 4 bytes.
struct TScreenPixels {
    int Width = 0;
    int Height = 0;
    int RowStride = 0;
    std::vector<std::uint8_t> Bits;

    std::size_t RowBytes() const { return (static_cast<std::size_t>(RowStride) * 24 + 31) / 32 * 4; }
    const std::uint8_t* Pixel(int x, int y) const { return Bits.data() + y * RowBytes() + x * 3; }
};

struct TPaletteColour {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    friend bool operator==(const TPaletteColour&, const TPaletteColour&) = default;
};

// The picture as palette indices, top row first, RowStride bytes a row (the
// columns past Width hold 0); 256 palette entries, those past ColoursUsed black.
struct TPalettePicture {
    int Width = 0;
    int Height = 0;
    int RowStride = 0;
    int ColoursUsed = 0;
    std::array<TPaletteColour, 256> Palette{};
    std::vector<std::uint8_t> Indices;

    std::uint8_t Index(int x, int y) const { return Indices[static_cast<std::size_t>(y) * RowStride + x]; }
};

class TColourOctree {
public:
    static constexpr int MaxColours = 256;

    void Insert(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    int LeafCount() const { return leafCount_; }
    // Numbers the leaves depth first, children in index order, and returns
    // their mean colours (the rest black). Insert nothing afterwards.
    std::array<TPaletteColour, MaxColours> MakePalette(int& coloursUsed);
    // The palette index of an inserted colour (after MakePalette).
    std::uint8_t IndexOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;

private:
    static constexpr std::int32_t None = -1;
    static constexpr int LeafDepth = 8;

    struct Node {
        bool IsLeaf = false;
        std::uint8_t PaletteIndex = 0;
        std::uint32_t PixelCount = 0;
        // A whole screen of one bright colour overflows 32 bits.
        std::uint64_t RedSum = 0;
        std::uint64_t GreenSum = 0;
        std::uint64_t BlueSum = 0;
        std::int32_t Next = None; // in its depth's reducible list
        std::array<std::int32_t, 8> Children{None, None, None, None, None, None, None, None};
    };

    static int ChildIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int depth);
    // The leaf a colour falls into, made on the way when missing.
    std::int32_t LeafFor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    std::int32_t NewNode(int depth);
    void FreeNode(std::int32_t node);
    void ReduceOnce();
    void Number(std::int32_t node, std::array<TPaletteColour, MaxColours>& palette, int& next);

    std::vector<Node> nodes_;
    std::vector<std::int32_t> freeNodes_;
    std::array<std::int32_t, LeafDepth> reducible_{None, None, None, None, None, None, None, None};
    std::int32_t root_ = None;
    int leafCount_ = 0;
    // Screens hold long runs of one colour: the last colour's leaf, until a
    // reduction may fold it.
    std::uint32_t lastColour_ = 0;
    std::int32_t lastLeaf_ = None;
};

// Reduces the first Width columns of every row; the padding columns count for nothing.
TPalettePicture ReduceColours(const TScreenPixels& pixels);

} // namespace kv::crashreport
