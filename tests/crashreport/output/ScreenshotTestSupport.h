#pragma once
// What the screenshot tests share: pictures made as DIB sections, the
// chunks of a PNG, and the host's own PNG tools run on a written file.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/HostScript.h"
#include "common/TestSupport.h"
#include "crashreport/output/EColourReduction.h"
#include "platform/PngCodec.h"
#include "platform/TextCodec.h"

namespace screenshottest {

using Bytes = std::vector<std::uint8_t>;
using ColourAt = std::function<kv::crashreport::TPaletteColour(int x, int y)>;

inline kv::crashreport::TPaletteColour ColourOf(std::uint32_t rgb)
{
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
}

struct ChunkInfo {
    std::uint32_t type;
    Bytes body;
};

inline std::vector<ChunkInfo> Chunks(const std::string& png)
{
    kv::PngChunkReader reader(png.data(), png.size());
    std::vector<ChunkInfo> chunks;
    kv::PngChunk chunk;
    while (reader.Next(chunk)) chunks.push_back({chunk.type, Bytes(chunk.data, chunk.data + chunk.length)});
    return chunks;
}

// The host's tools on `fileName` (in `folder`): pngcheck -v and pngfix find
// nothing wrong, identify sees an 8-bit palette picture of the given size,
// and ImageMagick decodes it to `fileName`.rgb (red, green, blue a pixel).
// Returns "" or what failed, with the tools' output.
inline std::string CheckWithHostTools(const std::wstring& folder, const std::string& fileName, int width, int height)
{
    const std::string script = "f='" + fileName + "'\n"
                               "pngcheck -v \"$f\"\n"
                               "pngfix \"$f\"\n"
                               "identify -format '%m %w %h %z %r\\n' \"$f\" > \"$f.identify\"\n"
                               "convert \"$f\" -depth 8 \"rgb:$f.rgb\"\n";
    const std::wstring name = kv::AnsiToWide(fileName) + L".check";
    const int code = kvtest::RunHostScript(folder, name, script, 120000);
    const std::string output = kvtest::ReadBytes(folder + name + L".sh.out");
    if (code != 0) return "host tools failed (" + std::to_string(code) + "):\n" + output;
    std::string identified = kvtest::ReadBytes(folder + kv::AnsiToWide(fileName) + L".identify");
    while (!identified.empty() && (identified.back() == '\n' || identified.back() == '\r')) identified.pop_back();
    const std::string wanted = "PNG " + std::to_string(width) + " " + std::to_string(height) + " 8 PseudoClass";
    if (identified.rfind(wanted, 0) != 0) return "identify says \"" + identified + "\", not \"" + wanted + "...\"";
    if (output.find("No errors detected") == std::string::npos) return "pngcheck found no clean file:\n" + output;
    return "";
}

// The pixels ImageMagick decoded (CheckWithHostTools first), or "" when
// they equal `expected`; else the first difference.
inline std::string CompareDecoded(const std::wstring& folder, const std::string& fileName, int width, int height,
                                  const ColourAt& expected)
{
    const std::string rgb = kvtest::ReadBytes(folder + kv::AnsiToWide(fileName) + L".rgb");
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return "decoded " + std::to_string(rgb.size()) + " bytes for " + std::to_string(width) + "x" + std::to_string(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
            const kv::crashreport::TPaletteColour shown{p[0], p[1], p[2]};
            const kv::crashreport::TPaletteColour wanted = expected(x, y);
            if (!(shown == wanted))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": decoded " + std::to_string(shown.Red) +
                       "," + std::to_string(shown.Green) + "," + std::to_string(shown.Blue) + ", captured " +
                       std::to_string(wanted.Red) + "," + std::to_string(wanted.Green) + "," +
                       std::to_string(wanted.Blue);
        }
    return "";
}

} // namespace screenshottest
