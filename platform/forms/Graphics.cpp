/*
 * Holds pictures as 32-bit top-down DIB sections whose pixels the code reads and writes directly
 * through bits_, and draws them with per-pixel alpha: whole, stretched, nine-sliced or tiled.
 * Pictures are loaded from bytes, resources or files. The own PNG reader is tried first and GDI+
 * handles the other formats, starting once on first use. Drawing selects the DIB into a MemoryDC
 * that puts back the replaced object when it goes. Fonts are made from a FontSpec, text widths are
 * measured through a per-character cache, and image lists are cut from horizontal strips.
 */
#include "platform/forms/Graphics.h"

#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/forms/PngReader.h"

namespace kv::forms {
namespace {

// GDI+ must not be started from DllMain or a static constructor; the first
// picture starts it and it stays up until the process ends.
void EnsureGdiplus()
{
    static std::once_flag started;
    // If the startup throws, the once_flag stays unset, so the next picture tries to start GDI+
    // again.
    std::call_once(started, [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
            throw Exception(L"GDI+ could not be started");
    });
}

} // namespace

// The object the bitmap displaces is kept so that the destructor can select it back before dc_
// goes.
MemoryDC::MemoryDC(HDC reference, HBITMAP bitmap)
    : dc_(::CreateCompatibleDC(reference)), previous_(::SelectObject(dc_.Get(), bitmap))
{
}

MemoryDC::~MemoryDC()
{
    ::SelectObject(dc_.Get(), previous_);
}

Bitmap::Bitmap(int width, int height) { Allocate(width, height); }

Bitmap::Bitmap(const Bitmap& other)
{
    // An empty source copies nothing; otherwise a new DIB of the same size gets a byte copy of the
    // pixels.
    if (other.Empty()) return;
    Allocate(other.width_, other.height_);
    std::memcpy(bits_, other.bits_, sizeof(std::uint32_t) * width_ * height_);
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this bitmap as it was.
        Bitmap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Bitmap::Allocate(int width, int height)
{
    // The old bitmap is released first, so a non-positive size or a failure leaves an empty 0×0
    // bitmap with null bits.
    bitmap_.Reset();
    bits_ = nullptr;
    width_ = height_ = 0;
    if (width <= 0 || height <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // Row 0 is the top row, so pixel (x, y) is bits_[y * width + x]. For example, 3×2 gives 6
    // pixels of 4 bytes each.
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) throw Exception(L"Cannot create a bitmap");
    bitmap_.Reset(bitmap);
    bits_ = static_cast<std::uint32_t*>(bits);
    width_ = width;
    height_ = height;
    // A new bitmap starts as all zero: every pixel transparent black.
    std::memset(bits_, 0, sizeof(std::uint32_t) * width_ * height_);
}

Bitmap Bitmap::FromImageBytes(const void* data, std::size_t size)
{
    PngPicture png;
    switch (ReadPng(data, size, png)) {
    case PngReadResult::Read: {
        Bitmap result(png.width, png.height);
        std::memcpy(result.bits_, png.pixels.data(), png.pixels.size() * sizeof(std::uint32_t));
        return result;
    }
    // Damaged PNG data throws here instead of being passed on to GDI+.
    case PngReadResult::Damaged: throw Exception(L"The picture data is damaged");
    case PngReadResult::NotHandled: break; // other kinds of picture go to GDI+
    }
    return FromImageBytesThroughGdiplus(data, size);
}

Bitmap Bitmap::FromImageBytesThroughGdiplus(const void* data, std::size_t size)
{
    EnsureGdiplus();
    // The stream wraps the caller's bytes.
    const ComRef<IStream> memory(::SHCreateMemStream(static_cast<const BYTE*>(data), static_cast<UINT>(size)));
    if (!memory) throw Exception(L"Cannot read the picture data");
    Gdiplus::GpBitmap* image = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromStream(memory.Get(), &image) != Gdiplus::Ok || !image)
        throw Exception(L"The picture data is not a picture");
    struct ImageOwner {
        Gdiplus::GpBitmap* image;
        ~ImageOwner() { Gdiplus::DllExports::GdipDisposeImage(image); }
    } owner{image};
    UINT width = 0, height = 0;
    Gdiplus::DllExports::GdipGetImageWidth(image, &width);
    Gdiplus::DllExports::GdipGetImageHeight(image, &height);
    // Each side is limited to 16384 before any pixels are allocated.
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        throw Exception(L"The picture has an unusable size");
    Bitmap result(static_cast<int>(width), static_cast<int>(height));
    Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData locked{};
    locked.Width = width;
    locked.Height = height;
    // 32-bit rows need no padding, so width * 4 is the DIB's own row length.
    locked.Stride = static_cast<INT>(width * 4);
    locked.PixelFormat = PixelFormat32bppPARGB;
    // With ImageLockModeUserInputBuf, GDI+ writes the decoded rows into this buffer.
    locked.Scan0 = result.bits_;
    // Decoding straight into our own pixels: premultiplied, top-down, our stride.
    if (Gdiplus::DllExports::GdipBitmapLockBits(image, &rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                                PixelFormat32bppPARGB, &locked) != Gdiplus::Ok)
        throw Exception(L"The picture cannot be decoded");
    Gdiplus::DllExports::GdipBitmapUnlockBits(image, &locked);
    return result;
}

Bitmap Bitmap::FromPngResource(const wchar_t* name, HMODULE module)
{
    // A null module means the executable's own resources; pictures are looked up as RT_RCDATA.
    if (!module) module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, name, RT_RCDATA);
    // A numeric resource id is named only as "#".
    if (!found) throw Exception(L"Missing picture resource " + std::wstring(IS_INTRESOURCE(name) ? L"#" : name));
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) throw Exception(L"Cannot load a picture resource");
    return FromImageBytes(data, ::SizeofResource(module, found));
}

