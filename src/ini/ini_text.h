#pragma once
// The byte-level rules of the INI text shared by the in-memory document and
// the streaming world save update: how one line is classified, how names
// compare, and how a value text becomes a number. Files are bytes, never
// decoded text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::ini {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

inline bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
inline char LowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// ASCII letters compare without regard to case; every other byte exactly.
bool NamesEqual(std::string_view a, std::string_view b);
std::string LowerName(std::string_view name);
bool IsBlankText(std::string_view text);

enum class LineKind : uint8_t {
    Other,   // kept, never read
    Section, // "[name]" with anything after the last "]"
    Comment, // first non-blank byte is ";"
    Key,     // contains "=": a key line when it stands under a section line
};

// Where the parts of one line's text (its ending excluded) lie. For a
// section line [nameBegin, nameEnd) is the trimmed name; for a key line it
// is the trimmed key name and [valueBegin, valueEnd) the trimmed value. An
// empty value sits at the end of the text, which is where a new one goes.
struct LineInfo {
    LineKind kind = LineKind::Other;
    uint32_t nameBegin = 0, nameEnd = 0;
    uint32_t valueBegin = 0, valueEnd = 0;

    std::string_view name(std::string_view text) const { return text.substr(nameBegin, nameEnd - nameBegin); }
    std::string_view value(std::string_view text) const { return text.substr(valueBegin, valueEnd - valueBegin); }
};

// Classifies a line's text. Whether a Key line really is a key depends on
// whether a section line stands above it, which only the caller knows.
LineInfo ClassifyLine(std::string_view text);

// One matching outer pair of double or single quotes removed.
std::string_view Unquote(std::string_view value);

// Decimal, or hexadecimal after "$", "x", "X", "0x" or "0X"; leading blanks
// and a sign allowed; the digits must run to the end. Up to eight
// significant hex digits form a 32-bit pattern; decimal must fit in int32.
std::optional<int32_t> ConvertInt(std::string_view text);

// The value as ReadInt sees it: unquoted, then converted.
inline std::optional<int32_t> ValueAsInt(std::string_view value) { return ConvertInt(Unquote(value)); }

} // namespace nimbrel::ini
