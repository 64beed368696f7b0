#pragma once
// Reading a bug tracker's page as its forms would submit it: the values of
// inputs, text areas and lists, found by their names. Tags are found ignoring
// case; a terminator inside a quoted attribute value does not end a tag; an
// attribute value ends at a blank, '>' or "/>" outside quotes and loses one
// pair of surrounding quotes; entities are decoded in values and text-area
// texts. Nothing is ever read past the end of the page, and each look-up
// reads the page once, left to right, every tag resuming after the one before.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::crashreport {

// The value of the first <input> named `name` whose value is not empty.
std::optional<std::string> FindInputValue(std::string_view html, std::string_view name);

// The text of the <textarea> named `name`, trimmed.
std::optional<std::string> FindTextAreaText(std::string_view html, std::string_view name);

struct THTMLOption {
    std::string Value;
    // What the list shows: the text after the tag with every '&' sequence up
    // to the next blank removed, trimmed.
    std::string Text;
    bool Selected = false;
};
// The options of the <select> named `name`; none when there is no such list.
std::optional<std::vector<THTMLOption>> FindSelectOptions(std::string_view html, std::string_view name);

// A page and the look-ups above on it, counting the characters they examine:
// a hostile page (tags that never close) must cost its length, not more.
class THTMLPage {
public:
    explicit THTMLPage(std::string_view html) : html_(html) {}
    std::optional<std::string> InputValue(std::string_view name) const;
    std::optional<std::string> TextAreaText(std::string_view name) const;
    std::optional<std::vector<THTMLOption>> SelectOptions(std::string_view name) const;
    std::uint64_t CharactersExamined() const { return examined_; }

private:
    std::string_view html_;
    mutable std::uint64_t examined_ = 0;
};

// "&amp;", "&quot;", "&lt;", "&gt;", "&nbsp;", "&apos;" and "&#N;", each read
// once (a decoded '&' starts nothing new).
std::string DecodeHTMLEntities(std::string_view text);

// The text after the count-th occurrence of the marker, both lower-cased, up
// to a blank, a quote, '&', '<', '>' or a backslash; empty when the marker
// occurs fewer times.
std::string ExtractValueAfterMarker(std::string_view text, std::string_view marker, int count = 1);

// Whether `text` holds `part`, ignoring the case of ASCII letters.
bool ContainsTextIgnoreCase(std::string_view text, std::string_view part);

// Source, then a separating "---" and the field when the field is not empty.
std::string AddOptionalField(std::string_view source, std::string_view field);

// A bug's title with its occurrence count (the number between " - " and ']')
// raised by one; a title without a count stays as it is. None once the count
// has reached 9999: the bug is no longer updated.
std::optional<std::string> TitleWithIncrementedCount(std::string_view title);

} // namespace kv::crashreport
