/*
 * Keeps one process-wide capture of the screen and turns it into a PNG file for the report.
 * CaptureScreenshot picks the area (the foreground window, or the process's windows widened to
 * their monitors), copies it into a bitmap held in TCaptureState and draws the focus frame and the
 * cursor on top; AdoptScreenshotBitmap sets up the same state from a given bitmap.
 * ReadScreenshotPixels reads the bitmap back as 24-bit rows, WriteScreenshotPng reduces them to a
 * palette and writes the chunks, and SaveScreenshotPng puts that stream into a file. All of these
 * work on the state Capture() returns, and ReleaseScreenshot empties it.
 */
#include "crashreport/output/EScreenshot.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EEvents.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/core/EWindows.h"
#include "platform/Handles.h"
#include "platform/Immortal.h"
#include "platform/PngCodec.h"

namespace kv::crashreport {
namespace {

constexpr int kZlibLevel = 9;
constexpr std::size_t kImageDataChunkSize = 0x3FFFF;
constexpr int kCursorSize = 32;
constexpr int kSystemPaletteEntries = 256;
constexpr COLORREF kFrameColour = RGB(255, 0, 0);

// The capture state. Nothing stays selected into the memory context between
// calls, so every object can be deleted in any order.
struct TCaptureState {
    HWND CaptureWindow = nullptr;
    std::unique_ptr<WindowDC> CaptureScreenDC;
    CreatedDC CaptureMemoryDC;
    GdiObject CaptureBitmap;
    bool CaptureUsesPalette = false;
    GdiObject CapturePalette;
    int CaptureWidth = 0;
    int CaptureHeight = 0;
    // The bitmap's width in pixels: CaptureWidth rounded up to a multiple of 4.
    int RowStride = 0;

