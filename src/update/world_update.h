#pragma once
// The world save update, made to what the game server reads: it reads the
// save top to bottom, a later section or key of a sector overriding an
// earlier one, and stops at the first line "[EOF]"; a section counts for the
// sector holding its position (sector 0,0 when outside the map), and a
// negative or empty chance resets both chances of its sector. One pass reads
// the save as the server does and writes the result as it goes, deciding
// each sector's edits when its section ends; an update that changes nothing
// writes nothing. A key goes where IniAccess would write it (the first
// "Sector X,Y" section, or a new one), unless the server already reads that
// value, or a later section of the sector holds the key, which the server
// would keep: then it is written there; and where a later reset of the
// sector would undo it, it goes after the reset. Everything from the first
// [EOF] on stays as it was. Memory stays bounded by the read size, not by
// the size of the file or of a line.
#include "ini_document.h"
#include "sector_sections.h"
#include "sector_index.h"
#include "world_weather.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel::ini {

struct PlannedSector {
    std::string section;            // spelled as it is to be written
    std::optional<int32_t> rain;    // written as "Rainchance" when set
    std::optional<int32_t> cold;    // written as "Coldchance" when set
    int map = 0;                    // the server's map number
};

using nimbrel::MapBounds;

// The sectors an update writes. Which sectors lie on their map is decided
// where a plan is made; the plan holds what it is given.
class UpdatePlan {
public:
    void add(PlannedSector sector);
    void reserve(size_t sectors) { sectors_.reserve(sectors); }
    // The plan index of the sector of map `map` at s, or -1.
    int at(int map, Sector s) const;
    bool empty() const { return sectors_.empty(); }
    const std::vector<PlannedSector>& sectors() const { return sectors_; }
    // The maps whose sections the update reads as the server does; by
    // default map 0 as the update grid.
    void setMaps(std::vector<MapBounds> maps) { maps_ = std::move(maps); }
    const std::vector<MapBounds>& maps() const { return maps_; }
    const MapBounds* map(int number) const;
    // The plan index of a section name (any case), or -1.
    int find(std::string_view section) const;
    // Lower case, shared by every name of the plan.
    const std::string& prefix() const { return prefix_; }
    // A cheap first test before find(): most sections of a world save are
    // items and characters.
    bool mayHold(std::string_view section) const
    {
        return section.size() >= minLength_ && section.size() <= maxLength_ &&
               NamesEqual(section.substr(0, prefix_.size()), prefix_);
    }

private:
    std::vector<MapBounds> maps_ = std::vector<MapBounds>(1); // map 0 on the update grid
    size_t minLength_ = SIZE_MAX, maxLength_ = 0;
    std::string prefix_; // lower case, shared by every name of the plan
    std::vector<PlannedSector> sectors_;
    // Sectors named as MapSectorSectionName names them (any case) are
    // found by position, without hashing a name: a world save asks for
    // thousands. Other names go through the map.
    SectorIndex spots_;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept
        {
            uint64_t h = 1469598103934665603ull; // FNV-1a over the lower-case bytes
            for (char ch : name)
                h = (h ^ static_cast<unsigned char>(LowerAscii(ch))) * 1099511628211ull;
            return static_cast<size_t>(h);
        }
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return NamesEqual(a, b); }
    };
    std::unordered_map<std::string, int, NameHash, NameEqual> index_;
};

// A chance the update copies: one that converts and lies from 0 to 100.
// Above 100 the server would read 100, and a negative value would reset
// both chances of the sector: neither is the value the settings hold.
std::optional<int32_t> CopiedChance(std::optional<int32_t> value);

// Every sector of the update grid (X = 0, 64, … 6144; Y = 0, 64, … 4096,
// columns first) whose section the settings hold, with the Rainchance and
// Coldchance values that are present, convert and are chances (0 to 100).
// Any other value is left out rather than replaced by a made-up one.
UpdatePlan PlanFromSettings(const IniDocument& settings);
// The same plan read straight from the settings file's bytes, without a
// whole document: what apply uses. With columns and rows, the sectors of a
// map that size; outside, when given, gets the sectors the settings hold
// values for that lie beyond it, in grid order.
UpdatePlan PlanFromSettingsText(std::string_view settings, int columns = kCellColumns + 1,
                                int rows = kCellRows + 1, std::vector<Sector>* outside = nullptr);
