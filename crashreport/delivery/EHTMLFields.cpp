/*
 * Reads form fields out of tracker pages without a full HTML parser. A PageReader walks a page
 * left to right: FindTag finds a start tag by name, EndOfStartTag skips to its '>' while honouring
 * quotes, ParseAttributes splits the tag into entity-decoded name and value pairs, and
 * FindClosingTag or FindRawTextEnd bounds the element's content. THTMLPage's InputValue,
 * TextAreaText and SelectOptions build on these, and the free Find functions wrap a temporary
 * THTMLPage. Every character the reader looks at is added to the page's counter, so a page's cost
 * can be measured. Small text helpers handle case-free search, marker extraction and raising a " -
 * N" count in a title.
 */
#include "crashreport/delivery/EHTMLFields.h"

#include <algorithm>
#include <cstdint>

#include "crashreport/core/ECommon.h"

namespace kv::crashreport {
namespace {

constexpr std::size_t NotFound = std::string_view::npos;

// Folds ASCII letters only; bytes of multi-byte UTF-8 pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool EqualIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::size_t FindIgnoreCase(std::string_view text, std::string_view part, std::size_t from)
{
    // An empty part is found at `from` itself whenever `from` lies within the text, including its
    // end.
    if (part.empty()) return from <= text.size() ? from : NotFound;
    // Also rejects a search starting at the text's end, before std::search is given an iterator
    // past the part that could still match.
    if (from >= text.size() || text.size() - from < part.size()) return NotFound;
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), part.begin(),
                                   part.end(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
    return found == text.end() ? NotFound : static_cast<std::size_t>(found - text.begin());
}

bool StartsWithIgnoreCaseAt(std::string_view text, std::size_t at, std::string_view part)
{
    // `at` may equal the size only when `part` is empty.
    return at <= text.size() && text.size() - at >= part.size() && EqualIgnoreCase(text.substr(at, part.size()), part);
}

struct Attribute {
    std::string Name;
    std::string Value;
    bool HasValue = false;
};

// The attributes of a start tag's text ("<input type=hidden name="x" ...>"),
// blanks around '=' allowed.
std::vector<Attribute> ParseAttributes(std::string_view tag)
{
    std::vector<Attribute> attributes;
    // Starts at 1 to skip the '<'; the loop below then passes the tag's own name.
    std::size_t i = 1;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i; // the tag's own name
    while (i < tag.size()) {
        while (i < tag.size() && (IsBlank(tag[i]) || tag[i] == '/')) ++i;
        if (i >= tag.size() || tag[i] == '>') break;
        Attribute attribute;
        const std::size_t nameStart = i;
        // A name ends at a blank, '=', '>' or "/>". A '/' not followed by '>' stays part of the
        // name.
        while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=' && tag[i] != '>' &&
               !(tag[i] == '/' && i + 1 < tag.size() && tag[i + 1] == '>')) {
            ++i;
        }
        attribute.Name = std::string(tag.substr(nameStart, i - nameStart));
        std::size_t j = i;
        while (j < tag.size() && IsBlank(tag[j])) ++j;
        // An attribute without '=' (such as `selected`) keeps HasValue false and an empty value.
        if (j < tag.size() && tag[j] == '=') {
            ++j;
            while (j < tag.size() && IsBlank(tag[j])) ++j;
            attribute.HasValue = true;
            if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
                const char quote = tag[j];
                const std::size_t close = tag.find(quote, j + 1);
                // An unclosed quote takes the value to the tag's end.
                const std::size_t end = close == NotFound ? tag.size() : close;
                attribute.Value = DecodeHTMLEntities(tag.substr(j + 1, end - j - 1));
                i = close == NotFound ? tag.size() : close + 1;
            } else {
                // An unquoted value ends at a blank, '>' or "/>", so `value=a/b/>` gives "a/b".
                const std::size_t valueStart = j;
                while (j < tag.size() && !IsBlank(tag[j]) && tag[j] != '>' &&
                       !(tag[j] == '/' && j + 1 < tag.size() && tag[j + 1] == '>')) {
                    ++j;
                }
                attribute.Value = DecodeHTMLEntities(tag.substr(valueStart, j - valueStart));
                i = j;
            }
        }
        if (!attribute.Name.empty()) attributes.push_back(std::move(attribute));
        // Forces a step forward if a pass consumed nothing, so the loop always ends.
        if (i == nameStart) ++i;
    }
    return attributes;
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name)
{
    for (const Attribute& attribute : attributes) {
        // Names are compared ignoring case, and the first match wins.
        if (EqualIgnoreCase(attribute.Name, name)) return &attribute;
    }
    return nullptr;
}

