/*
 * Implements the crash reporter's text helpers: trimming, case change through the Windows ANSI
 * routines, searching, replacing and splitting 8-bit texts, HTML escaping, version normalisation,
 * and duration and date formatting, with dates going through DateTimeToSystemTime and the user's
 * default locale formats. The %TAG% path runs from ExpandPathTags to ExpandTag. ExpandTag looks
 * first in a single static map of report tags, then in the environment, then at the built-in names
 * date, time and cd. SetReportTag and ClearReportTags change that map under an exclusive lock,
 * while readers on other threads take a shared one.
 */
#include "crashreport/core/ECommon.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/Format.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// The byte is tested as unsigned, so bytes of 0x80 and above, which are negative when char is
// signed, count as text rather than blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsTagNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Converts a copy in place with the Windows ANSI buffer routines; an empty text skips the call and
// comes back as it is.
std::string ChangeCase(std::string_view text, bool upper)
{
    std::string result(text);
    if (!result.empty()) {
        const DWORD length = static_cast<DWORD>(result.size());
        upper ? ::CharUpperBuffA(result.data(), length) : ::CharLowerBuffA(result.data(), length);
    }
    return result;
}

std::string PluralUnit(std::int64_t count, const char* unit)
{
    // The "s" is added only for counts above 1, so 0 and 1 stay singular: 0 gives "0 second" and 3
    // gives "3 seconds".
    return Format("%d %s", {count, std::string(unit) + (count > 1 ? "s" : "")});
}

std::string EnvironmentValue(const std::string& name)
{
    std::string value(1024, '\0');
    // The call returns the characters copied, or 0 when the variable is unset; when the buffer is
    // too small it returns the size needed including the terminating null. A 2000-character value
    // returns 2001 here, the buffer grows to 2001, the second call returns 2000, and the resize
    // drops the spare byte.
    DWORD length = ::GetEnvironmentVariableA(name.c_str(), value.data(), 1024);
    if (length >= 1024) {
        value.assign(length, '\0');
        length = ::GetEnvironmentVariableA(name.c_str(), value.data(), length);
        if (length >= value.size()) length = 0; // changed in between: treat as unset
    }
    value.resize(length);
    return value;
}

// The tags the report in progress set: written by the report's thread,
// read by whoever expands a text meanwhile (a dialog, an event handler).
struct ReportTags {
    std::shared_mutex Lock;
    std::map<std::string, std::string> Values; // by upper-cased name
};

ReportTags& TheReportTags()
{
    // Built on first use, with the language making that initialisation thread-safe, so the map
    // exists before any report sets a tag.
    static ReportTags tags;
    return tags;
}

std::string CurrentFolderText()
{
    // With no buffer the call returns the size needed including the terminating null; the second
    // call returns the characters written without it, so the resize removes the null.
    const DWORD length = ::GetCurrentDirectoryA(0, nullptr);
    std::string folder(length, '\0');
    folder.resize(::GetCurrentDirectoryA(length, folder.data()));
    return folder;
}

} // namespace

