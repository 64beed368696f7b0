// The screenshot's capture on a real screen: the area (the foreground
// window alone, or the process's windows widened to their monitor, or the
// desktop), the red frame around the control that had the focus, and the
// cursor. The test prefix's null driver draws nothing, so these run only
// under Xvfb in the run prefix (ctest crashreport_screenshot_capture sets
// KV_SCREENSHOT_DISPLAY); elsewhere they are skipped.
#include "crashreport/output/EScreenshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ScreenshotTestSupport.h"
#include "common/TestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "platform/Handles.h"
#include "platform/TextCodec.h"

using namespace kv::crashreport;
using namespace screenshottest;

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 255);
const TPaletteColour kBlue{0, 0, 255};
const TPaletteColour kRed{255, 0, 0};
constexpr RECT kWindow{100, 80, 400, 280}; // 300 x 200 on the screen
constexpr RECT kEdit{40, 50, 140, 80};     // in the window's client area

TPaletteColour CapturedAt(const TScreenPixels& pixels, int x, int y)
{
    const std::uint8_t* p = pixels.Pixel(x, y);
    return {p[2], p[1], p[0]};
}

std::string Text(const TPaletteColour& c)
{
    return std::to_string(c.Red) + "," + std::to_string(c.Green) + "," + std::to_string(c.Blue);
}

void PumpFor(DWORD milliseconds)
{
    const DWORD start = ::GetTickCount();
    do {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    } while (::GetTickCount() - start < milliseconds);
}

// A borderless blue window with an edit control that has the focus; the
// class has no cursor of its own, so the one the test sets stays.
class ScreenshotCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hbrBackground = ::CreateSolidBrush(kBackground);
        windowClass.lpszClassName = L"KvScreenshotTarget";
        ::RegisterClassW(&windowClass);
    }

    void SetUp() override
    {
        if (!std::getenv("KV_SCREENSHOT_DISPLAY"))
            GTEST_SKIP() << "needs a screen that draws: run through ctest crashreport_screenshot_capture (Xvfb)";
        folder_ = kvtest::ScratchFolder(L"screenshot-capture");
        SetCurrentOspreyLogOptions(&options_);
        window_ = ::CreateWindowExW(WS_EX_TOPMOST, L"KvScreenshotTarget", L"", WS_POPUP | WS_VISIBLE, kWindow.left,
                                    kWindow.top, kWindow.right - kWindow.left, kWindow.bottom - kWindow.top, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        edit_ = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, kEdit.left, kEdit.top,
                                  kEdit.right - kEdit.left, kEdit.bottom - kEdit.top, window_, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(edit_, nullptr);
        ::SetForegroundWindow(window_);
        ::SetFocus(edit_);
        ::SetCursorPos(kWindow.left + 250, kWindow.top + 150);
        ::SetCursor(nullptr);
        PumpFor(500);
    }

    void TearDown() override
    {
        ReleaseScreenshot();
        if (window_) ::DestroyWindow(window_);
        SetCurrentOspreyLogOptions(nullptr);
    }

    void OnlyTheActiveWindow()
    {
        options_.SetCommonSendOptions(TCommonSendOptions({sndSendScreenshot, sndUseOnlyActiveWindow}));
    }

    // What the exception manager keeps when an exception is caught.
    static void KeepFocusAndCursor() { GetActiveControlClass(); }

    // Saved and checked by the host's tools, as a report would send it.
    void SaveAndCheck(const std::string& name, const TScreenPixels& pixels)
    {
        SaveScreenshotPng(kv::WideToAnsi(folder_) + name);
        EXPECT_EQ(CheckWithHostTools(folder_, name, pixels.Width, pixels.Height), "");
    }

    std::wstring folder_;
    TOspreyModuleOptions options_{"C:\\kvbin\\App.exe"};
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(ScreenshotCapture, TheActiveWindowAloneIsItsWindowRectangle)
{
    OnlyTheActiveWindow();
    ASSERT_EQ(::GetForegroundWindow(), window_);
    KeepFocusAndCursor();
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    ASSERT_EQ(pixels.Width, 300);
    ASSERT_EQ(pixels.Height, 200);
    EXPECT_EQ(pixels.RowStride, 300);
    EXPECT_EQ(Text(CapturedAt(pixels, 5, 5)), Text(kBlue));
    EXPECT_EQ(Text(CapturedAt(pixels, 295, 195)), Text(kBlue));
    SaveAndCheck("ActiveWindow.png", pixels);
}

TEST_F(ScreenshotCapture, TheProcessWindowsAreWidenedToTheirMonitor)
{
    KeepFocusAndCursor();
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    ASSERT_EQ(pixels.Width, ::GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(pixels.Height, ::GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(Text(CapturedAt(pixels, kWindow.left + 5, kWindow.top + 5)), Text(kBlue));
    EXPECT_NE(Text(CapturedAt(pixels, kWindow.left - 5, kWindow.top - 5)), Text(kBlue));
    SaveAndCheck("ProcessWindows.png", pixels);
}

TEST_F(ScreenshotCapture, WithoutAVisibleWindowTheDesktopIsTaken)
{
    ::ShowWindow(window_, SW_HIDE);
    PumpFor(200);
    KeepFocusAndCursor();
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    RECT desktop{};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    EXPECT_EQ(pixels.Width, desktop.right - desktop.left);
    EXPECT_EQ(pixels.Height, desktop.bottom - desktop.top);
}

// Two one-pixel rings of red around the focused control's window
// rectangle; the window around it and the control inside are untouched.
TEST_F(ScreenshotCapture, TheFocusedControlIsFramedTwoPixelsWide)
{
    OnlyTheActiveWindow();
    ASSERT_EQ(::GetFocus(), edit_);
    KeepFocusAndCursor();
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    ASSERT_EQ(pixels.Width, 300);
    const int middle = (kEdit.top + kEdit.bottom) / 2;
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.left - 1, middle)), Text(kBlue));
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.left, middle)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.left + 1, middle)), Text(kRed));
    EXPECT_NE(Text(CapturedAt(pixels, kEdit.left + 2, middle)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.right - 1, middle)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.right - 2, middle)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, kEdit.right, middle)), Text(kBlue));
    EXPECT_EQ(Text(CapturedAt(pixels, (kEdit.left + kEdit.right) / 2, kEdit.top)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, (kEdit.left + kEdit.right) / 2, kEdit.bottom - 2)), Text(kRed));
    SaveAndCheck("Framed.png", pixels);
}