bool NameIs(const std::vector<Attribute>& attributes, std::string_view name)
{
    const Attribute* attribute = FindAttribute(attributes, "name");
    // The name attribute's value must match exactly, with case.
    return attribute != nullptr && attribute->Value == name;
}

struct ElementSpan {
    std::size_t Start = NotFound;   // the '<' of the start tag
    std::size_t Content = NotFound; // just after the start tag
    std::size_t End = NotFound;     // the '<' of the closing tag, or the page's end
    std::vector<Attribute> Attributes;
};

// One page read left to right: every look-up resumes after the tag before
// it, so a page whose tags never close costs its length, not its length
// squared. Counts what it examines, so its cost can be checked.
class PageReader {
public:
    // Holds a view of the page and a reference to the counter; both must outlive the reader.
    PageReader(std::string_view html, std::uint64_t& examined) : html_(html), examined_(examined) {}

    // The next "<name" from `from` that opens a tag of that name (not a
    // longer one), before `limit`.
    std::size_t FindTag(std::string_view name, std::size_t from, std::size_t limit) const
    {
        const std::string opening = "<" + std::string(name);
        for (std::size_t at = Find(opening, from, limit); at != NotFound; at = Find(opening, at + 1, limit)) {
            const std::size_t next = at + opening.size();
            // The character after the name must end it, so "<option" does not match "<optgroup".
            // Reaching `limit` right after the name also counts as a match.
            if (next >= limit || IsBlank(html_[next]) || html_[next] == '>' || html_[next] == '/') return at;
        }
        return NotFound;
    }

    // Where the tag that opens at `start` ends: just after its '>' outside
    // quoted attribute values; `limit` when it never closes.
    std::size_t EndOfStartTag(std::size_t start, std::size_t limit) const
    {
        char quote = 0;
        std::size_t i = start + 1;
        for (; i < limit; ++i) {
            const char c = html_[i];
            // Inside quotes only the same quote ends them; a '>' there belongs to the value.
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        examined_ += i - start;
        // Just past '>', or `limit` for a tag that never closes.
        return i < limit ? i + 1 : limit;
    }

    // Where `closing` ("</select") begins after `from`; `limit` when it is
    // missing. Tags on the way are skipped whole, so a quoted attribute value
    // cannot end the element; a '<' that opens no tag is text.
    std::size_t FindClosingTag(std::size_t from, std::size_t limit, std::string_view closing) const
    {
        for (std::size_t i = from; i < limit; ++i) {
            ++examined_;
            if (html_[i] != '<') continue;
            // The closing name is compared ignoring case, and only within `limit`.
            if (StartsWithIgnoreCaseAt(html_.substr(0, limit), i, closing)) return i;
            const char next = i + 1 < limit ? LowerAscii(html_[i + 1]) : ' ';
            // A '<' followed by a letter, '/' or '!' is skipped to its '>'. The -1 offsets the
            // loop's ++i. For example, "a < b" stays text.
            if ((next >= 'a' && next <= 'z') || next == '/' || next == '!') i = EndOfStartTag(i, limit) - 1;
        }
        return limit;
    }

    // A text area's content is plain text: only its closing tag ends it.
    std::size_t FindRawTextEnd(std::size_t from, std::string_view closing) const
    {
        // Tags inside a text area are not scanned, so "<b>" there is part of the text.
        const std::size_t found = Find(closing, from, html_.size());
        return found == NotFound ? html_.size() : found;
    }

    std::vector<Attribute> AttributesOf(std::size_t start, std::size_t end) const
    {
        examined_ += end - start;
        return ParseAttributes(html_.substr(start, end - start));
    }

    std::optional<ElementSpan> FindNamedElement(std::string_view tag, std::string_view name,
                                                std::string_view closing, bool rawText) const
    {
        // A start tag with another name resumes the search after that tag, not after its content.
        for (std::size_t at = FindTag(tag, 0, html_.size()); at != NotFound;) {
            ElementSpan span;
            span.Start = at;
            span.Content = EndOfStartTag(at, html_.size());
            span.Attributes = AttributesOf(at, span.Content);
            if (NameIs(span.Attributes, name)) {
                // A missing closing tag puts End at the page's end.
                span.End = rawText ? FindRawTextEnd(span.Content, closing)
                                   : FindClosingTag(span.Content, html_.size(), closing);
                return span;
            }
            at = FindTag(tag, span.Content, html_.size());
        }
        return std::nullopt;
    }

private:
    // Where `part` starts at or after `from`, ending before `limit`, ignoring case.
    std::size_t Find(std::string_view part, std::size_t from, std::size_t limit) const
    {
        if (part.empty()) return from <= limit ? from : NotFound;
        for (std::size_t at = from; at + part.size() <= limit; ++at) {
            std::size_t matched = 0;
            while (matched < part.size() && LowerAscii(html_[at + matched]) == LowerAscii(part[matched])) ++matched;
            // Counts the matched characters plus the one that ended the try.
            examined_ += matched + 1;
            if (matched == part.size()) return at;
        }
        return NotFound;
    }

    std::string_view html_;
    std::uint64_t& examined_;
};

// What an option shows: every '&' sequence up to the next blank removed.
std::string OptionText(std::string_view raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            while (i < raw.size() && !IsBlank(raw[i])) ++i;
            if (i >= raw.size()) break;
        }
        text += raw[i];
    }
    return TrimText(text);
}

