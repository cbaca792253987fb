#pragma once
// The weather a file holds, sector by sector, and how reading it went: what
// Nimbrel's settings file and the world save are both read into, each by its
// own rules (the settings file's first occurrence wins; the save is read as
// the game server loads it).
#include "file_state.h"
#include "grid.h"
#include "sector_index.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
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
    // A number as the game server takes it for a chance: above 100 is 100,
    // and a negative one is no chance at all but a reset (NotSet).
    static StoredChance Server(std::optional<int32_t> v)
    {
        if (v && *v < 0)
            return {};
        return Of(v && *v > 100 ? 100 : v);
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

// How reading a file went.
struct WeatherRead {
    ini::ReadOutcome outcome = ini::ReadOutcome::Missing;
    int error = 0; // errno when not read
    WeatherGrid grid;
    ini::FileIdentity identity; // of the version read
    std::map<int32_t, int> otherMaps; // with tallyOtherMaps: sectors holding a number on each other map
    // What the operator should know of how the server reads it: a save in
    // sector numbers (warnings), sections outside their map (notes).
    std::vector<std::string> warnings, notes;
};

// Why a file was not read, for the operator: both readers take a FIFO,
// device or socket as EINVAL, which is "Not a regular file" here.
std::string ReadFailureReason(const WeatherRead& read);

// Which file a grid was read from.
enum class WeatherSource : uint8_t { Settings, WorldSave };

} // namespace nimbrel
