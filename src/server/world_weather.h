#pragma once
// The weather a world save holds for the sectors of the update grid, read
// as the game server loads it: "Sector X,Y" sections (what
//    apply writes) and the server's own "SECTOR X,Y,Z,M" (M the map number,
//    0 when left out), a later section or key overriding an earlier one key
//    by key, nothing read after a line "[EOF]", numbers with a leading 0
//    taken as hexadecimal;
// The world save is streamed: one pass, in memory bounded by the read size,
// however long its lines.
#include "file_state.h"
#include "grid.h"
#include "sector_index.h"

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

struct StoredChance {
    enum class State : uint8_t { NotSet, Number, NotANumber };
    State state = State::NotSet;
    int32_t value = 0; // meaningful for Number only

    bool isSet() const { return state != State::NotSet; }
    bool inRange() const { return state == State::Number && value >= 0 && value <= 100; }
    // A value as read: a number, or a text that does not convert.
    static StoredChance Of(std::optional<int32_t> v)
    {
        return v ? StoredChance{State::Number, *v} : StoredChance{State::NotANumber, 0};
    }
    friend bool operator==(const StoredChance&, const StoredChance&) = default;
};

struct SectorWeather {
    StoredChance rain;
    StoredChance cold;
    friend bool operator==(const SectorWeather&, const SectorWeather&) = default;
};

// The sectors of a map from 0,0 that hold a value: by default on the update
// grid, X = 0, 64, … 6144 and Y = 0, 64, … 4096 (97 × 65), one column and
// row beyond the map. Memory follows the sectors held, not the map's area.
class WeatherGrid {
public:
    static constexpr int kColumns = kCellColumns + 1;
    static constexpr int kRows = kCellRows + 1;

    explicit WeatherGrid(int columns = kColumns, int rows = kRows) : columns_(columns), rows_(rows) {}
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // c, r outside the grid, or not held, give an unset sector.
    const SectorWeather& at(int c, int r) const
    {
        static const SectorWeather none;
        const int i = inside(c, r) ? index_.find(0, c, r) : -1;
        return i < 0 ? none : cells_[static_cast<size_t>(i)].weather;
    }
    // The sector's entry, made when there is none; c, r inside the grid.
    // Stays in place while others are made.
    SectorWeather& at(int c, int r)
    {
        int& i = index_.insert(0, c, r);
        if (i < 0) {
            i = static_cast<int>(cells_.size());
            cells_.push_back({{c, r}, {}});
        }
        return cells_[static_cast<size_t>(i)].weather;
    }
    const SectorWeather& at(Sector s) const;
    bool inside(int c, int r) const { return c >= 0 && c < columns_ && r >= 0 && r < rows_; }
    // Sectors that hold the rain value (or the cold value).
    int countSet(bool rain) const;
    // The cells with an entry, columns first, then rows.
    std::vector<Cell> held() const;

private:
    int columns_, rows_;
    struct Entry {
        Cell cell;
        SectorWeather weather;
    };
    std::deque<Entry> cells_;
    SectorIndex index_;
};

// The server's reading of a number: optional blanks and sign, then decimal
// digits, or hexadecimal digits when the first digit is 0 (010 is 16; an "x"
// after that 0 is allowed). Anything else does not convert.
std::optional<int32_t> ServerNumber(std::string_view text);

// The map and sector a world save section name stands for, as the server
// reads it ("Sector X,Y" or "SECTOR X,Y,Z,M", any case, numbers as
// ServerNumber reads them; M is 0 when left out).
struct ServerSection {
    int32_t map = 0;
    Sector sector;
};
std::optional<ServerSection> ServerSectionOf(std::string_view name);
// The sector of map `map` a world save section name stands for, as the
// server reads it ("Sector X,Y" or "SECTOR X,Y,Z,M", any case, numbers as
// ServerNumber reads them), at any distance from the origin.
std::optional<Sector> ServerSectorOfSection(std::string_view name, int32_t map = 0);
// The same, limited to the update grid.
std::optional<Sector> WorldSectorOfSection(std::string_view name);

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
    // The sectors of map `map`, on a grid that size.
    explicit WorldWeatherReader(int map = 0, int columns = WeatherGrid::kColumns, int rows = WeatherGrid::kRows);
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

private:
    void feedLines(std::string_view bytes);
    struct State;
    std::unique_ptr<State> s_;
};

WeatherGrid WorldWeatherFromText(std::string_view bytes);

// How reading a file went.
struct WeatherRead {
    ini::ReadOutcome outcome = ini::ReadOutcome::Missing;
    int error = 0; // errno when not read
    WeatherGrid grid;
    ini::FileIdentity identity; // of the version read
    std::map<int32_t, int> otherMaps; // with tallyOtherMaps: sectors holding a number on each other map
};

// Streams the world save at path. Never throws: a missing or unreadable
// file gives an empty grid and says so.
WeatherRead ReadWorldWeather(const std::string& path, int map = 0, int columns = WeatherGrid::kColumns,
                             int rows = WeatherGrid::kRows, bool tallyOtherMaps = false);
} // namespace nimbrel