std::string TrimText(std::string_view text)
{
    // Two indexes close in from both ends; an all-blank text ends with first equal to last and
    // gives an empty string.
    std::size_t first = 0, last = text.size();
    while (first < last && IsBlankOrControl(text[first])) ++first;
    while (last > first && IsBlankOrControl(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string UpperCaseText(std::string_view text) { return ChangeCase(text, true); }
std::string LowerCaseText(std::string_view text) { return ChangeCase(text, false); }

std::string AnsiToUTF8(std::string_view text)
{
    std::string result;
    // Each unit is encoded by hand: below 0x80 one byte, below 0x800 two bytes, else three. For
    // 0xE9 the bytes are 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
    for (wchar_t unit : AnsiToWide(text)) {
        const unsigned c = static_cast<unsigned>(unit);
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

int PosFrom(std::string_view sub, std::string_view text, int start)
{
    // An empty sub, or a start past the end, gives 0; a start below 1 counts as 1. PosFrom("b",
    // "abcb", 3) searches from index 2, finds index 3 and returns 4.
    if (sub.empty() || start > static_cast<int>(text.size())) return 0;
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
    const std::size_t found = text.find(sub, from);
    return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

std::string ReplaceAllText(std::string_view text, std::string_view oldText, std::string_view newText)
{
    // An empty pattern would be found at every position without the search moving forward, so the
    // text is returned unchanged.
    if (oldText.empty()) return std::string(text);
    // The first pass only counts matches so that the result is reserved once. Each search resumes
    // after the previous match, so matches never overlap: "aaa" holds one "aa".
    std::size_t count = 0;
    for (std::size_t at = text.find(oldText); at != std::string_view::npos; at = text.find(oldText, at + oldText.size()))
        ++count;
    std::string result;
    result.reserve(text.size() + count * newText.size() - count * oldText.size());
    std::size_t from = 0;
    // The second pass appends the text before each match, then the replacement; the tail after the
    // last match is appended after the loop.
    for (std::size_t at = text.find(oldText); at != std::string_view::npos; at = text.find(oldText, from)) {
        result.append(text.substr(from, at - from)).append(newText);
        from = at + oldText.size();
    }
    result.append(text.substr(from));
    return result;
}

std::vector<std::string> SplitTextToList(std::string_view text, std::string_view delimiters, bool keepDelimiters,
                                         bool addEmpty)
{
    // Without keepDelimiters, "a, ,b" split at "," gives "a", then "" (kept only with addEmpty),
    // then "b".
    std::string source = keepDelimiters ? std::string(text) : TrimText(text);
    std::vector<std::string> pieces;
    auto add = [&](std::string piece) {
        if (!keepDelimiters) piece = TrimText(piece);
        if (!piece.empty() || addEmpty) pieces.push_back(std::move(piece));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (delimiters.find(source[i]) == std::string_view::npos) continue;
        // A kept delimiter stays at the end of its piece: "a;b" split at ";" gives "a;" and "b".
        add(source.substr(start, i - start + (keepDelimiters ? 1 : 0)));
        start = i + 1;
    }
    std::string rest = source.substr(start);
    if (!keepDelimiters) rest = TrimText(rest);
    // The piece after the last delimiter is added only when not empty, even with addEmpty, so "a,"
    // gives just "a".
    if (!rest.empty()) pieces.push_back(std::move(rest));
    return pieces;
}

std::vector<std::string> SplitTrimmedText(std::string_view delimiters, std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && delimiters.find(text[start]) != std::string_view::npos) ++start;
    std::vector<std::string> pieces;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (delimiters.find(text[i]) == std::string_view::npos) continue;
        pieces.push_back(TrimText(text.substr(start, i - start)));
        start = i + 1;
    }
    // A trailing delimiter leaves an empty last piece, which is dropped.
    std::string last = TrimText(text.substr(std::min(start, text.size())));
    if (!last.empty()) pieces.push_back(std::move(last));
    return pieces;
}

std::string CollapseControlChars(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 32) {
            result += text[i];
            continue;
        }
        // A whole run of control characters becomes one space: "a\r\n\tb" gives "a b".
        result += ' ';
        while (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 32) ++i;
    }
    return result;
}

std::string PadRightText(std::string_view text, std::size_t width)
{
    std::string result(text);
    // Only pads; a text longer than width is not cut.
    if (result.size() < width) result.append(width - result.size(), ' ');
    return result;
}

std::string HtmlEscape(std::string_view text)
{
    // Order matters: "&" goes first, so the ampersands of entities added later are not escaped
    // again. Blanks are replaced in pairs, so three blanks give "&nbsp;&nbsp; ".
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"&", "&amp;"}, {"\"", "&quot;"}, {"'", "&#039;"}, {"<", "&lt;"},
        {">", "&gt;"},  {"  ", "&nbsp;&nbsp;"}, {"\r\n", "<br>\r\n"}};
    std::string result(text);
    for (const auto& [from, to] : replacements) result = ReplaceAllText(result, from, to);
    return result;
}

std::string PadNumberText(std::string_view text)
{
    std::string result(text);
    // "12" gives "00012"; texts of five characters or more are unchanged.
    if (result.size() < 5) result.insert(0, 5 - result.size(), '0');
    return result;
}