Bitmap Bitmap::FromFile(const std::wstring& path)
{
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) throw Exception(L"Cannot open the picture " + path);
    LARGE_INTEGER size{};
    // Files over 64 MiB are rejected before anything is read.
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > 64 * 1024 * 1024)
        throw Exception(L"The picture is too large: " + path);
    std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips ReadFile and reaches FromImageBytes with size 0.
    if (!bytes.empty() && (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        throw Exception(L"Cannot read the picture " + path);
    return FromImageBytes(bytes.data(), bytes.size());
}

Bitmap Bitmap::Crop(int x, int y, int width, int height) const
{
    // The rectangle is clamped into the bitmap and the parts outside are dropped. For example, on
    // 10×10, Crop(8, -2, 5, 5) gives left 8, top 0, right 10, bottom 3, so the result is 2×3. A
    // rectangle wholly outside gives an empty bitmap.
    const int left = std::clamp(x, 0, width_), top = std::clamp(y, 0, height_);
    const int right = std::clamp(x + width, left, width_), bottom = std::clamp(y + height, top, height_);
    Bitmap result(right - left, bottom - top);
    for (int row = top; row < bottom; ++row)
        std::memcpy(result.bits_ + (row - top) * result.width_, bits_ + row * width_ + left,
                    sizeof(std::uint32_t) * (right - left));
    return result;
}

std::uint32_t Bitmap::Pixel(int x, int y) const noexcept
{
    // Outside the bitmap the pixel reads as 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return bits_[y * width_ + x];
}

bool Bitmap::SamePixels(const Bitmap& other) const noexcept
{
    if (width_ != other.width_ || height_ != other.height_) return false;
    // Two empty bitmaps of the same size count as equal.
    return Empty() || std::memcmp(bits_, other.bits_, sizeof(std::uint32_t) * width_ * height_) == 0;
}

bool Bitmap::Opaque() const noexcept
{
    const std::uint32_t* begin = bits_;
    const std::uint32_t* end = begin + static_cast<std::size_t>(width_) * height_;
    // Alpha is the top byte. An empty bitmap has an empty range and counts as opaque.
    return std::all_of(begin, end, [](std::uint32_t pixel) { return (pixel >> 24) == 0xFF; });
}

// SRCCOPY copies the pixels, alpha included, without blending them onto the target, unlike Draw.
void Bitmap::Copy(HDC dc, int x, int y) const
{
    if (Empty()) return;
    MemoryDC source(dc, Handle());
    ::BitBlt(dc, x, y, width_, height_, source.Get(), 0, 0, SRCCOPY);
}

void Bitmap::Draw(HDC dc, int x, int y) const
{
    DrawStretched(dc, RECT{x, y, x + width_, y + height_});
}

void Bitmap::DrawStretched(HDC dc, const RECT& target) const
{
    if (Empty()) return;
    MemoryDC source(dc, Handle());
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::GdiAlphaBlend(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, source.Get(),
                    0, 0, width_, height_, blend);
}

// Nine-slice drawing: corners keep their size, edges stretch along one axis and the centre along
// both. For example, with a 30×30 picture, borders of 10 and a 100×50 target at 0,0, the source
// columns are 0,10,20,30 and the target columns 0,10,90,100. The 10×10 centre becomes 80×30.
void Bitmap::DrawSliced(HDC dc, const RECT& target, const RECT& border) const
{
    if (Empty()) return;
    const int targetWidth = target.right - target.left, targetHeight = target.bottom - target.top;
    // Column and row edges in the picture and in the target.
    const int sourceX[4] = {0, border.left, width_ - border.right, width_};
    const int sourceY[4] = {0, border.top, height_ - border.bottom, height_};
    const int targetX[4] = {target.left, target.left + border.left, target.right - border.right, target.right};
    const int targetY[4] = {target.top, target.top + border.top, target.bottom - border.bottom, target.bottom};
    // A target smaller than the borders, or borders that overlap in the picture, fall back to
    // plain stretching.
    if (targetWidth < border.left + border.right || targetHeight < border.top + border.bottom ||
        sourceX[1] > sourceX[2] || sourceY[1] > sourceY[2]) {
        DrawStretched(dc, target);
        return;
    }
    MemoryDC source(dc, Handle());
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const int sw = sourceX[column + 1] - sourceX[column], sh = sourceY[row + 1] - sourceY[row];
            const int tw = targetX[column + 1] - targetX[column], th = targetY[row + 1] - targetY[row];
            // Cells of zero size, such as those of a zero border, are skipped.
            if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) continue;
            ::GdiAlphaBlend(dc, targetX[column], targetY[row], tw, th, source.Get(), sourceX[column], sourceY[row], sw,
                            sh, blend);
        }
}

