#pragma once
// The General, Assembler and CPU pages of the detailed crash dialog show
// their part of the report as rich text: the report's line formats say where
// the colours and the bold type go.
#include <windows.h>

#include <string>
#include <string_view>

namespace kv::crashreport {

// "\" "{" "}" made literal and every line end a paragraph.
std::string EscapeRtf(std::string_view text);

// The documents of the three pages, from the report's header text, its
// assembler text and its CPU text.
std::string BuildGeneralRtf(std::string_view reportHeaderText);
std::string BuildAssemblerRtf(std::string_view assemblerText);
std::string BuildCpuRtf(std::string_view cpuText);
// With the width in pixels of the stack column (21 "-" in the fixed font).
std::string BuildCpuRtf(std::string_view cpuText, int dashesWidth);

// Streams a document into a rich edit control.
bool LoadRtfIntoRichEdit(HWND control, const std::string& document);
// A negative colour is the system colour whose index is its low byte.
void SetRichEditBackground(HWND control, int colour);

} // namespace kv::crashreport
