/*
 * Reads a server world save for the rain and cold chances of one map's sectors, and parses the
 * numbers and section names those saves use. ReadWorldWeather opens the file and feeds it chunk by
 * chunk to a WorldWeatherReader. Its State keeps three things between feeds: the unfinished line,
 * a pointer to the grid cell of the section being read, and notes on odd sector names.
 * ReadServerLine parses each line, and State::apply files the result. feed may be called any
 * number of times, then finish once to flush the last line and hand over the grid; an eof section
 * stops the reading early.
 */
#include "world_weather.h"

#include "ini_text.h"
#include "path_parts.h"
#include "platform.h"
#include "server_line.h"
#include "server_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrel {

using namespace ini;

namespace {

std::string_view Trimmed(std::string_view t)
{
    while (!t.empty() && IsBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Whether a "[" followed by ch may open a section that matters outside a
// sector's section: "sector …" or "eof", or a blank before the name.
bool MayMatter(char ch)
{
    // Lowered so that [Sector and [EOF count too.
    const char lower = LowerAscii(ch);
    return lower == 's' || lower == 'e' || IsBlank(ch);
}

// The next "[" in [from, end) that may open a section that matters, or null.
// The items and characters that fill a world save open sections too, one
// line in ten; telling them apart by the letter after the bracket, sixteen
// bytes at a time, keeps the scan at the speed of memory.
const char* FindCandidate(const char* from, const char* end)
{
#if defined(__SSE2__)
    // Each step compares 16 bytes with "[" and the 16 bytes one further on with s, e, blank and
    // tab; the lowest set bit of the mask is the first bracket followed by one of them.
    const __m128i bracket = _mm_set1_epi8('[');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i s = _mm_set1_epi8('s'), e = _mm_set1_epi8('e'), blank = _mm_set1_epi8(' '),
                  tab = _mm_set1_epi8('\t');
    // More than 16 bytes left, so the load at from + 1 still ends inside the range; the last 16
    // bytes or fewer go through the loop below.
    while (end - from > 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
        const __m128i lower = _mm_or_si128(next, caseBit); // ' ' stays ' '; '\t' becomes ')'
        const __m128i follows = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, s), _mm_cmpeq_epi8(lower, e)),
                                             _mm_or_si128(_mm_cmpeq_epi8(next, blank), _mm_cmpeq_epi8(next, tab)));
        const unsigned hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, bracket), follows)));
        if (hits != 0)
            return from + __builtin_ctz(hits);
        from += 16;
    }
#endif
    for (; from < end; ++from)
        if (*from == '[' && (from + 1 == end || MayMatter(from[1])))
            return from;
    return nullptr;
}

} // namespace

// With a leading 0 the digits are hex, with or without x: 010 is 16 and 0x1F is 31; otherwise
// decimal. Any other character, a bare 0x, or a magnitude over INT32_MAX gives nullopt.
std::optional<int32_t> ServerNumber(std::string_view text)
{
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    int64_t v = 0;
    if (text.front() == '0') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == 'x' || text.front() == 'X')) {
            text.remove_prefix(1);
            if (text.empty())
                return std::nullopt;
        }
        for (char ch : text) {
            const int d = HexDigit(ch);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
            // Checked at each digit, so the int64 never overflows; -2147483648 is refused, its
            // magnitude being over INT32_MAX.
            if (v > INT32_MAX)
                return std::nullopt;
        }
    } else {
        for (char ch : text) {
            if (ch < '0' || ch > '9')
                return std::nullopt;
            v = v * 10 + (ch - '0');
            if (v > INT32_MAX)
                return std::nullopt;
        }
    }
    return static_cast<int32_t>(negative ? -v : v);
}

StoredChance ServerChance(std::string_view value)
{
    value = Trimmed(value);
    // Blank text stays an unset chance; text that is not a number is passed on as a server chance
    // of nullopt.
    return value.empty() ? StoredChance{} : StoredChance::Server(ServerNumber(value));
}

