// A world save line read from its bytes as they come answers as the whole
// line does, however long the line and however it is cut; and the weather
// reader, which reads long lines so, reads the same values at any piece size.
#include "chances.h"
#include "server_line.h"
#include "world_weather.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace nimbrel {
void PrintTo(const ServerLine& l, std::ostream* os)
{
    static const char* kinds[] = {"other", "eof", "section", "rain", "cold"};
    *os << kinds[static_cast<int>(l.kind)];
    if (l.section)
        *os << " map " << l.section->map << " " << l.section->position.x << "," << l.section->position.y;
    if (l.section)
        *os << " \"" << l.name << (l.nameWhole ? "\"" : "\"...");
    if (l.kind == ServerLine::Kind::Rain || l.kind == ServerLine::Kind::Cold) {
        *os << " ";
        PrintTo(l.chance, os);
        *os << " [" << l.valueBegin << ", " << l.valueEnd << ") \"" << l.written << "\"";
    }
    if (l.blank)
        *os << " blank";
}
} // namespace nimbrel

namespace {

ServerLine Streamed(std::string_view line, size_t piece, bool inSector)
{
    ServerLineStream s(inSector);
    for (size_t i = 0; i < line.size(); i += piece)
        s.feed(line.substr(i, piece));
    return s.finish();
}

// Lines at the edges of the server's reading: section names, "EOF", the
// two keys, numbers, and what only looks like them.
const char* const kLines[] = {
    "[Sector 64,0]", "  [ sector\t64 , 0 , 0 , 0 ]  tail", "[SECTOR 6144,4096,0,0]", "[Sector 64,0,0,1]",
    "[Sector 64,0,0,255]", "[Sector 64,0,0,256]", "[Sector 64,0,0,-1]", "[Sector 64,0,0,0,0]", "[Sector 64,0,]",
    "[Sector 64]", "[Sector64,0]", "[Sectors 64,0]", "[Sector 65,0]", "[Sector -64,0]", "[Sector 0x40,0]",
    "[Sector 0100,0]", "[Sector 64,0]]", "[Sector 64,0] ; ]", "[Sector 64,0] ] [Sector 0,0]", "[Sector 64,0",
    "[Sector ]", "[Sector]", "[sector\t]", "[EOF]", "[ eof ]\t", "[EOF]]", "[EOF] x ]", "[E OF]", "[EO]",
    "[EOFF]", "[EOF", "[", "]", "[]", "[ ]", "[=]", "[Rainchance=1", "Rainchance=40", "  rainCHANCE  =  0x1F  ",
    "Coldchance\t=\t007\t", "Rainchance=", "Rainchance= ", "Rainchance=-5", "Rainchance=- 5", "Rainchance=+0",
    "Rainchance=-", "Rainchance=0x", "Rainchance=0x ", "Rainchance=0 x", "Rainchance=00x5", "Rainchance=0ff",
    "Rainchance=2147483647", "Rainchance=2147483648", "Rainchance=0x7FFFFFFF", "Rainchance=080000000",
    "Rainchance=12a", "Rainchance=150", "Rainchance=-1", "[Sector 20,11,0,0]", "Rainchance=4 0", "Rainchance=1=2", "Rainchance=\"4\"", "Rain chance=1", "Rainchancex=1",
    "Rainchanc=1", "Rainchance", "Coldchance=7", "Coldchance =", "; Rainchance=1", "x=[Sector 64,0]",
    "=Rainchance", "Rainchance=5\r6", "[EO\rF]", "\rRainchance=1", "", "   ",
};

// The same line drawn out where a long run changes nothing (blanks, leading
// zeros, what follows the last "]") or everything: every blank and every
// "0" in turn made a run of thousands, a long tail, a long start of blanks.
std::vector<std::string> DrawnOut(const std::string& line)
{
    constexpr size_t kRun = 5000; // beyond what the reader keeps whole
    std::vector<std::string> v = {line, line + std::string(kRun, 'x'), std::string(kRun, ' ') + line,
                                  line + std::string(kRun, ']')};
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '0')
            v.push_back(line.substr(0, i) + std::string(kRun, line[i]) + line.substr(i + 1));
    return v;
}