std::string NormalizeVersionText(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const std::size_t blank = part.find(' ');
        // The part up to its first blank is padded and the rest kept: "2.1 beta" gives
        // "00002.00001 beta.00000.00000".
        if (blank == std::string_view::npos)
            parts.push_back(PadNumberText(part));
        else
            parts.push_back(PadNumberText(part.substr(0, blank)) + std::string(part.substr(blank)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    while (parts.size() < 4) parts.push_back("00000");
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) result += (i ? "." : "") + parts[i];
    return result;
}

bool IsNewerVersion(std::string_view oldVersion, std::string_view newVersion)
{
    if (oldVersion.empty() || newVersion.empty()) return false;
    // A plain string comparison of the normalised texts: "1.10" gives "00001.00010..." and beats
    // "1.9", which gives "00001.00009...". An empty version on either side gives false.
    return NormalizeVersionText(newVersion) > NormalizeVersionText(oldVersion);
}

std::string FormatDuration(double days)
{
    // Whole milliseconds first: 2 seconds must not come out as 1.999...
    std::int64_t rest = std::llround(std::fabs(days) * 86400000.0) / 1000;
    // 1.5 days gives 129600000 ms and so 129600 s: 0 seconds, then 2160 minutes give 0 minutes,
    // then 36 hours give 12 hours and 1 day. fabs makes a negative duration read like a positive
    // one.
    const std::int64_t seconds = rest % 60;
    rest /= 60;
    const std::int64_t minutes = rest % 60;
    rest /= 60;
    const std::int64_t hours = rest % 24;
    const std::int64_t wholeDays = rest / 24;
    std::string text;
    if (wholeDays) text += PluralUnit(wholeDays, "day") + ", ";
    if (hours) text += PluralUnit(hours, "hour") + ", ";
    if (minutes) text += PluralUnit(minutes, "minute") + ", ";
    // Seconds are always appended, even when 0.
    return text + PluralUnit(seconds, "second");
}

std::string FormatUTCOffset(int minutes)
{
    const int magnitude = minutes < 0 ? -minutes : minutes;
    // For -330 the magnitude is 330, giving "-", 330/60 = 5 and 330%60 = 30, so "-0530"; %.2d
    // writes at least two digits.
    return Format("%s%.2d%.2d", {minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60});
}

std::string FormatMailDate(TDateTime value, int utcOffsetMinutes)
{
    static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto time = DateTimeToSystemTime(value);
    // A value that does not convert to a system time gives an empty text.
    if (!time) return std::string();
    return Format("%s, %d %s %d %.2d:%.2d:%.2d %s",
                  {dayNames[time->wDayOfWeek % 7], time->wDay, monthNames[(time->wMonth + 11) % 12], time->wYear,
                   time->wHour, time->wMinute, time->wSecond, FormatUTCOffset(utcOffsetMinutes)});
}

std::string FormatMailDate(TDateTime value) { return FormatMailDate(value, GetUTCOffsetMinutes()); }

int GetUTCOffsetMinutes()
{
    SYSTEMTIME utc{}, local{};
    ::GetSystemTime(&utc);
    // When the conversion fails the offset is taken as 0. The difference is in days: +5:30 is
    // 0.229166 days, and times 1440, rounded, gives 330.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
    const double difference = SystemTimeToDateTime(local) - SystemTimeToDateTime(utc);
    return static_cast<int>(std::lround(difference * 24 * 60));
}

// lround rounds halves away from zero: 330 minutes is 5.5 hours and gives 6, and -330 gives -6.
int GetUTCOffsetHours() { return static_cast<int>(std::lround(GetUTCOffsetMinutes() / 60.0)); }

std::string ShortDateText(const SYSTEMTIME& time)
{
    char buffer[128] = {};
    const int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, sizeof buffer);
    // The returned count includes the terminating null, hence length - 1; 0 means failure and
    // gives an empty text.
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

std::string LongTimeText(const SYSTEMTIME& time)
{
    char buffer[128] = {};
    const int length = ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

std::string DateTimeText(TDateTime value)
{
    const auto time = DateTimeToSystemTime(value);
    // A value that is no date is written through std::to_string.
    if (!time) return Format("%s", {std::to_string(value)});
    std::string text = ShortDateText(*time);
    // The time is added only when some part of it is not zero, so midnight shows the date alone.
    if (time->wHour || time->wMinute || time->wSecond || time->wMilliseconds) text += " " + LongTimeText(*time);
    return text;
}

// Every ".vshost" is removed wherever it occurs, so "app.vshost.exe" gives "app.exe".
std::string StripVsHostSuffix(std::string_view fileName) { return ReplaceAllText(fileName, ".vshost", ""); }

std::string ExpandPathTags(std::string_view text)
{
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        // A '%' that is the last character is copied as it is.
        if (text[i] != '%' || i + 1 >= text.size()) {
            result += text[i++];
            continue;
        }
        std::size_t stop = i + 1;
        while (stop < text.size() - 1 && IsTagNameChar(text[stop])) ++stop;
        // "%%" gives an empty name, which ExpandTag turns into an empty text. In "%TEMP%\a", TEMP
        // is expanded and scanning resumes after the closing '%'.
        if (text[stop] == '%') {
            result += ExpandTag(text.substr(i + 1, stop - i - 1));
            i = stop + 1;
        } else {
            // Not a closed tag: the '%' and any name characters are copied, and scanning resumes
            // at stop so that a '%' found there can open the next tag. "50% off" stays as it is.
            result.append(text.substr(i, stop - i));
            i = stop;
        }
    }
    return result;
}

void SetReportTag(std::string_view name, std::string_view value)
{
    ReportTags& tags = TheReportTags();
    // An exclusive lock, so no reader sees the map mid-change. Names are stored upper-cased, so
    // "_bugreport" and "_BugReport" share one key.
    const std::unique_lock lock(tags.Lock);
    if (value.empty())
        tags.Values.erase(UpperCaseText(name));
    else
        tags.Values[UpperCaseText(name)] = std::string(value);
}

void ClearReportTags()
{
    ReportTags& tags = TheReportTags();
    const std::unique_lock lock(tags.Lock);
    tags.Values.clear();
}

std::string ExpandTag(std::string_view name)
{
    const std::string key(name);
    // An empty name skips both lookups and matches no built-in name, so it gives an empty text.
    if (!key.empty()) {
        {
            ReportTags& tags = TheReportTags();
            const std::shared_lock lock(tags.Lock);
            if (const auto found = tags.Values.find(UpperCaseText(key)); found != tags.Values.end())
                return found->second;
        }
        std::string value = EnvironmentValue(key);
        // An empty environment value counts as unset and falls through to the built-in names.
        if (!value.empty()) return value;
    }
    // Built-in names are compared lower-cased, so "DATE" and "Date" both match.
    const std::string lower = LowerCaseText(key);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    if (lower == "date") return ShortDateText(now);
    if (lower == "time") return LongTimeText(now);
    if (lower == "cd") return CurrentFolderText();
    return std::string();
}

} // namespace kv::crashreport
