/*
 * Turns the plain report texts into RTF documents for the detailed dialog's pages and loads them
 * into rich edit controls. Each Build function escapes its text, splits it into lines that each
 * end in \par, adds colour (\cfN) and bold tags to each line at the columns its text format fixes,
 * and joins the lines behind the shared header. InsertAt and DeleteAt positions are 1-based and
 * count the line as already changed by earlier tags, so the order of the calls on one line
 * matters.
 */
#include "crashreport/output/ERichText.h"

#include <richedit.h>

#include <algorithm>
#include <vector>

#include "crashreport/core/ECommon.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EListView.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view Paragraph = "\\par";

// The font table holds the dialog's fixed face in the default ANSI charset; \fs counts
// half-points, so a face size of 9 becomes \fs18. Each \cfN used below picks the Nth entry of the
// colour table written here.
std::string DocumentHeader()
{
    const TDialogFaces faces = DialogFaces();
    return Format("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset%d %s;}}\r\n"
                  "{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;"
                  "\\red0\\green0\\blue160;\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}"
                  "\r\n\\f0\\fs%d\r\n",
                  {GetDefaultAnsiCharset(), faces.FixedFace, 2 * faces.Size});
}

// The escaped text's lines, each ending in "\par".
std::vector<std::string> EscapedLines(std::string_view text)
{
    const std::string escaped = EscapeRtf(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The escaped text already ends every line but the last in \par, so only a last line without a
    // line end gets one appended. A trailing CRLF yields no empty last line, and empty text yields
    // no lines at all.
    while (start < escaped.size()) {
        const std::size_t end = escaped.find(CRLF, start);
        std::string line = escaped.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() < Paragraph.size() || line.compare(line.size() - Paragraph.size(), Paragraph.size(), Paragraph) != 0)
            line += Paragraph;
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + CRLF.size();
    }
    return lines;
}

std::string Document(const std::vector<std::string>& lines)
{
    std::string document = DocumentHeader();
    for (const std::string& line : lines) document.append(line).append(CRLF);
    return document + "}";
}

// Insert and Delete at 1-based positions, as the line formats are counted;
// a position past the end appends.
void InsertAt(std::string& line, std::string_view text, std::size_t position)
{
    line.insert(std::min(position - 1, line.size()), text);
}
void DeleteAt(std::string& line, std::size_t position, std::size_t count)
{
    if (position - 1 < line.size()) line.erase(position - 1, count);
}

bool IsHeadingLine(const std::string& line)
{
    if (line.empty() || line[0] == ' ') return false;
    const std::size_t colon = line.find(':');
    // A heading is an unindented line whose first colon is its last text, as in "Modules:\par".
    return colon != std::string::npos && colon + 1 + Paragraph.size() == line.size();
}

void MarkItemLine(std::string& line)
{
    const std::size_t p = line.find(": ") + 1; // 1-based
    // The blank after the item number, counted from the line's third character.
    const std::size_t blank = line.find(' ', 2);
    // Only called for lines holding ": ", so p is never npos + 1; the colon closes the first
    // coloured part and the rest, from the blank, takes the next colour.
    std::string marked = "\\cf5 " + line.substr(0, p) + "\\cf4 " + line.substr(p);
    // The marked line shifts every original character by the five of "\cf5 ", and blank < p keeps
    // the blank before the "\cf4 " tag, so position (blank - 1) + 7 is the blank itself: a blank
    // at index 3 sits at index 8, and InsertAt with position 9 puts "\cf2 " right before it.
    if (blank != std::string::npos && blank < p) InsertAt(marked, "\\cf2 ", (blank - 1) + 7);
    line = std::move(marked);
}

struct EditStreamSource {
    const std::string* document;
    std::size_t position;
};

DWORD CALLBACK ReadDocument(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* read)
{
    auto* source = reinterpret_cast<EditStreamSource*>(cookie);
    // A nonzero return stops the stream and is left in the EDITSTREAM's dwError; reading 0 bytes
    // once the document is used up ends the stream normally.
    if (count < 0 || read == nullptr) return 1;
    const std::size_t left = source->document->size() - source->position;
    const std::size_t taken = std::min(left, static_cast<std::size_t>(count));
    std::copy_n(source->document->data() + source->position, taken, buffer);
    source->position += taken;
    *read = static_cast<LONG>(taken);
    return 0;
}

} // namespace

std::string EscapeRtf(std::string_view text)
{
    std::string result = ReplaceAllText(text, "\\", "\\\\");
    result = ReplaceAllText(result, "{", "\\{");
    result = ReplaceAllText(result, "}", "\\}");
    return ReplaceAllText(result, "\r\n", "\\par\r\n");
}