    void Reset()
    {
        CaptureMemoryDC.Reset();
        CaptureBitmap.Reset();
        CapturePalette.Reset();
        CaptureUsesPalette = false;
        CaptureScreenDC.reset();
        CaptureWindow = nullptr;
        CaptureWidth = CaptureHeight = RowStride = 0;
    }
};

TCaptureState& Capture()
{
    // Never destroyed: the leak report runs after every other static destructor.
    static Immortal<TCaptureState> state;
    return *state;
}

class PaletteSelection {
public:
    // A null palette selects nothing, and with no previous palette the destructor restores
    // nothing.
    PaletteSelection(HDC dc, HPALETTE palette) noexcept
        : dc_(dc), previous_(palette ? ::SelectPalette(dc, palette, FALSE) : nullptr)
    {
    }
    ~PaletteSelection()
    {
        if (previous_) ::SelectPalette(dc_, previous_, FALSE);
    }
    PaletteSelection(const PaletteSelection&) = delete;
    PaletteSelection& operator=(const PaletteSelection&) = delete;

private:
    HDC dc_;
    HPALETTE previous_;
};

const TOspreyModuleOptions* ScreenshotOptions()
{
    // The module options of the exception being reported come first; the log options serve when it
    // has none.
    if (const TOspreyModuleOptions* options = CurrentExceptionRecord().CurrentModuleOptions) return options;
    return CurrentOspreyLogOptions();
}

RECT DesktopRect()
{
    RECT area{};
    ::GetWindowRect(::GetDesktopWindow(), &area);
    return area;
}

// The union of the process's visible windows, widened to the monitors its
// corners lie on; the desktop when the process shows no window.
RECT ProcessWindowsArea()
{
    RECT area = GetProcessWindowsRect(::GetCurrentProcessId());
    if (area.left == -1 && area.top == -1 && area.right == -1 && area.bottom == -1) return DesktopRect();
    using MonitorFromPointFn = HMONITOR(WINAPI*)(POINT, DWORD);
    using GetMonitorInfoFn = BOOL(WINAPI*)(HMONITOR, MONITORINFO*);
    // MonitorFromPoint and GetMonitorInfoA are looked up at run time; without either, the whole
    // desktop is taken.
    ModuleHandle user32(::LoadLibraryA("user32.dll"));
    const auto monitorFromPoint =
        user32 ? reinterpret_cast<MonitorFromPointFn>(::GetProcAddress(user32.Get(), "MonitorFromPoint")) : nullptr;
    const auto getMonitorInfo =
        user32 ? reinterpret_cast<GetMonitorInfoFn>(::GetProcAddress(user32.Get(), "GetMonitorInfoA")) : nullptr;
    if (!monitorFromPoint || !getMonitorInfo) return DesktopRect();
    MONITORINFO first{};
    first.cbSize = sizeof first;
    // MONITOR_DEFAULTTONEAREST maps a corner lying on no monitor to the closest one, so the area
    // is widened to that monitor's edge.
    if (getMonitorInfo(monitorFromPoint(POINT{area.left, area.top}, MONITOR_DEFAULTTONEAREST), &first)) {
        area.left = first.rcMonitor.left;
        area.top = first.rcMonitor.top;
    }
    MONITORINFO last{};
    last.cbSize = sizeof last;
    if (getMonitorInfo(monitorFromPoint(POINT{area.right, area.bottom}, MONITOR_DEFAULTTONEAREST), &last)) {
        area.right = last.rcMonitor.right;
        area.bottom = last.rcMonitor.bottom;
    }
    return area;
}

// On a palette device the capture keeps the system palette's colours.
GdiObject SystemPaletteOf(HDC screen)
{
    if ((::GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) == 0) return GdiObject();
    // Room for the header and 256 entries; palNumEntries takes the count GetSystemPaletteEntries
    // returns, and a count of 0 leaves the capture without a palette.
    std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) + kSystemPaletteEntries * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(
        ::GetSystemPaletteEntries(screen, 0, kSystemPaletteEntries, palette->palPalEntry));
    if (palette->palNumEntries == 0) return GdiObject();
    return GdiObject(::CreatePalette(palette));
}

// Two one-pixel red frames, the second inside the first; drawing clips
// whatever lies outside the picture.
void DrawFocusFrame(HDC dc, const RECT& area)
{
    const HWND focus = ActiveControlWindow();
    RECT frame{};
    if (!focus || !::GetWindowRect(focus, &frame)) return;
    ::OffsetRect(&frame, -area.left, -area.top);
    GdiObject brush(::CreateSolidBrush(kFrameColour));
    if (!brush) return;
    const auto redBrush = static_cast<HBRUSH>(brush.Get());
    ::FrameRect(dc, &frame, redBrush);
    ::InflateRect(&frame, -1, -1);
    ::FrameRect(dc, &frame, redBrush);
}

void DrawCursor(HDC dc, const RECT& area)
{
    const HCURSOR cursor = ActiveControlCursor();
    POINT position{};
    if (!cursor || !::GetCursorPos(&position)) return;
    ICONINFO info{};
    if (!::GetIconInfo(cursor, &info)) return;
    // GetIconInfo hands back copies of the cursor's mask and colour bitmaps, which the caller must
    // delete; these holders keep them until the cursor is drawn.
    const GdiObject mask(info.hbmMask), colour(info.hbmColor);
    ::DrawIconEx(dc, position.x - area.left - static_cast<int>(info.xHotspot),
                 position.y - area.top - static_cast<int>(info.yHotspot), cursor, kCursorSize, kCursorSize, 0, nullptr,
                 DI_NORMAL);
}

bool CaptureMemoryContext(TCaptureState& capture, HDC reference)
{
    capture.CaptureMemoryDC.Reset(::CreateCompatibleDC(reference));
    return static_cast<bool>(capture.CaptureMemoryDC);
}

bool SaveStream(const MemoryStream& png, const std::string& fileName, const std::string& temporaryName)
{
    {
        // The block closes the file before the move: with a sharing mode of 0, the open handle
        // would keep MoveFileExA from renaming it.
        FileHandle file(::CreateFileA(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        const std::string& bytes = png.Data();
        DWORD written = 0;
        // A short write fails the save just like a failed open or write.
        if (!file || !::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            return false;
    }
    return ::MoveFileExA(temporaryName.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

} // namespace

// The byte width of an 8-bit row rounded up to 32 bits, which is the width in pixels rounded up to
// 4: 1023 gives (8184 + 31) & ~31 = 8192, divided by 8 = 1024, and 1024 stays 1024.
int ScreenshotRowStride(int width) { return ((width * 8 + 31) & ~31) / 8; }

void CaptureScreenshot()
{
    ReleaseScreenshot();
    TCaptureState& capture = Capture();
    const TOspreyModuleOptions* options = ScreenshotOptions();
    RECT area{};
    POINT origin{};
    // With the foreground window, the whole-window DC starts at the window's top-left, so the copy
    // starts at 0,0; with the desktop DC it starts at the area's corner on the screen.
    if (options && options->CommonSendOptions().Contains(sndUseOnlyActiveWindow)) {
        capture.CaptureWindow = ::GetForegroundWindow();
        if (!capture.CaptureWindow) capture.CaptureWindow = ::GetDesktopWindow();
        ::GetWindowRect(capture.CaptureWindow, &area);
    } else {
        capture.CaptureWindow = ::GetDesktopWindow();
        area = ProcessWindowsArea();
        origin = {area.left, area.top};
    }
    // An empty or inverted area still gives a 1 by 1 picture, so the bitmap and the later reads
    // never have a zero size.
    capture.CaptureWidth = std::max<LONG>(area.right - area.left, 1);
    capture.CaptureHeight = std::max<LONG>(area.bottom - area.top, 1);
    capture.RowStride = ScreenshotRowStride(capture.CaptureWidth);

    capture.CaptureScreenDC = std::make_unique<WindowDC>(capture.CaptureWindow, WindowDC::WholeWindow{});
    const HDC screen = capture.CaptureScreenDC->Get();
    if (!screen || !CaptureMemoryContext(capture, screen)) {
        ReleaseScreenshot();
        return;
    }
    // The bitmap is RowStride wide, while only CaptureWidth columns are copied into it.
    capture.CaptureBitmap.Reset(::CreateCompatibleBitmap(screen, capture.RowStride, capture.CaptureHeight));
    if (!capture.CaptureBitmap) {
        ReleaseScreenshot();
        return;
    }
    const HDC memory = capture.CaptureMemoryDC.Get();
    // Both selections are undone in reverse order when the function returns, so nothing stays
    // selected into the memory context for TCaptureState::Reset and GetDIBits.
    const SelectedObject bitmap(memory, capture.CaptureBitmap.Get());
    capture.CapturePalette = SystemPaletteOf(screen);
    capture.CaptureUsesPalette = static_cast<bool>(capture.CapturePalette);
    const PaletteSelection palette(memory, static_cast<HPALETTE>(capture.CapturePalette.Get()));
    ::BitBlt(memory, 0, 0, capture.CaptureWidth, capture.CaptureHeight, screen, origin.x, origin.y, SRCCOPY);
    DrawFocusFrame(memory, area);
    DrawCursor(memory, area);
}

void ReleaseScreenshot() { Capture().Reset(); }

bool HasScreenshot() { return static_cast<bool>(Capture().CaptureBitmap); }

void AdoptScreenshotBitmap(HBITMAP bitmap, int width, int height)
{
    ReleaseScreenshot();
    TCaptureState& capture = Capture();
    // The capture takes the bitmap over; if no memory context can be made, it is released along
    // with the rest.
    capture.CaptureBitmap.Reset(bitmap);
    capture.CaptureWidth = std::max(width, 1);
    capture.CaptureHeight = std::max(height, 1);
    capture.RowStride = ScreenshotRowStride(capture.CaptureWidth);
    // A memory context compatible with the screen (reference nullptr) gives ReadScreenshotPixels
    // the DC that GetDIBits needs.
    if (!CaptureMemoryContext(capture, nullptr)) ReleaseScreenshot();
}

TScreenPixels ReadScreenshotPixels()
{
    TScreenPixels pixels;
    const TCaptureState& capture = Capture();
    if (!capture.CaptureBitmap) return pixels;
    pixels.Width = capture.CaptureWidth;
    pixels.Height = capture.CaptureHeight;
    pixels.RowStride = capture.RowStride;
    pixels.Bits.resize(pixels.RowBytes() * pixels.Height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    // RowStride rather than CaptureWidth, so each row read back spans the whole bitmap.
    info.bmiHeader.biWidth = pixels.RowStride;
    info.bmiHeader.biHeight = -pixels.Height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // The bitmap is selected nowhere between calls, as GetDIBits asks.
    if (::GetDIBits(capture.CaptureMemoryDC.Get(), static_cast<HBITMAP>(capture.CaptureBitmap.Get()), 0,
                    static_cast<UINT>(pixels.Height), pixels.Bits.data(), &info, DIB_RGB_COLORS) != pixels.Height)
        return TScreenPixels{};
    return pixels;
}

void WriteScreenshotPng(Stream& stream)
{
    const TScreenPixels pixels = ReadScreenshotPixels();
    if (pixels.Bits.empty()) return;
    const TPalettePicture picture = ReduceColours(pixels);

    WritePngSignature(stream);
    PngHeader header;
    header.width = static_cast<std::uint32_t>(picture.Width);
    header.height = static_cast<std::uint32_t>(picture.Height);
    header.bitDepth = 8;
    // Colour type 3 is PNG's indexed colour: each pixel is an 8-bit index into PLTE.
    header.colourType = 3;
    WritePngHeader(stream, header);
    // The palette always carries MaxColours entries, even when the picture uses fewer.
    std::uint8_t palette[3 * TColourOctree::MaxColours];
    for (int i = 0; i < TColourOctree::MaxColours; ++i) {
        palette[3 * i] = picture.Palette[i].Red;
        palette[3 * i + 1] = picture.Palette[i].Green;
        palette[3 * i + 2] = picture.Palette[i].Blue;
    }
    WritePngChunk(stream, "PLTE", palette, sizeof palette);

    PngImageDataWriter imageData(stream, kZlibLevel, kImageDataChunkSize);
    static constexpr std::uint8_t kNoFilter = 0;
    // Each row starts with filter type 0 (none), and only Width index bytes of it are written, so
    // the padding up to RowStride stays out.
    for (int y = 0; y < picture.Height; ++y) {
        imageData.Write(&kNoFilter, 1);
        imageData.Write(&picture.Indices[static_cast<std::size_t>(y) * picture.RowStride],
                        static_cast<std::size_t>(picture.Width));
    }
    imageData.Finish();
    WritePngChunk(stream, "IEND", nullptr, 0);
}

void SaveScreenshotPng(const std::string& fileName)
{
    if (fileName.empty()) return;
    // The process id keeps two processes saving to one name from sharing a temporary file:
    // "shot.png" from process 1234 is written as "shot.png.1234.tmp".
    const std::string temporaryName = fileName + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
    bool saved = false;
    try {
        MemoryStream png;
        WriteScreenshotPng(png);
        // Without a capture the stream stays empty, and an empty stream is never saved.
        saved = png.Size() > 0 && SaveStream(png, fileName, temporaryName);
    } catch (const std::exception&) {
        saved = false; // out of memory, or zlib refused: the report goes on without the picture
    }
    if (!saved) {
        // Neither a partial picture nor an earlier report's may go out with this one.
        ::DeleteFileA(temporaryName.c_str());
        ::DeleteFileA(fileName.c_str());
    }
}

} // namespace kv::crashreport
