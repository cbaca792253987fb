// Every vector width this processor runs finds the same "[" as the plain
// byte loop: on random text dense in the bytes the filter looks at, from
// every start offset, in both kinds of search.
#include "bracket_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace nimbrel::ini;

namespace {

TEST(BracketScan, EveryWidthAgreesWithTheByteLoop)
{
    std::vector<VectorWidth> widths;
    for (VectorWidth w : {VectorWidth::Bytes16, VectorWidth::Bytes32, VectorWidth::Bytes64})
        if (static_cast<int>(w) <= static_cast<int>(WidestVectors()))
            widths.push_back(w);
    if (widths.empty())
        GTEST_SKIP() << "this build has only the byte loop";
    // "[" mostly alone in a block, sometimes crowded; after it blanks, both
    // cases of the wanted letters, the bytes folding onto them, and others.
    const std::string alphabet = std::string("[[ \t)eEsS1xX\n\r=,", 16) + std::string(1, '\0') + "\x89\xc5";
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        const size_t len = 1 + rng() % 400;
        const int density = 1 + static_cast<int>(rng() % 40); // one byte in density is from the alphabet
        std::string text(len, 'a');
        for (char& ch : text)
            if (rng() % density == 0)
                ch = alphabet[rng() % alphabet.size()];
        for (const BracketWanted wanted : {BracketWanted{false, 0}, BracketWanted{true, 's'}, BracketWanted{true, '1'}}) {
            for (size_t from = 0; from <= len; ++from) {
                const char* begin = text.data() + from;
                const char* end = text.data() + len;
                uint64_t expectedMask = 0;
                const char* expected = NextBracketBlock(VectorWidth::Bytes1, begin, end, wanted, &expectedMask);
                for (VectorWidth w : widths) {
                    uint64_t mask = 0;
                    const char* at = NextBracketBlock(w, begin, end, wanted, &mask);
                    ASSERT_EQ(at - text.data(), expected - text.data())
                        << "width " << static_cast<int>(w) << ", from " << from << ", filtered " << wanted.filtered;
                    ASSERT_EQ(mask, expectedMask)
                        << "width " << static_cast<int>(w) << ", from " << from << ", filtered " << wanted.filtered;
                }
            }
        }
    }
}

// What the filter lets through: the "[" before a blank, EOF's "e" or the
// plan's letter in either case, and nothing before an item's or a
// character's name.
TEST(BracketScan, FilterKeepsSectionStartsThatMatter)
{
    struct Case {
        const char* after;
        bool found;
    } const cases[] = {
        {"Sector 0,0]", true}, {"sector 0,0]", true}, {" Sector 0,0]", true}, {"\tSector", true},
        {"EOF]", true},        {"eof]", true},        {"WORLDITEM i_log]", false}, {"WORLDCHAR c_man]", false},
        {"1]", false},
    };
    for (const Case& c : cases) {
        // Long enough for a whole block and the byte after it.
        const std::string text = std::string(10, 'x') + "[" + c.after + std::string(80, 'x');
        uint64_t mask = 0;
        NextBracketBlock(WidestVectors(), text.data(), text.data() + text.size(), {true, 's'}, &mask);
        EXPECT_EQ(mask == (uint64_t{1} << 10), c.found) << c.after;
    }
}

} // namespace
