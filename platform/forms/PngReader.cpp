#include "platform/forms/PngReader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/PngCodec.h"

namespace kv::forms {
namespace {

// Larger pictures are left to GDI+, as before this reader: no window picture
// comes near, and a few bytes of compressed data must not claim a gigabyte.
constexpr std::uint64_t kMaxPixels = 4u * 1024 * 1024;
constexpr std::uint32_t kMaxSide = 16384;

// The bytes one pixel (at least one byte) spans, as the filters count them.
std::size_t FilterStep(const PngHeader& header) { return static_cast<std::size_t>(std::max(1, header.BitsPerPixel() / 8)); }

std::uint8_t Paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<std::uint8_t>(left);
    if (toUp <= toUpLeft) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upLeft);
}

// Undoes each row's filter in place; the filter byte leads every row. One
// loop per filter, the first pixel's bytes apart (they have nothing to the
// left): the window's pictures are decoded at every start.
bool Unfilter(std::vector<std::uint8_t>& raw, const PngHeader& header)
{
    const std::size_t rowBytes = header.RowBytes(), step = std::min(FilterStep(header), rowBytes),
                      stride = rowBytes + 1;
    const std::vector<std::uint8_t> zeros(rowBytes, 0); // the row above the first
    const std::uint8_t* up = zeros.data();
    for (std::uint32_t y = 0; y < header.height; ++y) {
        std::uint8_t* row = raw.data() + y * stride + 1;
        switch (row[-1]) {
        case 0: break;
        case 1:
            for (std::size_t i = step; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < step; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (up[i] >> 1));
            for (std::size_t i = step; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - step] + up[i]) >> 1));
            break;
        case 4:
            // With nothing to the left the predictor is the byte above.
            for (std::size_t i = 0; i < step; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
            for (std::size_t i = step; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - step], up[i], up[i - step]));
            break;
        default: return false;
        }
        up = row;
    }
    return true;
}

std::uint32_t Premultiplied(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha)
{
    const auto scale = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; };
    return (alpha << 24) | (scale(red) << 16) | (scale(green) << 8) | scale(blue);
}

// What the file says beside the pixels: palette and transparency.
struct Colours {
    std::array<std::uint32_t, 256> palette{}; // premultiplied; opaque black beyond the palette
    int paletteSize = 0;
    bool hasKey = false;
    std::array<std::uint16_t, 3> key{}; // the transparent grey (key[0]) or RGB, at the file's depth
};

// One sample of `row` (bit depths 1-8 packed, 16 big-endian).
std::uint32_t Sample(const std::uint8_t* row, std::size_t index, int bitDepth)
{
    switch (bitDepth) {
    case 16: return (std::uint32_t{row[index * 2]} << 8) | row[index * 2 + 1];
    case 8: return row[index];
    default: {
        const std::size_t bit = index * static_cast<std::size_t>(bitDepth);
        const int shift = 8 - bitDepth - static_cast<int>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bitDepth) - 1);
    }
    }
}

// A sample scaled to eight bits.
std::uint32_t To8(std::uint32_t sample, int bitDepth)
{
    switch (bitDepth) {
    case 16: return sample >> 8;
    case 8: return sample;
    default: return sample * 255 / ((1u << bitDepth) - 1);
    }
}

// Eight-bit RGBA and RGB, what nearly every picture is, without the general
// path's per-sample questions.
bool ConvertCommonRows(const std::vector<std::uint8_t>& raw, const PngHeader& header, const Colours& colours,
                       PngPicture& picture)
{
    const bool rgba = header.colourType == 6, rgb = header.colourType == 2 && !colours.hasKey;
    if (header.bitDepth != 8 || (!rgba && !rgb)) return false;
    const std::size_t stride = header.RowBytes() + 1, channels = rgba ? 4 : 3;
    std::uint32_t* out = picture.pixels.data();
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* pixel = raw.data() + y * stride + 1;
        for (std::uint32_t x = 0; x < header.width; ++x, pixel += channels) {
            const std::uint32_t alpha = rgba ? pixel[3] : 255;
            *out++ = alpha == 255 ? 0xFF000000u | (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2]
                                  : Premultiplied(pixel[0], pixel[1], pixel[2], alpha);
        }
    }
    return true;
}