TEST_F(ScreenshotCapture, AControlPartlyOutsideIsFramedWhereItOverlaps)
{
    OnlyTheActiveWindow();
    ::MoveWindow(edit_, 260, 150, 100, 100, TRUE); // past the right and bottom edges
    PumpFor(200);
    KeepFocusAndCursor();
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    ASSERT_EQ(pixels.Width, 300);
    ASSERT_EQ(pixels.Height, 200);
    EXPECT_EQ(Text(CapturedAt(pixels, 260, 170)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, 261, 170)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, 280, 150)), Text(kRed));
    EXPECT_EQ(Text(CapturedAt(pixels, 259, 170)), Text(kBlue));
}

TEST_F(ScreenshotCapture, WithoutAFocusedControlThereIsNoFrame)
{
    OnlyTheActiveWindow();
    ::SetFocus(nullptr);
    KeepFocusAndCursor();
    ASSERT_EQ(ActiveControlWindow(), nullptr);
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    for (int y = 0; y < pixels.Height; ++y)
        for (int x = 0; x < pixels.Width; ++x)
            ASSERT_NE(Text(CapturedAt(pixels, x, y)), Text(kRed)) << "pixel " << x << "," << y;
}

// The arrow drawn with its hot spot at the cursor's position; with no
// cursor kept, the window's blue stays.
TEST_F(ScreenshotCapture, TheCursorIsDrawnAtItsPosition)
{
    OnlyTheActiveWindow();
    const int x = 250, y = 150; // the cursor, in the window
    const auto blueAround = [&](const TScreenPixels& pixels) {
        int blue = 0;
        for (int dy = 0; dy < 16; ++dy)
            for (int dx = 0; dx < 10; ++dx) blue += CapturedAt(pixels, x + dx, y + dy) == kBlue;
        return blue;
    };

    KeepFocusAndCursor();
    ASSERT_EQ(ActiveControlCursor(), nullptr);
    CaptureScreenshot();
    EXPECT_EQ(blueAround(ReadScreenshotPixels()), 160) << "no cursor was kept, yet one was drawn";

    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    PumpFor(100);
    KeepFocusAndCursor();
    ASSERT_NE(ActiveControlCursor(), nullptr);
    CaptureScreenshot();
    const TScreenPixels pixels = ReadScreenshotPixels();
    EXPECT_LT(blueAround(pixels), 140) << "the arrow is missing";
    EXPECT_EQ(Text(CapturedAt(pixels, x - 3, y - 3)), Text(kBlue)) << "drawn off its hot spot";
    SaveAndCheck("Cursor.png", pixels);
}

} // namespace