void Bitmap::DrawTiled(HDC dc, const RECT& target) const
{
    if (Empty()) return;
    // The clip is set only for tiling, and RestoreDC takes it back, so the last row and column are
    // cut at the target edge.
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, target.left, target.top, target.right, target.bottom);
    for (int y = target.top; y < target.bottom; y += height_)
        for (int x = target.left; x < target.right; x += width_) Draw(dc, x, y);
    ::RestoreDC(dc, saved);
}

GdiObject CreateFontFrom(const FontSpec& spec)
{
    // Points are turned into pixels at the screen's DPI. A negative height asks for the character
    // height. For example, 9 points at 96 dpi gives MulDiv(9, 96, 72) = 12, so -12.
    const int height = -::MulDiv(spec.size, ::GetDeviceCaps(WindowDC(nullptr).Get(), LOGPIXELSY), 72);
    LOGFONTW font{};
    font.lfHeight = height;
    font.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = spec.italic;
    font.lfUnderline = spec.underline;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = DEFAULT_QUALITY;
    const std::wstring name = spec.name.empty() ? ScreenHintFontName() : spec.name;
    // Names longer than the face-name field are truncated.
    lstrcpynW(font.lfFaceName, name.c_str(), LF_FACESIZE);
    return GdiObject(::CreateFontIndirectW(&font));
}