void AppendUTF8(std::string& text, std::uint32_t code)
{
    // One to four bytes by the code's range: below 0x80, 0x800, 0x10000, and up to 0x10FFFF as the
    // caller ensures.
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

struct NamedEntity {
    std::string_view Name;
    char Character;
};
// Matched ignoring case; &nbsp; becomes a plain space.
constexpr NamedEntity NamedEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'},
                                         {"&gt;", '>'},  {"&nbsp;", ' '}, {"&apos;", '\''}};

// "&#N;" at `at`: its length and code, or 0 when it is none.
std::size_t ReadNumericEntity(std::string_view text, std::size_t at, std::uint32_t& code)
{
    std::size_t i = at + 2;
    code = 0;
    // Reads at most 8 digits, since `i` runs from at+2 while i - at < 10. This keeps the code
    // within 32 bits.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - at < 10) {
        code = code * 10 + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    // Rejected forms are left as text: no digits (which includes hex "&#x41;"), no ';', code 0, or
    // a code above 0x10FFFF.
    if (i == at + 2 || i >= text.size() || text[i] != ';' || code == 0 || code > 0x10FFFF) return 0;
    return i + 1 - at;
}

} // namespace

std::string DecodeHTMLEntities(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            result += text[i++];
            continue;
        }
        bool decoded = false;
        for (const NamedEntity& entity : NamedEntities) {
            // Named entities are tried first. An unknown one, such as "&copy;", is copied as it
            // stands.
            if (StartsWithIgnoreCaseAt(text, i, entity.Name)) {
                result += entity.Character;
                i += entity.Name.size();
                decoded = true;
                break;
            }
        }
        if (decoded) continue;
        std::uint32_t code = 0;
        if (i + 1 < text.size() && text[i + 1] == '#') {
            // For example, "&#233;" has length 6 and code 233, which is written as two UTF-8
            // bytes.
            if (const std::size_t length = ReadNumericEntity(text, i, code)) {
                AppendUTF8(result, code);
                i += length;
                continue;
            }
        }
        // A '&' that starts no known entity is copied and the scan moves on by one.
        result += text[i++];
    }
    return result;
}

std::optional<std::string> THTMLPage::InputValue(std::string_view name) const
{
    const PageReader reader(html_, examined_);
    // Inputs are read in page order. The first one with the name and a non-empty value wins; one
    // with an empty value lets the search go on.
    for (std::size_t at = reader.FindTag("input", 0, html_.size()); at != NotFound;) {
        const std::size_t end = reader.EndOfStartTag(at, html_.size());
        const std::vector<Attribute> attributes = reader.AttributesOf(at, end);
        if (NameIs(attributes, name)) {
            const Attribute* value = FindAttribute(attributes, "value");
            if (value != nullptr && !value->Value.empty()) return value->Value;
        }
        at = reader.FindTag("input", end, html_.size());
    }
    return std::nullopt;
}

std::optional<std::string> THTMLPage::TextAreaText(std::string_view name) const
{
    const auto span = PageReader(html_, examined_).FindNamedElement("textarea", name, "</textarea", true);
    if (!span) return std::nullopt;
    // The raw content between the tags is decoded, then trimmed.
    return TrimText(DecodeHTMLEntities(html_.substr(span->Content, span->End - span->Content)));
}