TEST(ServerLineStream, AnswersAsTheWholeLine)
{
    static_assert(kWorldLineKept < 5000);
    for (const char* base : kLines) {
        for (const std::string& line : DrawnOut(base)) {
            // With the ending's "\r" and without: the line's text is the same.
            for (const std::string& bytes : {line, line + "\r"}) {
                for (const bool inSector : {false, true}) {
                    const ServerLine whole = ReadServerLine(line, inSector);
                    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, bytes.size()}) {
                        ASSERT_EQ(Streamed(bytes, std::max<size_t>(piece, 1), inSector), whole)
                            << '"' << base << "\" drawn out to " << bytes.size() << " bytes, pieces of " << piece
                            << (inSector ? ", in a sector's section" : "");
                    }
                }
            }
        }
    }
}

// What a long line means: the answers themselves, where only a long line
// can carry them; and for a long name or value, what is kept of it and
// where the value lies, which apply rewrites without holding the line.
TEST(ServerLineStream, LongLinesMeanWhatTheServerReads)
{
    const std::string run(100000, ' '), zeros(100000, '0'), junk(100000, 'x');
    using K = ServerLine::Kind;
    const struct {
        std::string line;
        K kind;
        std::optional<ServerSection> section;
        StoredChance chance;
        std::string kept; // the name or value kept
        bool whole = true;
        uint64_t valueBegin = 0, valueEnd = 0;
    } cases[] = {
        {"[" + run + "Sector 64,0" + run + "]", K::Section, ServerSection{0, {64, 0}}, {}, "Sector 64,0"},
        {"[Sector 64,0]" + junk, K::Section, ServerSection{0, {64, 0}}, {}, "Sector 64,0"},
        {"[Sector 1" + zeros + "]", K::Section, std::nullopt, {}, ""}, // a number too large: no sector
        {"[Sector 64,0" + zeros.substr(0, 60) + ",0]", K::Section, ServerSection{0, {64, 0}}, {},
         "Sector 64,0" + zeros.substr(0, 53), false},
        {"[Sector 64,0] ]" + junk, K::Section, std::nullopt, {}, ""},
        {"[Sector 64,0" + junk, K::Other, std::nullopt, {}, ""}, // no "]": no section line
        {"[EOF" + run + "]\r", K::Eof, std::nullopt, {}, ""},
        {"Rainchance=" + zeros + "17", K::Rain, std::nullopt, Num(0x17), zeros.substr(0, kLineTextKept), true, 11,
         11 + zeros.size() + 2},
        {"Rainchance=0x" + zeros + "1F" + run, K::Rain, std::nullopt, Num(31), "0x" + zeros.substr(0, 62), true, 11,
         13 + zeros.size() + 2},
        {"Rainchance=" + run, K::Rain, std::nullopt, kUnset, "", true, 11 + run.size(), 11 + run.size()}, // a reset
        {"Coldchance=4" + zeros, K::Cold, std::nullopt, kNaN, "4" + zeros.substr(0, 63), true, 11,
         12 + zeros.size()}, // too large
        {"Coldchance=40" + run + "x" + run, K::Cold, std::nullopt, kNaN, "40" + run.substr(0, 62), true, 11,
         14 + run.size()},
        {"Coldchance" + run + "=" + run + "5", K::Cold, std::nullopt, Num(5), "5", true, 11 + 2 * run.size(),
         12 + 2 * run.size()},
        {"DESCRIPTION=" + junk, K::Other, std::nullopt, {}, ""},
    };
    for (const auto& c : cases) {
        const std::string text = c.line.back() == '\r' ? c.line.substr(0, c.line.size() - 1) : c.line;
        for (const ServerLine& l : {Streamed(c.line, 4096, true), ReadServerLine(text, true)}) {
            SCOPED_TRACE(c.line.substr(0, 40));
            EXPECT_EQ(l.kind, c.kind);
            EXPECT_EQ(l.section.has_value(), c.section.has_value());
            if (l.section && c.section) {
                EXPECT_EQ(*l.section, *c.section);
            }
            EXPECT_EQ(l.chance, c.chance);
            if (c.kind == K::Section && c.section) {
                EXPECT_EQ(l.name, c.kept);
                EXPECT_EQ(l.nameWhole, c.whole);
            }
            if (c.kind == K::Rain || c.kind == K::Cold) {
                EXPECT_EQ(l.written, c.kept);
                EXPECT_EQ(l.valueBegin, c.valueBegin);
                EXPECT_EQ(l.valueEnd, c.valueEnd);
            }
        }
    }
}