std::wstring ScreenHintFontName()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    // The face of the system status font is used; Tahoma is used when the query fails or gives an
    // empty name.
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) && metrics.lfStatusFont.lfFaceName[0])
        return metrics.lfStatusFont.lfFaceName;
    return L"Tahoma";
}

// One cached width per UTF-16 code unit, with -1 meaning not yet measured.
TextMeter::TextMeter(HFONT font) : font_(font), widths_(0x10000, -1) {}

int TextMeter::CharWidth(wchar_t c)
{
    // The reference stays valid because widths_ never changes size.
    int& width = widths_[static_cast<std::size_t>(c)];
    if (width >= 0) return width;
    // The block of 256 characters around it in one call: a text's characters
    // mostly come from one or two blocks.
    const UINT first = static_cast<UINT>(c) & ~0xFFu;
    int block[256] = {};
    const WindowDC screen(nullptr);
    HGDIOBJ previous = ::SelectObject(screen.Get(), font_);
    const bool known = ::GetCharWidth32W(screen.Get(), first, first + 255, block) != FALSE;
    ::SelectObject(screen.Get(), previous);
    // A failed query caches 0 for the whole block, and negative widths are stored as 0.
    for (UINT i = 0; i < 256; ++i) widths_[first + i] = known ? std::max(block[i], 0) : 0;
    return width;
}

int TextMeter::Width(std::wstring_view text)
{
    int width = 0;
    for (wchar_t c : text) width += CharWidth(c);
    return width;
}

int TextMeter::WidestOfShape(std::wstring_view text)
{
    // Every digit is counted at the widest digit's width, so the width of a number's text does not
    // change as its digits change. That width is found once.
    if (widestDigit_ < 0) {
        widestDigit_ = 0;
        for (wchar_t digit = L'0'; digit <= L'9'; ++digit) widestDigit_ = std::max(widestDigit_, CharWidth(digit));
    }
    int width = 0;
    for (wchar_t c : text) width += (c >= L'0' && c <= L'9') ? widestDigit_ : CharWidth(c);
    return width;
}

ImageList::~ImageList()
{
    if (list_) ::ImageList_Destroy(list_);
}

void ImageList::LoadStrip(const Bitmap& strip, int frameWidth)
{
    if (strip.Empty() || frameWidth <= 0) throw Exception(L"An image list needs a picture strip");
    // Columns left over after the last whole frame are ignored. For example, a strip 100 wide with
    // frames of 32 gives 3 frames. A strip narrower than one frame gives an empty list.
    const int count = strip.Width() / frameWidth;
    HIMAGELIST list = ::ImageList_Create(frameWidth, strip.Height(), ILC_COLOR32, count, 4);
    if (!list) throw Exception(L"Cannot create an image list");
    // One frame at a time keeps the list's indices exactly the strip's frame numbers.
    for (int i = 0; i < count; ++i) {
        Bitmap frame = strip.Crop(i * frameWidth, 0, frameWidth, strip.Height());
        // ImageList_Add returns the new image's index; anything but i counts as a failure.
        if (::ImageList_Add(list, frame.Handle(), nullptr) != i) {
            ::ImageList_Destroy(list);
            throw Exception(L"Cannot fill an image list");
        }
    }
    // The old list is replaced only after every frame was added, so a failure keeps it.
    if (list_) ::ImageList_Destroy(list_);
    list_ = list;
    frameWidth_ = frameWidth;
    frameHeight_ = strip.Height();
}

int ImageList::Count() const noexcept { return list_ ? ::ImageList_GetImageCount(list_) : 0; }

void ImageList::Draw(HDC dc, int index, int x, int y) const
{
    // Without a loaded list, nothing is drawn.
    if (list_) ::ImageList_Draw(list_, index, dc, x, y, ILD_TRANSPARENT);
}

} // namespace kv::forms