std::optional<std::vector<THTMLOption>> THTMLPage::SelectOptions(std::string_view name) const
{
    const PageReader reader(html_, examined_);
    const auto span = reader.FindNamedElement("select", name, "</select", false);
    if (!span) return std::nullopt;
    const std::size_t listEnd = span->End;
    std::vector<THTMLOption> options;
    // Options are looked for only between the list's start tag and its closing tag.
    for (std::size_t at = reader.FindTag("option", span->Content, listEnd); at != NotFound;) {
        const std::size_t content = reader.EndOfStartTag(at, listEnd);
        const std::vector<Attribute> attributes = reader.AttributesOf(at, content);
        // An option ends at its closing tag, or where the next one or the list's end begins.
        const std::size_t next = reader.FindTag("option", content, listEnd);
        // An option's text ends at its </option, at the next <option, or at the list's end.
        const std::size_t closing = reader.FindClosingTag(content, next == NotFound ? listEnd : next, "</option");
        THTMLOption option;
        option.Text = OptionText(html_.substr(content, closing - content));
        const Attribute* value = FindAttribute(attributes, "value");
        // An option without a value attribute takes its shown text as its value.
        option.Value = value != nullptr ? value->Value : option.Text;
        // The presence of `selected` alone marks the option, with or without a value.
        option.Selected = FindAttribute(attributes, "selected") != nullptr;
        options.push_back(std::move(option));
        at = next;
    }
    return options;
}

std::optional<std::string> FindInputValue(std::string_view html, std::string_view name)
{
    return THTMLPage(html).InputValue(name);
}

std::optional<std::string> FindTextAreaText(std::string_view html, std::string_view name)
{
    return THTMLPage(html).TextAreaText(name);
}

std::optional<std::vector<THTMLOption>> FindSelectOptions(std::string_view html, std::string_view name)
{
    return THTMLPage(html).SelectOptions(name);
}

std::string ExtractValueAfterMarker(std::string_view text, std::string_view marker, int count)
{
    // The whole text is lowercased first, so the value returned is lowercase too.
    const std::string lowerText = LowerCaseText(text);
    const std::string lowerMarker = LowerCaseText(marker);
    if (lowerMarker.empty()) return {};
    std::size_t position = 0;
    // Steps past the count-th match of the marker; any miss gives an empty result. For example,
    // `show_bug.cgi?id=42">` with that marker and count 1 gives "42".
    for (int i = 0; i < count; ++i) {
        const std::size_t found = lowerText.find(lowerMarker, position);
        if (found == std::string::npos) return {};
        position = found + lowerMarker.size();
    }
    // The value ends at a blank, quote, '&', '<', '>' or backslash, or at the text's end.
    const std::size_t end = lowerText.find_first_of(" \"&'<>\\", position);
    return lowerText.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

bool ContainsTextIgnoreCase(std::string_view text, std::string_view part)
{
    return FindIgnoreCase(text, part, 0) != NotFound;
}

std::string AddOptionalField(std::string_view source, std::string_view field)
{
    std::string result(source);
    if (!field.empty()) {
        // The optional field follows the source after a blank line, a "---" line and another blank
        // line.
        result += "\r\n\r\n---\r\n\r\n";
        result += field;
    }
    return result;
}

// Raises the number after " - ", up to ']' or the title's end. For example, "Crash [x - 3]"
// becomes "Crash [x - 4]". A title without " - ", or whose part there is not all digits, comes
// back unchanged.
std::optional<std::string> TitleWithIncrementedCount(std::string_view title)
{
    const std::size_t dash = title.find(" - ");
    if (dash == NotFound) return std::string(title);
    const std::size_t start = dash + 3;
    const std::size_t bracket = title.find(']', start);
    const std::size_t end = bracket == NotFound ? title.size() : bracket;
    const std::string_view number = title.substr(start, end - start);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(title);
    }
    const std::size_t digits = number.find_first_not_of('0');
    // More than four significant digits gives nullopt before stoi could overflow. Leading zeros
    // are dropped, so "007" becomes "8".
    if (digits != NotFound && number.size() - digits > 4) return std::nullopt;
    const int count = digits == NotFound ? 0 : std::stoi(std::string(number.substr(digits)));
    // A count of 9999 or more gives nullopt instead of a raised title.
    if (count >= 9999) return std::nullopt;
    return std::string(title.substr(0, start)) + std::to_string(count + 1) + std::string(title.substr(end));
}

} // namespace kv::crashreport
