// The text rules of IniAccess, byte for byte, as tables of small files.
#include "ini_access.h"
#include "ini_text.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace nimbrel;
using namespace nimbrel::testing;
using namespace std::string_literals;

namespace {

// One call of IniAccess::WriteInt, applied in table order to a single IniAccess. The names are
// std::string, so names built with the s literal keep any NUL bytes inside them.
struct Write {
    std::string section, key;
    int32_t value;
};

// A write case: the file's bytes before, the writes in call order, and the exact bytes expected
// once Release has run. `what` labels a failing row in the test output.
struct WriteCase {
    const char* what;
    std::string before;
    std::vector<Write> writes;
    std::string after;
};

// TempDirTest supplies path(), which gives the file name each case writes and then reads back.
class IniWriteRules : public TempDirTest, public ::testing::WithParamInterface<WriteCase> {};

// The UTF-8 byte-order mark. The BOM rows show that it stays in front and is skipped when the
// first line is matched.
const std::string kBom = "\xEF\xBB\xBF";

// Every row checks bytes exactly. For example, in "lone CR is text, CRLF is ending", "k=1\r\r\n"
// ends its line with \r\n, so the value is "1\r"; it is replaced whole, giving "k=2\r\n". In "CRLF
// first", added lines take \r\n from the "[A]" line, even though "x=1" ends with \n.
const WriteCase kWriteCases[] = {
    // Replacing: only the value's bytes change.
    {"value between blanks", "[A]\r\n  Key = 10 \r\n", {{"A", "Key", 70}}, "[A]\r\n  Key = 70 \r\n"},
    {"quoted value replaced whole", "[A]\nk=\"10\"\n", {{"A", "k", 7}}, "[A]\nk=7\n"},
    {"empty value at end of text", "[A]\nk=  \t\r\nx=1\n", {{"A", "k", 7}}, "[A]\nk=  \t7\r\nx=1\n"},
    {"nothing after =", "[A]\nk=", {{"A", "k", -5}}, "[A]\nk=-5"},
    {"names in other case: one key", "[sector 1280,704]\nRainchance=10\n", {{"Sector 1280,704", "RainChance", 70}},
     "[sector 1280,704]\nRainchance=70\n"},
    {"section line with blanks and trailing text", "  [ A ] ; note\nk=1\n", {{"A", "k", 2}},
     "  [ A ] ; note\nk=2\n"},
    {"name up to the last ]", "[a]b]\nk=1\n", {{"a]b", "k", 2}}, "[a]b]\nk=2\n"},
    {"lone CR is text, CRLF is ending", "[A]\nk=1\r\r\n", {{"A", "k", 2}}, "[A]\nk=2\r\n"},
    {"bytes above 127 and NUL compare exactly", "[S\xC3\xA9\0]\nk=1\n"s,
     {{"S\xC3\xA9\0"s, "k", 2}, {"S\xC3\x89\0"s, "k", 3}}, "[S\xC3\xA9\0]\nk=2\n[S\xC3\x89\0]\nk=3\n"s},
    // Duplicates: only the first section and its first key are written.
    {"duplicate key and section", "[A]\nk=1\nk=2\n[a]\nk=3\n", {{"A", "k", 9}, {"A", "j", 5}},
     "[A]\nk=9\nk=2\nj=5\n[a]\nk=3\n"},
    {"first section without keys still takes the key", "[A]\n[A]\nk=1\n", {{"A", "k", 2}},
     "[A]\nk=2\n[A]\nk=1\n"},
    {"comment is never a key", "[A]\n;k=1\n", {{"A", "k", 2}}, "[A]\n;k=1\nk=2\n"},
    {"line without = is not a key", "[A]\nk\n", {{"A", "k", 1}}, "[A]\nk\nk=1\n"},
    {"lines before any section belong to none", "k=1\n[B]\n", {{"A", "k", 2}}, "k=1\n[B]\n[A]\nk=2\n"},
    {"no closing ] is no section line", "[A\nk=1\n", {{"A", "k", 1}}, "[A\nk=1\n[A]\nk=1\n"},
    // Adding a key: after the section's last non-blank line.
    {"after last non-blank line", "[A]\nx=1\n\n \t\n[B]\ny=1\n", {{"A", "k", 2}},
     "[A]\nx=1\nk=2\n\n \t\n[B]\ny=1\n"},
    {"after the section line when the rest is blank", "[A]\n\n[B]\n", {{"A", "k", 1}}, "[A]\nk=1\n\n[B]\n"},
    {"a comment is non-blank", "[A]\nx=1\n; note\n\n", {{"A", "k", 1}}, "[A]\nx=1\n; note\nk=1\n\n"},
    {"last line gets an ending first", "[A]\r\nx=1", {{"A", "k", 2}}, "[A]\r\nx=1\r\nk=2\r\n"},
    {"a blank last line keeps lacking its ending", "[A]\nx=1\n  ", {{"A", "k", 2}}, "[A]\nx=1\nk=2\n  "},
    {"two new keys in call order", "[A]\n", {{"A", "R", 1}, {"A", "C", 2}}, "[A]\nR=1\nC=2\n"},
    // Adding a section: at the end, or before a closing [EOF].
    {"new section at the end", "[A]\nx=1\n", {{"B", "k", 1}, {"B", "j", 2}}, "[A]\nx=1\n[B]\nk=1\nj=2\n"},
    {"end without final ending", "[A]\nx=1", {{"B", "k", 1}}, "[A]\nx=1\n[B]\nk=1\n"},
    {"blank last line", "[A]\nx=1\n\n", {{"B", "k", 1}}, "[A]\nx=1\n\n[B]\nk=1\n"},
    {"before closing EOF", "[A]\nx=1\n\n[EOF]\n", {{"B", "k", 1}, {"C", "k", 2}},
     "[A]\nx=1\n\n[B]\nk=1\n[C]\nk=2\n[EOF]\n"},
    {"EOF in any case, blanks, text after it", "[A]\r\n[ eof ]\r\ngarbage\r\n", {{"B", "k", 1}},
     "[A]\r\n[B]\r\nk=1\r\n[ eof ]\r\ngarbage\r\n"},
    {"EOF without an ending", "[A]\nx=1\n[EOF]", {{"B", "k", 1}}, "[A]\nx=1\n[B]\nk=1\n[EOF]"},
    {"EOF that is not the last section line", "[EOF]\n[A]\nx=1\n", {{"B", "k", 1}}, "[EOF]\n[A]\nx=1\n[B]\nk=1\n"},
    {"key added to an existing section before EOF", "[A]\nx=1\n[EOF]\n", {{"A", "k", 1}, {"B", "k", 2}},
     "[A]\nx=1\nk=1\n[B]\nk=2\n[EOF]\n"},
    {"empty file", "", {{"A", "k", 1}}, "[A]\nk=1\n"},
    // Line endings of added lines: those of the first line that has one.
    {"CRLF first", "[A]\r\nx=1\n", {{"B", "k", 1}}, "[A]\r\nx=1\n[B]\r\nk=1\r\n"},
    {"LF first", "[A]\nx=1\r\n", {{"A", "k", 1}}, "[A]\nx=1\r\nk=1\n"},
    {"no line ends: LF", "[A]", {{"A", "k", 1}}, "[A]\nk=1\n"},
    // The byte-order mark stays in front and is not part of the first line.
    {"BOM kept", kBom + "[A]\r\nk=1\r\n", {{"a", "K", 2}}, kBom + "[A]\r\nk=2\r\n"},
    {"BOM alone", kBom, {{"A", "k", 1}}, kBom + "[A]\nk=1\n"},
    {"BOM then EOF", kBom + "[EOF]", {{"A", "k", 1}}, kBom + "[A]\nk=1\n[EOF]"},
    {"bytes that only look like a BOM later", "x\n\xEF\xBB\xBF[A]\n", {{"A", "k", 1}},
     "x\n\xEF\xBB\xBF[A]\n[A]\nk=1\n"},
};

// Writes the before bytes to disk, applies every write, and then releases the object. The file is
// read back only after Release, so the comparison sees what IniAccess left on disk.
TEST_P(IniWriteRules, Bytes)
{
    // The parameter row that gtest instantiated this test with.
    const WriteCase& c = GetParam();
    const std::string file = path("f.ini");
    WriteFile(file, c.before);
    IniAccess ini(file);
    for (const Write& w : c.writes)
        ini.WriteInt(w.section, w.key, w.value);
    ini.Release();
    // Streaming `what` names the failing row, since rows are otherwise told apart only by their
    // index.
    EXPECT_EQ(ReadFile(file), c.after) << c.what;
}

// Makes one test for each row of kWriteCases.
INSTANTIATE_TEST_SUITE_P(Table, IniWriteRules, ::testing::ValuesIn(kWriteCases));

// A read case: one file's content and the expected answers of HasSection, HasKey and ReadInt for a
// single section and key.
struct ReadCase {
    const char* what;
    std::string content;
    std::string section, key;
    bool hasSection, hasKey;
    // Where hasKey is true but value is -99, the key exists and its text does not convert.
    // Examples are the "unmatched quotes" and "empty value" rows.
    int32_t value; // ReadInt with fallback -99
};

class IniReadRules : public TempDirTest, public ::testing::WithParamInterface<ReadCase> {};

// Quote removal happens before conversion. For example, 'k='0x1F'' loses its matching quotes, and
// "0x1F" converts to 31. " 12" inside quotes still gives 12 because leading blanks are allowed,
// but "12 " gives the fallback, just as "5 " does in the conversion table.
const ReadCase kReadCases[] = {
    {"section line without keys", "[A]\n\n;c=1\nnote\n", "A", "k", false, false, -99},
    {"empty key name counts", "[A]\n=5\n", "A", "", true, true, 5},
    {"names without regard to case", "[a]\nK = 1\n", "A", "k", true, true, 1},
    {"later duplicate section is never read", "[A]\nk=1\n[A]\nj=2\n", "A", "j", true, false, -99},
    {"first duplicate without keys hides the second", "[A]\n\n[A]\nk=1\n", "A", "k", false, false, -99},
    {"first duplicate key wins", "[A]\nk=1\nk=2\n", "A", "k", true, true, 1},
    {"keys before any section are no keys", "k=1\n[A]\n", "A", "k", false, false, -99},
    {"double quotes removed", "[A]\nk = \"12\"\n", "A", "k", true, true, 12},
    {"single quotes removed", "[A]\nk='0x1F'\n", "A", "k", true, true, 31},
    {"unmatched quotes stay", "[A]\nk=\"12'\n", "A", "k", true, true, -99},
    {"a lone quote stays", "[A]\nk=\"\n", "A", "k", true, true, -99},
    {"blanks inside quotes", "[A]\nk=\" 12\"\n", "A", "k", true, true, 12},
    {"trailing blank inside quotes", "[A]\nk=\"12 \"\n", "A", "k", true, true, -99},
    {"CRLF is no part of the value", "[A]\r\nk=7\r\n", "A", "k", true, true, 7},
    {"a lone CR is", "[A]\nk=7\r", "A", "k", true, true, -99},
    {"BOM is no part of the first line", kBom + "[A]\nk=1", "A", "k", true, true, 1},
    {"bytes above 127 compare exactly", "[S\xC3\xA9]\nk=1\n", "S\xC3\x89", "k", false, false, -99},
    {"NUL in a key name", "[A]\nk\0=1\n"s, "A", "k\0"s, true, true, 1},
    {"a section line ends a section", "[A]\n[B]\nk=1\n", "A", "k", false, false, -99},
    {"comment that looks like a section", "[A]\n;[B]\nk=1\n", "A", "k", true, true, 1},
    {"empty value", "[A]\nk=\n", "A", "k", true, true, -99},
};

// The three queries run against one IniAccess over an unchanged file. Nothing is written, so the
// test never calls Release.
TEST_P(IniReadRules, Reads)
{
    const ReadCase& c = GetParam();
    const std::string file = path("f.ini");
    WriteFile(file, c.content);
    IniAccess ini(file);
    EXPECT_EQ(ini.HasSection(c.section), c.hasSection) << c.what;
    EXPECT_EQ(ini.HasKey(c.section, c.key), c.hasKey) << c.what;
    // -99 is the fallback, so it appears wherever the key is missing or its text does not convert.
    EXPECT_EQ(ini.ReadInt(c.section, c.key, -99), c.value) << c.what;
}

// Makes one test for each row of kReadCases.
INSTANTIATE_TEST_SUITE_P(Table, IniReadRules, ::testing::ValuesIn(kReadCases));

// Decimal and hexadecimal texts.
TEST(IniConversion, DecAndHex)
{
    // An empty optional means ConvertInt yields no value, which ReadInt replaces with its
    // fallback. Hex prefixes are 0x, $ or x, in any case. A sign may come before the prefix ("-$1"
    // gives -1) but not after it ("$-1" fails). Hex text is taken as 32 bits, so "$FFFFFFFF" is -1
    // and "$80000000" is INT_MIN. "$100000000" does not fit in 32 bits, and decimal 2147483648
    // fails as well.
    const std::pair<std::string, std::optional<int32_t>> table[] = {
        {"007", 7}, {"0x1F", 31}, {"$1F", 31}, {"x1f", 31}, {"X1F", 31}, {"0X1f", 31}, {"-12", -12}, {"+12", 12},
        {" \t5", 5}, {"0", 0}, {"-0", 0}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"00000000000000000000042", 42}, {"$FFFFFFFF", -1}, {"$80000000", INT_MIN}, {"0x000000001F", 31},
        {"-$1", -1}, {"-0x10", -16},
        // Texts that give the fallback.
        {"12a", {}}, {"abc", {}}, {"", {}}, {" ", {}}, {"-", {}}, {"+", {}}, {"0x", {}}, {"$", {}}, {"5 ", {}},
        {"- 5", {}}, {"+-5", {}}, {"1e3", {}}, {"2147483648", {}}, {"-2147483649", {}},
        {"99999999999999999999", {}}, {"$100000000", {}}, {"0x1G", {}}, {"$-1", {}}, {"0x 1", {}}, {"1.5", {}},
    };
    // The text is printed in quotes so that empty and blank-only inputs are visible in a failure
    // message.
    for (const auto& [text, expected] : table)
        EXPECT_EQ(ini::ConvertInt(text), expected) << '"' << text << '"';
}

} // namespace