std::string BuildGeneralRtf(std::string_view reportHeaderText)
{
    std::vector<std::string> lines = EscapedLines(reportHeaderText);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // The first line is the report's title; lines starting with '-' get only the heading
        // colour, and any other line holding ": " is an item.
        if (i == 0) line = "\\cf1\\b " + line + "\\b0";
        else if (IsHeadingLine(line)) line = "\\cf3\\b " + line + "\\b0";
        else if (!line.empty() && line[0] == '-') line = "\\cf3 " + line;
        else if (line.find(": ") != std::string::npos) MarkItemLine(line);
    }
    return Document(lines);
}

std::string BuildAssemblerRtf(std::string_view assemblerText)
{
    std::vector<std::string> lines = EscapedLines(assemblerText);
    for (std::string& line : lines) {
        if (line.empty() || line[0] != ';') {
            line = "\\cf5 " + line;
            // After the five characters of "\cf5 ", position 15 falls before the original tenth
            // character, and index 22 searched next is the original eleventh: the first blank from
            // there ends the bold part.
            InsertAt(line, "\\cf4\\b ", 15);
            const std::size_t blank = line.size() >= 23 ? line.find(' ', 22) : std::string::npos;
            if (blank != std::string::npos) line.insert(blank, "\\b0\\cf7 ");
            else line += "\\b0";
        }
        const std::size_t comment = line.find(';');
        if (comment != std::string::npos) line.insert(comment, "\\cf6 ");
    }
    return Document(lines);
}

std::string BuildCpuRtf(std::string_view cpuText) { return BuildCpuRtf(cpuText, FixedTextWidth(std::string(21, '-'))); }

std::string BuildCpuRtf(std::string_view cpuText, int dashesWidth)
{
    std::vector<std::string> lines = EscapedLines(cpuText);
    const std::size_t count = lines.size();
    if (count >= 1) lines[0] = "\\cf3\\b " + lines[0] + "\\cf2\\b0";
    if (count >= 2) lines[1] = "\\cf3 " + lines[1] + "\\cf2";
    for (std::size_t i = 2; i < std::min<std::size_t>(count, 6); ++i) {
        for (std::size_t position : {6, 19, 32, 45})
            InsertAt(lines[i], (position == 6 || position == 32) ? "\\cf4 " : "\\cf2 ", position);
    }
    if (count >= 8) {
        const std::string& line = lines[7];
        const std::string stack = TrimText(line.substr(0, std::min<std::size_t>(21, line.size())));
        const std::string dump = line.size() > 21 ? TrimText(line.substr(21)) : std::string();
        // \tx takes twips; at 96 pixels per inch a pixel is 15 twips, so the tab stop falls where
        // the 21-character stack column ends and the dump starts.
        lines[7] = Format("\\pard\\tx%d\\cf3\\b %s\\tab %s\\cf2\\b0", {dashesWidth * 15, stack, dump});
    }
    if (count >= 9) {
        // Three characters at column 19 of the ninth line give way to a tab, lining its second
        // column up with that tab stop.
        DeleteAt(lines[8], 19, 3);
        InsertAt(lines[8], "\\tab ", 19);
        lines[8] = "\\cf3 " + lines[8] + "\\cf2";
    }
    if (count >= 10) {
        for (std::size_t i = 9; i < count; ++i) {
            std::string& line = lines[i];
            InsertAt(line, "\\cf4 ", 11);
            InsertAt(line, "\\cf2 ", 24);
            DeleteAt(line, 29, 3);
            InsertAt(line, "\\tab ", 29);
            InsertAt(line, "\\cf4 ", 44);
            InsertAt(line, "\\cf5 ", 96);
            line += "\\cf2 ";
        }
    }
    return Document(lines);
}

bool LoadRtfIntoRichEdit(HWND control, const std::string& document)
{
    EditStreamSource source{&document, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = &ReadDocument;
    ::SendMessageA(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    // Zero means the whole document went in; otherwise dwError holds the callback's or the
    // control's error.
    return stream.dwError == 0;
}

void SetRichEditBackground(HWND control, int colour)
{
    // For example 0x8000000F, negative as an int, selects index 15, COLOR_BTNFACE; any
    // non-negative value is taken as a COLORREF as it stands.
    const COLORREF value = colour < 0 ? ::GetSysColor(colour & 0xFF) : static_cast<COLORREF>(colour);
    ::SendMessageA(control, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(value));
}

} // namespace kv::crashreport