std::optional<ServerSection> ServerSectionOf(std::string_view name)
{
    constexpr std::string_view kWord = "sector";
    // Needs the word, a blank, then 2 to 4 comma-separated numbers: sector 100,200,5,1 gives map 1
    // at 100,200, Z being dropped; without M the map is 0.
    if (name.size() <= kWord.size() || !NamesEqual(name.substr(0, kWord.size()), kWord) ||
        !IsBlank(name[kWord.size()]))
        return std::nullopt;
    std::string_view rest = name.substr(kWord.size());
    int32_t fields[4] = {0, 0, 0, 0};
    int count = 0;
    for (;;) {
        const size_t comma = rest.find(',');
        // Checked before parsing, so a fifth field fails.
        if (count == 4)
            return std::nullopt;
        const auto v = ServerNumber(rest.substr(0, comma));
        if (!v)
            return std::nullopt;
        fields[count++] = *v;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // X,Y alone, or with Z, or with Z and the map number M.
    if (count < 2 || fields[3] < 0 || fields[3] > 255)
        return std::nullopt;
    return ServerSection{fields[3], {fields[0], fields[1]}};
}

bool OutsideMap(const MapBounds& map, Sector position)
{
    // A map without a declared size is bounded by kMaxMapSide both ways.
    const int64_t width = map.declared() ? map.width : kMaxMapSide;
    const int64_t height = map.declared() ? map.height : kMaxMapSide;
    return position.x < 0 || position.y < 0 || position.x >= width || position.y >= height;
}

// Positions outside the map go to 0,0, as the server files them; others round down to their
// sector's corner, so x = 2*kSectorSize + 5 becomes 2*kSectorSize.
Sector FiledSector(const MapBounds& map, Sector position)
{
    if (OutsideMap(map, position))
        return {0, 0};
    return {position.x / kSectorSize * kSectorSize, position.y / kSectorSize * kSectorSize};
}

std::optional<Sector> ServerSectorOfSection(std::string_view name, const MapBounds& map)
{
    // Sections of other maps, and names that are no sector, give nullopt.
    const auto s = ServerSectionOf(name);
    if (!s || s->map != map.number)
        return std::nullopt;
    return FiledSector(map, s->position);
}

PositionNote PositionNoteOf(const MapBounds& map, Sector position)
{
    if (OutsideMap(map, position))
        return PositionNote::Outside;
    // Only for an undeclared map: inside kMaxMapSide but past columns*kSectorSize, where the real
    // map size decides; int64 keeps the product from overflowing.
    if (!map.declared() && (int64_t{position.x} >= int64_t{map.columns} * kSectorSize ||
                            int64_t{position.y} >= int64_t{map.rows} * kSectorSize))
        return PositionNote::BeyondGrid;
    return PositionNote::None;
}

std::string OutsideMapNote(const MapBounds& map, std::string_view name)
{
    std::string note = std::string(name) + " lies outside map " + std::to_string(map.number);
    if (map.declared())
        note += " (" + std::to_string(map.width) + " \u00d7 " + std::to_string(map.height) + ")";
    return note + ": the server puts it on sector 0,0";
}

std::string BeyondGridNote(const MapBounds& map, std::string_view name)
{
    return std::string(name) + " lies beyond the update grid: without the server's settings file it is not known "
                               "whether the server puts it on sector 0,0 (map " +
           std::to_string(map.number) + " being smaller) or on a sector of its own; it is left as it is";
}

// Keeps the first kListed notes and only counts the rest, which lines() reports as one closing
// line.
void NoteList::add(std::string note)
{
    if (notes_.size() < kListed)
        notes_.push_back(std::move(note));
    else
        ++more_;
}

std::vector<std::string> NoteList::lines() const
{
    std::vector<std::string> lines = notes_;
    if (more_ > 0)
        lines.push_back("... and " + std::to_string(more_) +
                        (more_ == 1 ? " more such section" : " more such sections"));
    return lines;
}

// Reads the position as if it were column,row counts.
bool SectorNaming::WithinCounts(const MapBounds& map, Sector position)
{
    return position.x >= 0 && position.y >= 0 && position.x < map.columns && position.y < map.rows;
}

bool SectorNaming::LooksLikeNumber(const MapBounds& map, Sector position)
{
    // Within the counts, and not a multiple of kSectorSize in both coordinates, so it is no sector
    // corner.
    return WithinCounts(map, position) && (position.x % kSectorSize != 0 || position.y % kSectorSize != 0);
}

void SectorNaming::add(const MapBounds& map, Sector position)
{
    if (map.number < 0 || map.number > 255)
        return;
    Seen& seen = seen_[map.number];
    seen.beyondCounts = seen.beyondCounts || !WithinCounts(map, position);
    seen.numberLike = seen.numberLike || LooksLikeNumber(map, position);
}

// Positions unless some name looked like numbers; then Mixed if another fell beyond the counts,
// which only a position can, else Numbers.
SectorNaming::Form SectorNaming::form(int map) const
{
    if (map < 0 || map > 255 || !seen_[map].numberLike)
        return Form::Positions;
    return seen_[map].beyondCounts ? Form::Mixed : Form::Numbers;
}

std::string SectorNumbersWarning(const std::string& name)
{
    return name + " names its sectors by number (column,row), not by position, as a faulty server build writes "
                  "them; the server will put all of them on sector 0,0 at its next start. `nimbrel-cli "
                  "fix-sector-names` rewrites them.";
}

struct WorldWeatherReader::State {
    // The grid has one cell per column and row of the map.
    explicit State(const MapBounds& m) : map(m), grid(m.columns, m.rows) {}
    MapBounds map;
    WeatherGrid grid;
    // With tallyOtherMaps: the sectors of the other maps, wherever they lie.
    bool tally = false;
    struct Other {
        int32_t map;
        SectorWeather weather;
    };
    // Maps a map and sector to an index into others.
    SectorIndex otherIndex;
    std::deque<Other> others; // stays in place while more are added: current may point into it
    SectorNaming naming;
    NoteList notes;
    SectorWeather* current = nullptr; // the sector whose section is being read
    bool stopped = false;
    std::string carry; // an unfinished line from the last feed, up to kWorldLineKept bytes
    std::optional<ServerLineStream> longLine; // one longer than that
    bool atStart = true;
    std::string head; // the first bytes, until they tell whether a BOM opens the file

    void line(std::string_view text)
    {
        // For CRLF files the CR before the newline is dropped.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // ReadServerLine is told whether a sector section is open, as a line's meaning depends on
        // it.
        apply(ReadServerLine(text, current != nullptr));
    }

    void apply(const ServerLine& l)
    {
        switch (l.kind) {
        case ServerLine::Kind::Eof:
            // An eof section ends the read; scan and feed do nothing afterwards.
            stopped = true;
            current = nullptr;
            return;
        case ServerLine::Kind::Section: {
            // Any section closes the previous one, so its Rain and Cold lines stop counting even
            // when this one is no sector.
            current = nullptr;
            if (!l.section)
                return;
            if (l.section->map != map.number) {
                if (tally)
                    current = &other(*l.section);
                return;
            }
            const Sector position = l.section->position;
            naming.add(map, position);
            switch (PositionNoteOf(map, position)) {
            case PositionNote::Outside:
                notes.add(OutsideMapNote(map, l.shownName()));
                break;
            case PositionNote::BeyondGrid:
                notes.add(BeyondGridNote(map, l.shownName()));
                break;
            case PositionNote::None:
                break;
            }
            // Outside sections are filed at 0,0 and share that sector's weather; a filed sector
            // beyond the grid gets no cell, and its lines are ignored.
            const Sector s = FiledSector(map, position);
            if (grid.inside(s.x / kSectorSize, s.y / kSectorSize))
                current = &grid.at(s.x / kSectorSize, s.y / kSectorSize);
            return;
        }
        case ServerLine::Kind::Rain:
        case ServerLine::Kind::Cold:
            if (!current)
                return;
            if (!l.chance.isSet()) // a reset: both chances as if never set
                *current = {};
            else
                (l.kind == ServerLine::Kind::Rain ? current->rain : current->cold) = l.chance;
            return;
        case ServerLine::Kind::Other:
            return;
        }
    }

    SectorWeather& other(const ServerSection& s)
    {
        // Another map's size is not known here: its sections count where a
        // map of unknown size files them.
        const Sector filed = FiledSector(MapBounds{s.map, 0, 0, 0, 0}, s.position);
        // insert gives the slot for this map and sector, negative the first time, so repeated
        // sections of one sector share an entry.
        int& i = otherIndex.insert(s.map, filed.x / kSectorSize, filed.y / kSectorSize);
        if (i < 0) {
            i = static_cast<int>(others.size());
            others.push_back({s.map, {}});
        }
        return others[static_cast<size_t>(i)].weather;
    }

    // The unfinished line at the end of a piece: kept as it is while
    // short, read as it comes once longer, so a line of any length costs
    // no more than kWorldLineKept bytes.
    void keep(std::string_view start)
    {
        if (start.size() <= kWorldLineKept)
            carry.assign(start);
        else
            readAsItComes(start);
    }
    void readAsItComes(std::string_view start)
    {
        longLine.emplace(current != nullptr);
        longLine->feed(start);
        carry.clear();
    }

    // Reads the complete lines of [p, end), p being a line start; keeps the
    // unfinished rest.
    void scan(const char* p, const char* end)
    {
        // p is the start of the line at hand; s may run ahead of it past brackets already ruled
        // out, so no byte is searched twice.
        const char* s = p; // the search for "[" goes on from here
        while (p < end && !stopped) {
            if (current) { // inside a sector's section every line counts
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (!nl)
                    break;
                line({p, static_cast<size_t>(nl - p)});
                p = s = nl + 1;
                continue;
            }
            // Elsewhere only a "sector" or "eof" section line matters.
            const char* q = FindCandidate(s, end);
            if (!q)
                break;
            // Walks back over blanks: the bracket counts only with nothing but blanks between it
            // and the line start.
            const char* k = q;
            while (k > p && IsBlank(k[-1]))
                --k;
            if (k != p && k[-1] != '\n') {
                s = q + 1;
                continue;
            }
            p = k;
            const char* n = q + 1;
            while (n < end && IsBlank(*n))
                ++n;
            // Only blanks after the bracket so far: the line is left for the next feed.
            if (n == end)
                break;
            if (!MayMatter(*n)) { // "[ WORLDITEM …", blanks first
                s = q + 1;
                continue;
            }
            // A section line still without its newline waits for the next feed, from p.
            const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
            if (!nl)
                break;
            line({p, static_cast<size_t>(nl - p)});
            p = s = nl + 1;
        }
        // Lines skipped outside sections need no keeping; only the piece after the last newline is
        // kept, since the next feed continues it.
        if (stopped || p >= end)
            return;
        const char* last = platform::FindLastByte(p, static_cast<size_t>(end - p), '\n');
        const char* from = last ? last + 1 : p;
        keep({from, static_cast<size_t>(end - from)});
    }
};

WorldWeatherReader::WorldWeatherReader(const MapBounds& map) : s_(std::make_unique<State>(map)) {}
WorldWeatherReader::~WorldWeatherReader() = default;

SectorNaming::Form WorldWeatherReader::naming() const { return s_->naming.form(s_->map.number); }
std::vector<std::string> WorldWeatherReader::notes() const { return s_->notes.lines(); }

bool WorldWeatherReader::stopped() const { return s_->stopped; }

void WorldWeatherReader::tallyOtherMaps() { s_->tally = true; }

std::map<int32_t, int> WorldWeatherReader::otherMaps() const
{
    std::map<int32_t, int> counts;
    for (const State::Other& o : s_->others)
        if (o.weather.rain.state == StoredChance::State::Number || o.weather.cold.state == StoredChance::State::Number)
            ++counts[o.map];
    return counts;
}

void WorldWeatherReader::feed(std::string_view bytes)
{
    State& s = *s_;
    if (s.stopped || bytes.empty())
        return;
    if (s.atStart) { // a BOM is not part of the first line, as apply reads it
        s.head.append(bytes);
        // While every byte so far matches the start of the BOM, waits for more before deciding.
        if (s.head.size() < kBom.size() && kBom.substr(0, s.head.size()) == s.head)
            return;
        s.atStart = false;
        const std::string head = std::move(s.head);
        std::string_view rest = head;
        if (rest.substr(0, kBom.size()) == kBom)
            rest.remove_prefix(kBom.size());
        feedLines(rest);
        return;
    }
    feedLines(bytes);
}

void WorldWeatherReader::feedLines(std::string_view bytes)
{
    State& s = *s_;
    if (bytes.empty())
        return;
    // First completes the line left from the last feed with the bytes up to the first newline, so
    // scan again starts at a line start.
    if (s.longLine || !s.carry.empty()) {
        const size_t nl = bytes.find('\n');
        const std::string_view rest = bytes.substr(0, nl);
        // The joined line outgrows kWorldLineKept: from here it streams into longLine instead of
        // being kept whole.
        if (!s.longLine && s.carry.size() + rest.size() > kWorldLineKept)
            s.readAsItComes(s.carry);
        if (s.longLine)
            s.longLine->feed(rest);
        else
            s.carry.append(rest);
        if (nl == std::string_view::npos)
            return;
        if (s.longLine) {
            s.apply(s.longLine->finish());
            s.longLine.reset();
        } else {
            s.line(s.carry);
            s.carry.clear();
        }
        bytes.remove_prefix(nl + 1);
    }
    s.scan(bytes.data(), bytes.data() + bytes.size());
}

WeatherGrid WorldWeatherReader::finish()
{
    State& s = *s_;
    if (s.atStart && !s.head.empty()) { // fewer bytes than a BOM has, and not one
        s.atStart = false;
        const std::string head = std::move(s.head);
        feedLines(head);
    }
    // Flushes a last line that had no newline, unless an eof section stopped the read.
    if (!s.stopped && s.longLine)
        s.apply(s.longLine->finish());
    else if (!s.stopped && !s.carry.empty())
        s.line(s.carry);
    s.carry.clear();
    s.longLine.reset();
    s.current = nullptr;
    return std::move(s.grid);
}

WeatherGrid WorldWeatherFromText(std::string_view bytes, const MapBounds& map)
{
    WorldWeatherReader reader(map);
    reader.feed(bytes);
    return reader.finish();
}

WeatherRead ReadWorldWeather(const std::string& path, const MapBounds& map, bool tallyOtherMaps)
{
    WeatherRead result;
    const int fd = platform::OpenForReading(path);
    if (fd < 0) {
        result.error = errno;
        result.outcome = errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{fd};
    FileStat st {};
    if (!platform::StatFd(fd, st) || !S_ISREG(st.st_mode)) {
        // A directory gives EISDIR; a failed stat or any other non-regular file gives EINVAL.
        result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        result.outcome = ReadOutcome::Unreadable;
        return result;
    }
    platform::AdviseSequential(fd);
    result.identity = IdentityOf(st);
    constexpr size_t kChunk = kWorldReadChunk;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    WorldWeatherReader reader(map);
    if (tallyOtherMaps)
        reader.tallyOtherMaps();
    // Stops early once an eof section is read, leaving the rest of the file unread.
    while (!reader.stopped()) {
        const long long n = platform::ReadSome(fd, buf.get(), kChunk);
        if (n < 0) {
            result.error = errno;
            result.outcome = ReadOutcome::Unreadable;
            // A read error drops what was gathered, so a partial grid is never returned as read.
            result.grid = WeatherGrid();
            return result;
        }
        if (n == 0)
            break;
        reader.feed({buf.get(), static_cast<size_t>(n)});
    }
    result.grid = reader.finish();
    result.otherMaps = reader.otherMaps();
    result.outcome = ReadOutcome::Read;
    // Only a save naming every sector by number gets the warning; Mixed gets none.
    if (reader.naming() == SectorNaming::Form::Numbers)
        result.warnings.push_back(SectorNumbersWarning(BaseOf(path)));
    result.notes = reader.notes();
    return result;
}

} // namespace nimbrel