// The sectors of every map given (map 0 first, then by number), read as
// the server reads those maps. outside, when given, gets every sector the
// settings hold values for that the plan leaves out (beyond its map, or of
// a map not given), and every value it leaves out that is no chance.
struct LeftOut {
    enum class Why : uint8_t { OffMap, MapNotDeclared, NoChance };
    int map = 0;
    Sector sector;
    Why why = Why::OffMap;
    const char* key = ""; // NoChance: the key and its value
    int32_t value = 0;
};
UpdatePlan PlanFromSettingsText(std::string_view settings, const std::vector<MapBounds>& maps,
                                std::vector<LeftOut>* outside);

class UpdateSource {
public:
    virtual ~UpdateSource() = default;
    virtual uint64_t size() const = 0;               // for progress only
    virtual size_t read(char* into, size_t max) = 0; // sequential; 0 at the end
    virtual void readAt(uint64_t offset, char* into, size_t count) = 0; // bytes already read once
};

class UpdateSink {
public:
    virtual ~UpdateSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // The pieces one after another, as one write: a file sink hands them to
    // the system in one call (writev) instead of copying them together.
    virtual void writeGathered(const std::string_view* pieces, size_t count);
    // Throws away what was written: the output starts again.
    virtual void restart();
};

// What the update does with one planned key.
struct KeyFound {
    enum class Change : uint8_t { None, Replaced, Added };
    Change change = Change::None;     // None: not planned, or the server already reads the value
    std::optional<StoredChance> old;  // what the server reads now; nullopt: nothing (never set, or reset)
    std::string written;              // the value of the line it reads it from, as written (cut short)
    uint64_t writtenBytes = 0;        // that value's whole length
    std::string section;              // where it is written, when not the sector's own "Sector X,Y" section
};

// What the update found of one planned sector: whether its own "Sector X,Y"
// section was there (before the first [EOF]), and what happens to each key.
struct SectorFound {
    bool section = false;
    KeyFound rain, cold;
};

// What the update found of the save as a whole.
struct SaveFound {
    bool eof = false;              // a line "[EOF]" ends what the server reads
    uint64_t linesAfterEof = 0;    // non-blank lines after it, never read
    std::vector<SectorFound> sectors; // one per planned sector
    std::vector<int> numberMaps;   // maps whose sector sections are named by number
    std::vector<std::string> notes; // sections the server puts elsewhere than their names say
};

// Streams source through the plan, into the sink, which is asked for once a
// change is likely and may be told to restart(). Returns whether anything
// changed: when not, what went into the sink (if one was asked for) is to be
// thrown away. An empty openSink writes nothing at all (a dry run).
// progress gets 0 … 96 spread over the bytes read. found,
// when given, says what was found. chunk is the read size (tests make it
// tiny to reach every buffer boundary). The default, 1 MiB, also sets how
// much goes out in one write: the page cache takes larger writes in larger
// pieces, and at a quarter of that an update of a 50 MB save took 6 % longer.
inline constexpr size_t kDefaultChunk = size_t(1) << 20;
bool StreamUpdate(const UpdatePlan& plan, UpdateSource& source, const std::function<UpdateSink&()>& openSink,
                  const std::function<void(int)>& progress, size_t chunk = kDefaultChunk,
                  SaveFound* found = nullptr);

// In-memory source and sink, for tests and the fuzzer.
class StringSource : public UpdateSource {
public:
    explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t read(char* into, size_t max) override;
    void readAt(uint64_t offset, char* into, size_t count) override;

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

class StringSink : public UpdateSink {
public:
    void write(std::string_view bytes) override { out.append(bytes); }
    void restart() override { out.clear(); }
    std::string out;
};

} // namespace nimbrel::ini
