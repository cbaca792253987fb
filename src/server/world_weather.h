#pragma once
// The weather a world save holds for the sectors of a map, read as the game
// server loads it: top to bottom, to the first line "[EOF]", a later section
// or key overriding an earlier one. A sector section ("Sector X,Y", what
// apply writes, or the server's own "SECTOR X,Y,Z,M", M the map number, 0
// when left out) names a position, not a sector's corner: it counts for the
// sector holding that point, and one outside its map for the map's sector
// 0,0. A chance with a leading 0 is hexadecimal, one above 100 counts as
// 100, and a negative or empty one resets both chances of the sector, as if
// never set.
// The world save is streamed: one pass, in memory bounded by the read size,
// however long its lines.
#include "grid.h"
#include "sector_weather.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The server's reading of a number: optional blanks and sign, then decimal
// digits, or hexadecimal digits when the first digit is 0 (010 is 16; an "x"
// after that 0 is allowed). Anything else does not convert.
std::optional<int32_t> ServerNumber(std::string_view text);
// A chance key's value as the server reads it: NotSet (a reset of both
// chances) when empty or negative, 100 when above.
StoredChance ServerChance(std::string_view value);

// What a world save section name stands for, as the server reads it
// ("Sector X,Y" or "SECTOR X,Y,Z,M", any case, numbers as ServerNumber
// reads them; M is 0 when left out, and only maps 0 to 255 exist): a
// position on a map, anywhere, not yet a sector.
struct ServerSection {
    int32_t map = 0;
    Sector position;
};
std::optional<ServerSection> ServerSectionOf(std::string_view name);

// One of the server's maps: its number, the sectors from 0,0 that lie on it
// (columns × rows), and its size in world units as its settings declare it.
// 0 × 0 is a map whose size is not known (no server settings file): map 0 is
// then the update grid, 97 × 65 sectors, X 0 to 6144 and Y 0 to 4096.
struct MapBounds {
    int number = 0;
    int columns = kCellColumns + 1, rows = kCellRows + 1;
    int32_t width = 0, height = 0;
    bool declared() const { return width > 0 && height > 0; }
};

// Whether the server finds a position outside its map. Of a map whose size
// is not known only what lies outside every map a server may declare is
// (a negative position, or one 65536 or beyond): a guess could move the
// sections of real sectors onto sector 0,0, and apply would then write into
// them.
bool OutsideMap(const MapBounds& map, Sector position);
// The sector the server files a section of this map under: the one holding
// its position, or sector 0,0 when the position lies outside the map.
Sector FiledSector(const MapBounds& map, Sector position);
// Both at once: the sector of the map a section name stands for, as the
// server files it, at any distance from the origin; nullopt for a name of
// no sector of this map.
std::optional<Sector> ServerSectorOfSection(std::string_view name, const MapBounds& map = {});

// "SECTOR -64,0 lies outside map 0: the server puts it on sector 0,0", with
// the map's size where it is known. name as written.
std::string OutsideMapNote(const MapBounds& map, std::string_view name);
// Of a map whose size is not known: a section beyond the update grid, which
// the server puts on sector 0,0 should the map be smaller than that.
std::string BeyondGridNote(const MapBounds& map, std::string_view name);
// Whether a note of either kind is due for a section of this map.
enum class PositionNote : uint8_t { None, Outside, BeyondGrid };
PositionNote PositionNoteOf(const MapBounds& map, Sector position);

// Notes on single sections, a few of them: a save with thousands says so
// in one more line.
class NoteList {
public:
    static constexpr size_t kListed = 10;
    void add(std::string note);
    // The notes, and "... and N more" after the first kListed.
    std::vector<std::string> lines() const;

private:
    std::vector<std::string> notes_;
    size_t more_ = 0;
};

// Whether the sector sections of a map name positions, as the server reads
// them, or sector numbers (column,row), as a faulty server build writes them
// and then reads as positions, all of them near sector 0,0. A map is in
// sector numbers when every one of its sector sections lies within its
// column and row counts (X < 112 on a map 7168 wide) and some are not
// multiples of 64; holding such sections and others beyond those counts, it
// is mixed. Sections that are all multiples of 64 are corners: positions.
class SectorNaming {
public:
    enum class Form : uint8_t { Positions, Numbers, Mixed };
    // A sector section of the map, by its position.
    void add(const MapBounds& map, Sector position);
    Form form(int map) const;
    // Whether the section would be read as a sector number on its map.
    static bool LooksLikeNumber(const MapBounds& map, Sector position);
    static bool WithinCounts(const MapBounds& map, Sector position);

private:
    struct Seen {
        bool beyondCounts = false; // a section outside the column and row counts
        bool numberLike = false;   // one within them and not on a corner
    };
    Seen seen_[256];
};

// What the operator is told of a save whose sectors are named by number;
// name is the file's name as given.
std::string SectorNumbersWarning(const std::string& name);

// The read size for a world save. 256 KiB: read in pieces this size, the
// bytes are still in the processor's cache when the scan reads them (a
// 50 MB scan took 17 ms of CPU with 1 MiB pieces, 14 ms with these).
inline constexpr size_t kWorldReadChunk = size_t(1) << 18;
// A line that runs on from one piece into the next is kept whole up to
// this many bytes; a longer one (a long text item) is read as its bytes
// come, in a few bytes of state, so no line makes the reader grow.
inline constexpr size_t kWorldLineKept = 4096;

// Reads a world save in pieces. feed() the bytes in order, then finish().
class WorldWeatherReader {
public:
    // The sectors of one map, on a grid of its columns × rows.
    explicit WorldWeatherReader(const MapBounds& map = {});
    ~WorldWeatherReader();
    // Also counts the sectors of every other map that hold a number: where
    // the weather is, when the map read holds none. Before the first feed().
    void tallyOtherMaps();
    // Those counts by map, once finish() has run; maps without one left out.
    std::map<int32_t, int> otherMaps() const;
    // Reads what complete lines the bytes hold; an unfinished line is kept
    // for the next call, or read as it comes once it is long.
    void feed(std::string_view bytes);
    WeatherGrid finish();
    // True once an "[EOF]" line has been met: later bytes are not looked at.
    bool stopped() const;
    // Once finished: how the map's sector sections are named, and notes on
    // the sections the server puts elsewhere than their names say.
    SectorNaming::Form naming() const;
    std::vector<std::string> notes() const;

private:
    void feedLines(std::string_view bytes);
    struct State;
    std::unique_ptr<State> s_;
};

WeatherGrid WorldWeatherFromText(std::string_view bytes, const MapBounds& map = {});

// Streams the world save at path. Never throws: a missing or unreadable
// file gives an empty grid and says so.
WeatherRead ReadWorldWeather(const std::string& path, const MapBounds& map = {}, bool tallyOtherMaps = false);
} // namespace nimbrel
