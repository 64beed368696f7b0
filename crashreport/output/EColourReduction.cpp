/*
 * Reduces a picture to at most 256 colours with an octree. Insert walks each colour down eight
 * levels, one bit of each channel per level, and adds its sums to a leaf. Whenever there are more
 * than 256 leaves, the children of the deepest reducible node are folded into it. Nodes live in
 * one vector addressed by index, and freed indices are reused. Every inner node joins its depth's
 * reducible list when it is made. After all inserts, MakePalette numbers the leaves and averages
 * them, and IndexOf follows the same bits to a leaf's number.
 */
#include "crashreport/output/EColourReduction.h"

namespace kv::crashreport {

// Takes bit 7-depth of each channel, e.g. at depth 0 red 0x80, green 0x00 and blue 0xFF give 4|0|1
// = 5.
int TColourOctree::ChildIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int depth)
{
    const int mask = 0x80 >> depth;
    return ((red & mask) ? 4 : 0) | ((green & mask) ? 2 : 0) | ((blue & mask) ? 1 : 0);
}

// A reused index is reset to a fresh Node. An inner node is pushed onto the front of its depth's
// list, so the most recently made node of a level is folded first; a node at depth 8 is counted as
// a leaf.
std::int32_t TColourOctree::NewNode(int depth)
{
    std::int32_t index;
    if (!freeNodes_.empty()) {
        index = freeNodes_.back();
        freeNodes_.pop_back();
        nodes_[index] = Node{};
    } else {
        index = static_cast<std::int32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    if (depth == LeafDepth) {
        nodes_[index].IsLeaf = true;
        ++leafCount_;
    } else {
        nodes_[index].Next = reducible_[depth];
        reducible_[depth] = index;
    }
    return index;
}

void TColourOctree::FreeNode(std::int32_t node) { freeNodes_.push_back(node); }

// The cache answers repeated colours without a walk. The walk stops at the first leaf, which after
// a fold may sit above depth 8, so later colours of that branch merge into it.
std::int32_t TColourOctree::LeafFor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const std::uint32_t colour = (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
    if (colour == lastColour_ && lastLeaf_ != None) return lastLeaf_;
    if (root_ == None) root_ = NewNode(0);
    std::int32_t node = root_;
    for (int depth = 0; !nodes_[node].IsLeaf; ++depth) {
        const int child = ChildIndex(red, green, blue, depth);
        std::int32_t next = nodes_[node].Children[child];
        if (next == None) {
            next = NewNode(depth + 1);
            nodes_[node].Children[child] = next;
        }
        node = next;
    }
    lastColour_ = colour;
    lastLeaf_ = node;
    return node;
}

// After each pixel, folds repeat until at most 256 leaves remain; a fold may free the very leaf
// just filled, its sums moving into the parent.
void TColourOctree::Insert(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Node& leaf = nodes_[LeafFor(red, green, blue)];
    ++leaf.PixelCount;
    leaf.RedSum += red;
    leaf.GreenSum += green;
    leaf.BlueSum += blue;
    while (leafCount_ > MaxColours) ReduceOnce();
}

// Folds the children of the first node of the deepest reducible level into it.
// Every node one level below that is a leaf: its own level's list is empty.
void TColourOctree::ReduceOnce()
{
    // The search runs up from depth 7, so the finest detail is merged first; the root at depth 0
    // is taken only when all deeper lists are empty. Folding k children turns k leaves into one,
    // e.g. three children lower the count by two.
    int depth = LeafDepth - 1;
    while (depth > 0 && reducible_[depth] == None) --depth;
    const std::int32_t node = reducible_[depth];
    if (node == None) return;
    lastLeaf_ = None; // it may be folded now
    reducible_[depth] = nodes_[node].Next;
    int children = 0;
    for (std::int32_t& child : nodes_[node].Children) {
        if (child == None) continue;
        const Node& folded = nodes_[child];
        nodes_[node].PixelCount += folded.PixelCount;
        nodes_[node].RedSum += folded.RedSum;
        nodes_[node].GreenSum += folded.GreenSum;
        nodes_[node].BlueSum += folded.BlueSum;
        FreeNode(child);
        child = None;
        ++children;
    }
    nodes_[node].IsLeaf = true;
    leafCount_ += 1 - children;
}

// Averages by integer division, e.g. red 301 over 2 pixels gives 150. A leaf with no pixels keeps
// its black entry but still takes a number.
void TColourOctree::Number(std::int32_t node, std::array<TPaletteColour, MaxColours>& palette, int& next)
{
    Node& current = nodes_[node];
    if (current.IsLeaf) {
        if (next >= MaxColours) return; // cannot happen: the tree holds at most 256 leaves
        current.PaletteIndex = static_cast<std::uint8_t>(next);
        if (current.PixelCount > 0)
            palette[next] = {static_cast<std::uint8_t>(current.RedSum / current.PixelCount),
                             static_cast<std::uint8_t>(current.GreenSum / current.PixelCount),
                             static_cast<std::uint8_t>(current.BlueSum / current.PixelCount)};
        ++next;
        return;
    }
    for (const std::int32_t child : current.Children)
        if (child != None) Number(child, palette, next);
}

// coloursUsed ends equal to the number of leaves numbered; entries past it stay black from the
// value-initialised array.
std::array<TPaletteColour, TColourOctree::MaxColours> TColourOctree::MakePalette(int& coloursUsed)
{
    std::array<TPaletteColour, MaxColours> palette{};
    coloursUsed = 0;
    if (root_ != None) Number(root_, palette, coloursUsed);
    return palette;
}

// Follows the same bits as LeafFor and returns the number of the first leaf met, so every inserted
// colour maps to the leaf it fell into.
std::uint8_t TColourOctree::IndexOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const
{
    std::int32_t node = root_;
    for (int depth = 0; node != None; ++depth) {
        if (nodes_[node].IsLeaf) return nodes_[node].PaletteIndex;
        node = nodes_[node].Children[ChildIndex(red, green, blue, depth)];
    }
    return 0; // a colour never inserted
}

// Indices are zero-filled first, so padding columns hold 0. Two passes are needed because palette
// numbers exist only once all colours are in and all folds are done. The bytes are blue, green and
// red, so they are passed in reverse.
TPalettePicture ReduceColours(const TScreenPixels& pixels)
{
    TPalettePicture picture;
    picture.Width = pixels.Width;
    picture.Height = pixels.Height;
    picture.RowStride = pixels.RowStride;
    picture.Indices.assign(static_cast<std::size_t>(pixels.RowStride) * pixels.Height, 0);
    TColourOctree octree;
    for (int y = 0; y < pixels.Height; ++y) {
        const std::uint8_t* pixel = pixels.Pixel(0, y);
        for (int x = 0; x < pixels.Width; ++x, pixel += 3) octree.Insert(pixel[2], pixel[1], pixel[0]);
    }
    picture.Palette = octree.MakePalette(picture.ColoursUsed);
    for (int y = 0; y < pixels.Height; ++y) {
        const std::uint8_t* pixel = pixels.Pixel(0, y);
        std::uint8_t* index = picture.Indices.data() + static_cast<std::size_t>(y) * pixels.RowStride;
        for (int x = 0; x < pixels.Width; ++x, pixel += 3) index[x] = octree.IndexOf(pixel[2], pixel[1], pixel[0]);
    }
    return picture;
}

} // namespace kv::crashreport
