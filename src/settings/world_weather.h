#pragma once
// The weather a file holds for the sectors of the update grid, read by the
// rules of whoever reads that file:
//  - a world save as the game server loads it: "Sector X,Y" sections (what
//    apply writes) and the server's own "SECTOR X,Y,Z,M" (M the map number,
//    0 when left out), a later section or key overriding an earlier one key
//    by key, nothing read after a line "[EOF]", numbers with a leading 0
//    taken as hexadecimal;
//  - the settings file by the engine's own rules (first occurrence wins),
//    as the hover and apply see it.
// The world save is streamed: one pass, memory bounded by the longest line.
#include "file_state.h"
#include "grid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class IniAccess;

struct StoredChance {
    enum class State : uint8_t { NotSet, Number, NotANumber };
    State state = State::NotSet;
    int32_t value = 0; // meaningful for Number only

    bool isSet() const { return state != State::NotSet; }
    bool inRange() const { return state == State::Number && value >= 0 && value <= 100; }
    friend bool operator==(const StoredChance&, const StoredChance&) = default;
};

struct SectorWeather {
    StoredChance rain;
    StoredChance cold;
    friend bool operator==(const SectorWeather&, const SectorWeather&) = default;
};

// One entry per point of the update grid: X = 0, 64, … 6144 and
// Y = 0, 64, … 4096 (97 × 65), one column and row beyond the map.
class WeatherGrid {
public:
    static constexpr int kColumns = kCellColumns + 1;
    static constexpr int kRows = kCellRows + 1;

    WeatherGrid() : cells_(kColumns * kRows) {}
    // c, r outside the grid give an unset sector.
    const SectorWeather& at(int c, int r) const
    {
        static const SectorWeather none;
        return inside(c, r) ? cells_[static_cast<size_t>(r * kColumns + c)] : none;
    }
    SectorWeather& at(int c, int r) { return cells_[static_cast<size_t>(r * kColumns + c)]; }
    const SectorWeather& at(Sector s) const;
    static bool inside(int c, int r) { return c >= 0 && c < kColumns && r >= 0 && r < kRows; }
    // Sectors that hold the rain value (or the cold value).
    int countSet(bool rain) const;

private:
    std::vector<SectorWeather> cells_;
};

// The server's reading of a number: optional blanks and sign, then decimal
// digits, or hexadecimal digits when the first digit is 0 (010 is 16; an "x"
// after that 0 is allowed). Anything else does not convert.
std::optional<int32_t> ServerNumber(std::string_view text);

// The grid sector a world save section name stands for, if any.
std::optional<Sector> WorldSectorOfSection(std::string_view name);

// Reads a world save in pieces. feed() the bytes in order, then finish().
class WorldWeatherReader {
public:
    WorldWeatherReader();
    ~WorldWeatherReader();
    // Reads what complete lines the bytes hold; the rest is kept for the
    // next call.
    void feed(std::string_view bytes);
    WeatherGrid finish();
    // True once an "[EOF]" line has been met: later bytes are not looked at.
    bool stopped() const;

private:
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
};

// Streams the world save at path. Never throws: a missing or unreadable
// file gives an empty grid and says so.
WeatherRead ReadWorldWeather(const std::string& path);
// The settings file at path, first occurrence winning.
WeatherRead ReadSettingsWeather(const std::string& path);
WeatherGrid SettingsWeatherFromText(std::string_view bytes);


enum class WeatherSource : uint8_t { Settings, WorldSave };

// The last grid read for a file, read again only when the file on disk is
// no longer the version it was read from (one stat per call otherwise).
class WeatherCache {
public:
    const WeatherRead& get(const std::string& path, WeatherSource source);
    // Changes whenever get() read the file again.
    uint64_t revision() const { return revision_; }

private:
    bool valid_ = false;
    bool suspect_ = false;
    std::string path_;
    WeatherSource source_ = WeatherSource::Settings;
    WeatherRead read_;
    uint64_t revision_ = 0;
};

// Writes the weather of the world save into the settings file the way
// "Set !" writes it ("Sector X,Y" with RainChance and ColdChance, each key
// only where the world save holds a number), in one commit. Returns how many
// sectors got a key. Throws UserError: the world save cannot be read, or
// "Unable to write to <settings>".
int ImportFromWorldSave(const std::string& worldSavePath, const std::string& settingsPath);

} // namespace nimbrel
