#pragma once
// The screenshot a report may carry: the screen (or the foreground window)
// taken when the report is made, with the control that had the keyboard
// focus framed in red and the mouse cursor drawn, kept until the report is
// done, and written when it is sent as an 8-bit palette PNG of at most 256
// colours. One capture at a time, process-wide.
#include <windows.h>

#include <string>

#include "crashreport/output/EColourReduction.h"
#include "platform/Stream.h"

namespace kv::crashreport {

// Takes the picture, replacing any earlier one. The window with the focus
// and the cursor are those the exception manager kept when the exception
// was caught.
void CaptureScreenshot();
// Nothing for an empty name. The file is written under a temporary name and
// takes its own name only when whole; when no picture can be written, no
// file of that name is left behind. Failures are not reported.
void SaveScreenshotPng(const std::string& fileName);
// Gives back every device context and GDI object of the capture.
void ReleaseScreenshot();

// The PNG of the capture (nothing without one): signature, header, a
// 256-entry palette, the image data in IDAT chunks of 262143 bytes, the end.
void WriteScreenshotPng(Stream& stream);

bool HasScreenshot();
// The capture as 24-bit rows; empty without one.
TScreenPixels ReadScreenshotPixels();

// Makes `bitmap` (RowStride = `width` rounded up to a multiple of 4 pixels
// wide, `height` high) the capture, as CaptureScreenshot leaves it: the
// writer's tests give their pictures through here.
void AdoptScreenshotBitmap(HBITMAP bitmap, int width, int height);

// Pixels a row of a capture `width` pixels wide takes: a multiple of 4.
int ScreenshotRowStride(int width);

} // namespace kv::crashreport
