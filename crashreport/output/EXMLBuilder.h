#pragma once
// The XML copy of a log file: a small element writer (TXMLItem) and the
// conversion of each report of the log from its numbered text form (header
// sections, call-stack, modules and processes tables, assembler listing, CPU
// block) into elements. The 8-bit texts of the log are read in the ANSI code
// page and written as character references, so a document is 7-bit and
// well-formed whatever the report holds.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::crashreport {

class TXMLItem;

// Owns its elements.
class TXMLItems {
public:
    TXMLItems() = default;
    ~TXMLItems();
    TXMLItems(const TXMLItems&) = delete;
    TXMLItems& operator=(const TXMLItems&) = delete;

    TXMLItem* AddItem(std::string_view itemName);
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    TXMLItem* operator[](int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }

private:
    friend class TXMLItem;
    std::vector<std::unique_ptr<TXMLItem>> items_;
};

class TXMLItem {
public:
    explicit TXMLItem(std::string_view name);
    TXMLItem(const TXMLItem&) = delete;
    TXMLItem& operator=(const TXMLItem&) = delete;

    const std::string& Name() const noexcept { return FName; }
    const std::string& Value() const noexcept { return FValue; }
    void SetValue(std::string_view value);
    TXMLItem* Parent() const noexcept { return FParent; }
    TXMLItems& Items() noexcept { return FItems; }

    TXMLItem* AddItem(std::string_view itemName);
    // The value is escaped; names are not checked and duplicates are kept.
    void AddField(std::string_view fieldName, std::string_view fieldValue);
    // The element with its children, indented, every line ending in CR LF.
    std::string XMLText();
    void SaveXMLToFile(const std::string& fileName);

private:
    friend class TXMLItems;
    void Render(std::string& output, const std::string& spaces);

    std::string FName;
    std::string FValue;
    std::string FEncodedValue;
    std::string FFields;
    TXMLItems FItems;
    TXMLItem* FParent = nullptr;
};

// The 8-bit text (ANSI code page) as XML text: "&", "<", ">", the quotes and
// every character outside 7-bit printable ASCII as a decimal character
// reference of at least three digits ("&#060;", "&#8364;"); a character XML
// does not allow (most control characters) as U+FFFD.
std::string EscapeXMLText(std::string_view text);

// One report of a log (its numbered text form) as a <Log> element; protected
// names are deciphered with the log's password.
std::string ReportXML(const std::string& reportText, const std::string& password);
// "<Doc>" with every report's element, indented.
std::string LogXMLDocument(const std::vector<std::string>& reports, const std::string& password);
// The text written as it stands, each line followed by CR LF.
void SaveXMLText(const std::string& fileName, const std::string& xml);

// The reporter services' XML copy: the log copy read back, its password
// asked through the PasswordRequest event, its XML written to the file.
void SaveXMLLogCopyFile(const std::string& logCopyFileName, const std::string& xmlFileName);

} // namespace kv::crashreport