void ConvertRows(const std::vector<std::uint8_t>& raw, const PngHeader& header, const Colours& colours, PngPicture& picture)
{
    if (ConvertCommonRows(raw, header, colours, picture)) return;
    const std::size_t stride = header.RowBytes() + 1;
    const int depth = header.bitDepth, channels = header.Channels();
    std::uint32_t* out = picture.pixels.data();
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* row = raw.data() + y * stride + 1;
        for (std::uint32_t x = 0; x < header.width; ++x) {
            const std::size_t first = static_cast<std::size_t>(x) * channels;
            const auto at = [&](int channel) { return Sample(row, first + channel, depth); };
            switch (header.colourType) {
            case 0: {
                const std::uint32_t grey = at(0), level = To8(grey, depth);
                *out++ = colours.hasKey && grey == colours.key[0] ? 0 : Premultiplied(level, level, level, 255);
                break;
            }
            case 2: {
                const std::uint32_t red = at(0), green = at(1), blue = at(2);
                const bool keyed = colours.hasKey && red == colours.key[0] && green == colours.key[1] && blue == colours.key[2];
                *out++ = keyed ? 0 : Premultiplied(To8(red, depth), To8(green, depth), To8(blue, depth), 255);
                break;
            }
            case 3: *out++ = colours.palette[at(0)]; break;
            case 4: {
                const std::uint32_t level = To8(at(0), depth);
                *out++ = Premultiplied(level, level, level, To8(at(1), depth));
                break;
            }
            default:
                *out++ = Premultiplied(To8(at(0), depth), To8(at(1), depth), To8(at(2), depth), To8(at(3), depth));
                break;
            }
        }
    }
}

} // namespace

PngReadResult ReadPng(const void* data, std::size_t size, PngPicture& picture)
{
    PngChunkReader chunks(data, size);
    if (!chunks.HasSignature()) return PngReadResult::NotHandled;
    PngHeader header;
    Colours colours;
    // The palette's entries count as opaque until a transparency chunk says otherwise.
    std::array<std::uint8_t, 256 * 3> paletteBytes{};
    std::array<std::uint8_t, 256> paletteAlpha;
    paletteAlpha.fill(255);
    std::vector<std::uint8_t> raw;
    std::optional<PngImageDataReader> inflater;
    bool seenHeader = false, seenData = false, dataEnded = false;
    for (;;) {
        PngChunk chunk;
        if (!chunks.Next(chunk)) return PngReadResult::Damaged; // cut short, a wrong CRC, or no IEND
        const std::uint32_t type = chunk.type, length = chunk.length;
        const std::uint8_t* body = chunk.data;

        if (!seenHeader) {
            if (type != PngChunkType("IHDR") || !ReadPngHeader(body, length, header)) return PngReadResult::Damaged;
            seenHeader = true;
            if (header.interlaced || header.width > kMaxSide || header.height > kMaxSide ||
                std::uint64_t{header.width} * header.height > kMaxPixels)
                return PngReadResult::NotHandled;
            raw.resize(header.height * (header.RowBytes() + 1));
            inflater.emplace(raw);
            continue;
        }
        if (type == PngChunkType("IDAT")) {
            if (dataEnded) return PngReadResult::Damaged; // image data must be one run of chunks
            seenData = true;
            if (!inflater->Feed(body, length)) return PngReadResult::Damaged;
            continue;
        }
        if (seenData) dataEnded = true;
        if (type == PngChunkType("IEND")) break;
        if (type == PngChunkType("PLTE")) {
            if (seenData || length % 3 != 0 || length == 0 || length > 256 * 3) return PngReadResult::Damaged;
            std::memcpy(paletteBytes.data(), body, length);
            colours.paletteSize = static_cast<int>(length / 3);
        } else if (type == PngChunkType("tRNS")) {
            if (header.colourType == 3) {
                if (length > 256) return PngReadResult::Damaged;
                std::memcpy(paletteAlpha.data(), body, length);
            } else if (header.colourType == 0 && length == 2) {
                colours.hasKey = true;
                colours.key[0] = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
            } else if (header.colourType == 2 && length == 6) {
                colours.hasKey = true;
                for (int i = 0; i < 3; ++i) colours.key[i] = static_cast<std::uint16_t>((body[2 * i] << 8) | body[2 * i + 1]);
            }
            // Anything else (transparency for a picture with alpha) is ignored, as decoders do.
        } else if (IsCriticalPngChunk(type)) {
            return PngReadResult::NotHandled; // a critical chunk this reader does not know
        }
    }
    if (!seenData || !inflater->Complete()) return PngReadResult::Damaged;
    if (header.colourType == 3 && colours.paletteSize == 0) return PngReadResult::Damaged;
    for (int i = 0; i < 256; ++i)
        colours.palette[i] = i < colours.paletteSize
                                 ? Premultiplied(paletteBytes[i * 3], paletteBytes[i * 3 + 1], paletteBytes[i * 3 + 2], paletteAlpha[i])
                                 : 0xFF000000;
    if (!Unfilter(raw, header)) return PngReadResult::Damaged;
    picture.width = static_cast<int>(header.width);
    picture.height = static_cast<int>(header.height);
    picture.pixels.resize(std::size_t{header.width} * header.height);
    ConvertRows(raw, header, colours, picture);
    return PngReadResult::Read;
}

} // namespace kv::forms