// A save whose long lines stand around the lines that matter: before and
// after section lines, as section lines, as values; and after [EOF].
std::string SaveWithLongLines()
{
    const auto junk = [](size_t n) { return std::string(n, 'x'); };
    const auto blanks = [](size_t n) { return std::string(n, ' '); };
    return "[WORLDITEM i_book]\nTEXT=" + junk(20000) + "\n" +                           //
           "[Sector 64,0]\nDESC=" + junk(9000) + "\nRainchance=40\n" +                  // 1,0: rain 40
           "[" + blanks(6000) + "SECTOR 128,0,0,0" + blanks(6000) + "]\n" +             // 2,0
           "Coldchance=" + std::string(7000, '0') + "17\n" +                            //   cold 0x17
           "Rainchance=12" + blanks(8000) + "x\n" +                                     //   rain not a number
           "[Sector 192,0] " + junk(5000) + "\r\n" +                                    // 3,0
           "Rainchance=" + blanks(5000) + "33" + blanks(5000) + "\r\n" +                //   rain 33
           "[" + junk(5000) + "\n" +                                                    // no section line:
           "Coldchance=9\n" +                                                           //   3,0 goes on
           "[Sector 256,0] ; x ]" + junk(5000) + "\n" +                                 // no sector
           "Rainchance=1\n" +                                                           //   read by none
           "[SECTOR 320,0,0,1]\nRainchance=" + junk(5000) + "\n" +                      // another map
           "[Sector 320,0]\n" + "Coldchance=0x" + std::string(6000, '0') + "1F\n" +     // 5,0: cold 31
           "[EOF" + blanks(5000) + "]\r\n" +                                            // the end
           "[Sector 0,0]\nRainchance=1\n";
}

TEST(WorldWeather, LongLinesReadTheSameInAnyPieces)
{
    const struct {
        std::string text;
        std::vector<std::pair<int, SectorWeather>> sectors; // on row 0, by column
    } saves[] = {
        {SaveWithLongLines(),
         {{1, {Num(40), kUnset}},
          {2, {kNaN, Num(0x17)}},
          {3, {Num(33), Num(9)}},
          {4, {kUnset, kUnset}},
          {5, {kUnset, Num(31)}},
          {0, {kUnset, kUnset}}}},
        // The last line, without an ending, is long.
        {"[Sector 0,0]\nRainchance=" + std::string(9000, '0') + "7", {{0, {Num(7), kUnset}}}},
    };
    for (const auto& save : saves) {
        const WeatherGrid whole = WorldWeatherFromText(save.text);
        for (const auto& [c, w] : save.sectors) {
            EXPECT_EQ(whole.at(c, 0).rain, w.rain) << "sector " << c;
            EXPECT_EQ(whole.at(c, 0).cold, w.cold) << "sector " << c;
        }
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{4097}, kWorldReadChunk}) {
            WorldWeatherReader reader;
            for (size_t i = 0; i < save.text.size(); i += piece)
                reader.feed(std::string_view(save.text).substr(i, piece));
            const WeatherGrid g = reader.finish();
            for (int c = 0; c < WeatherGrid::kColumns; ++c)
                for (int r = 0; r < WeatherGrid::kRows; ++r)
                    ASSERT_EQ(g.at(c, r), whole.at(c, r)) << "pieces of " << piece << ", sector " << c << "," << r;
        }
    }
}

} // namespace
