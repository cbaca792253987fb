/*
 * Implements the byte-level helpers: name comparison and lowering that fold only ASCII letters,
 * blank tests over spaces and tabs, line classification with offsets into the text, quote
 * stripping and integer conversion. IniDocument uses ClassifyLine's offsets both to read names and
 * values and to replace a value in place.
 */
#include "ini_text.h"

namespace nimbrel::ini {

bool NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string LowerName(std::string_view name)
{
    std::string s(name);
    for (char& ch : s)
        ch = LowerAscii(ch);
    return s;
}

bool IsBlankText(std::string_view text)
{
    for (char ch : text)
        if (!IsBlank(ch))
            return false;
    return true;
}

namespace {

// Trims blanks from [b, e) of text.
void Trim(std::string_view text, size_t& b, size_t& e)
{
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
}

} // namespace

LineInfo ClassifyLine(std::string_view text)
{
    LineInfo info;
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size())
        return info;
    if (text[first] == '[') {
        // rfind takes the last "]", so "[a]b]" names "a]b"; without a "]" after the "[", the line
        // falls through to the comment and key tests.
        const size_t close = text.rfind(']');
        if (close != std::string_view::npos && close > first) {
            // The name is trimmed, so "[ Name ]" gives "Name" and "[]" an empty name.
            size_t b = first + 1, e = close;
            Trim(text, b, e);
            info.kind = LineKind::Section;
            info.nameBegin = static_cast<uint32_t>(b);
            info.nameEnd = static_cast<uint32_t>(e);
            return info;
        }
    }
    if (text[first] == ';') {
        info.kind = LineKind::Comment;
        return info;
    }
    // The first "=" splits the line, so "a=b=c" has name "a" and value "b=c"; a line with no "="
    // is Other.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return info;
    size_t nb = first, ne = eq;
    Trim(text, nb, ne);
    size_t vb = eq + 1, ve = text.size();
    Trim(text, vb, ve);
    // An empty value sits at the text's end, where Write appends a new one; e.g. "k =  " gives
    // valueBegin = valueEnd = 5.
    if (vb == ve)
        vb = ve = text.size();
    info.kind = LineKind::Key;
    info.nameBegin = static_cast<uint32_t>(nb);
    info.nameEnd = static_cast<uint32_t>(ne);
    info.valueBegin = static_cast<uint32_t>(vb);
    info.valueEnd = static_cast<uint32_t>(ve);
    return info;
}

std::string_view Unquote(std::string_view value)
{
    // Both ends must hold the same quote, so a value opened by one kind and closed by the other
    // stays as it is, and so does a lone quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<int32_t> ConvertInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // A bare "$", "x" or "X" also starts hex, after an optional sign; e.g. "-$FF" is hex FF,
    // negated.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it fails, as does an empty or all-blank text.
    if (i == text.size())
        return std::nullopt;
    if (hex) {
        uint32_t bits = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const char ch = text[i];
            uint32_t d;
            if (ch >= '0' && ch <= '9')
                d = static_cast<uint32_t>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                d = static_cast<uint32_t>(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                d = static_cast<uint32_t>(ch - 'A' + 10);
            else
                return std::nullopt;
            // Leading zeros are not counted, so "0x000000001" passes while nine significant digits
            // fail.
            if (significant > 0 || d != 0)
                ++significant;
            if (significant > 8)
                return std::nullopt;
            bits = (bits << 4) | d;
        }
        // The sign applies to the 32-bit pattern, wrapping like the machine does.
        if (negative)
            bits = 0u - bits;
        return static_cast<int32_t>(bits);
    }
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        // Any other byte, a trailing blank included, fails the whole conversion.
        if (ch < '0' || ch > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (ch - '0');
        // The bound 2^31 lets "-2147483648" through, and magnitude stops within one digit step
        // above it, so int64 never overflows.
        if (magnitude > int64_t{1} << 31)
            return std::nullopt;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    // Only positive 2147483648 is left to reject here.
    if (v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

} // namespace nimbrel::ini
