#include "world_update.h"

#include "grid.h"
#include "section_read.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrel::ini {

namespace {

// Digits as std::to_string writes a number from 0 to max: no sign, no
// leading zero.
bool CanonicalNumber(std::string_view text, int32_t max, int32_t& value)
{
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    return value <= max;
}

// The sector a section name spelled as SectorSectionName spells one stands
// for, at any distance up to max.
std::optional<Sector> CanonicalSectorOfName(std::string_view name, int32_t maxX, int32_t maxY)
{
    constexpr std::string_view kPrefix = "sector ";
    if (name.size() < kPrefix.size() || !NamesEqual(name.substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const size_t comma = name.find(',');
    int32_t x = 0, y = 0;
    if (comma == std::string_view::npos || !CanonicalNumber(name.substr(0, comma), maxX, x) ||
        !CanonicalNumber(name.substr(comma + 1), maxY, y) || x % kSectorSize || y % kSectorSize)
        return std::nullopt;
    return Sector{x, y};
}

// The map and sector of a name spelled as MapSectorSectionName spells one
// for a map from 1 up: "Sector X,Y,0,M".
std::optional<std::pair<int, Sector>> CanonicalMapSectorOfName(std::string_view name)
{
    const size_t first = name.find(',');
    const size_t third = first == std::string_view::npos ? first : name.find(',', first + 1);
    if (third == std::string_view::npos || name.substr(third, 3) != ",0,")
        return std::nullopt;
    int32_t map = 0;
    if (!CanonicalNumber(name.substr(third + 3), 255, map) || map == 0)
        return std::nullopt;
    const auto s = CanonicalSectorOfName(name.substr(0, third), INT32_MAX, INT32_MAX);
    if (!s)
        return std::nullopt;
    return std::make_pair(static_cast<int>(map), *s);
}

// The name SectorSectionName gives the sector at a grid position.
std::string SectionNameOfCell(int cell, int rows)
{
    return SectorSectionName({cell / rows * kSectorSize, cell % rows * kSectorSize});
}

} // namespace

int GridCellOfName(std::string_view name, int columns, int rows)
{
    const auto s = CanonicalSectorOfName(name, (columns - 1) * kSectorSize, (rows - 1) * kSectorSize);
    return s ? s->x / kSectorSize * rows + s->y / kSectorSize : -1;
}

std::string MapSectorSectionName(int map, Sector sector)
{
    std::string name = SectorSectionName(sector);
    if (map != 0)
        name += ",0," + std::to_string(map);
    return name;
}

void UpdatePlan::addMap(int number, int columns, int rows)
{
    if (number != 0 && !otherMap(number))
        maps_.push_back({number, columns, rows, std::vector<int>(static_cast<size_t>(columns) * rows, -1)});
}

const UpdatePlan::OtherMap* UpdatePlan::otherMap(int number) const
{
    for (const OtherMap& m : maps_)
        if (m.number == number)
            return &m;
    return nullptr;
}

int UpdatePlan::at(int map, Sector s) const
{
    const int c = s.x / kSectorSize, r = s.y / kSectorSize;
    if (s.x < 0 || s.y < 0 || s.x % kSectorSize || s.y % kSectorSize)
        return -1;
    if (map == 0)
        return c < columns_ && r < rows_ ? atCell(c * rows_ + r) : -1;
    const OtherMap* m = otherMap(map);
    if (!m || c >= m->columns || r >= m->rows)
        return -1;
    return m->byCell[static_cast<size_t>(c * m->rows + r)];
}

void UpdatePlan::add(PlannedSector sector)
{
    minLength_ = std::min(minLength_, sector.section.size());
    maxLength_ = std::max(maxLength_, sector.section.size());
    const std::string& name = sector.section;
    if (sectors_.empty()) {
        prefix_ = LowerName(name);
    } else {
        size_t n = 0;
        while (n < prefix_.size() && n < name.size() && prefix_[n] == LowerAscii(name[n]))
            ++n;
        prefix_.resize(n);
    }
    const int index = static_cast<int>(sectors_.size());
    OtherMap* m = nullptr;
    Sector at{};
    if (const auto onMap = sector.map != 0 ? CanonicalMapSectorOfName(name) : std::nullopt) {
        at = onMap->second;
        for (OtherMap& candidate : maps_)
            if (candidate.number == onMap->first)
                m = &candidate;
    }
    if (m && at.x / kSectorSize < m->columns && at.y / kSectorSize < m->rows) {
        int& slot = m->byCell[static_cast<size_t>(at.x / kSectorSize * m->rows + at.y / kSectorSize)];
        if (slot < 0)
            slot = index;
    } else if (const int cell = sector.map == 0 ? GridCellOfName(name, columns_, rows_) : -1; cell >= 0) {
        if (byCell_.empty())
            byCell_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), -1);
        int& slot = byCell_[static_cast<size_t>(cell)];
        if (slot < 0) // the first sector of a name is the one found
            slot = index;
    } else {
        index_.emplace(name, index);
    }
    sectors_.push_back(std::move(sector));
}

int UpdatePlan::find(std::string_view section) const
{
    if (const int cell = GridCellOfName(section, columns_, rows_); cell >= 0)
        return atCell(cell);
    if (!maps_.empty())
        if (const auto onMap = CanonicalMapSectorOfName(section))
            return at(onMap->first, onMap->second);
    if (index_.empty())
        return -1;
    const auto it = index_.find(section);
    return it == index_.end() ? -1 : it->second;
}

UpdatePlan PlanFromSettings(const IniDocument& settings)
{
    // Only the file's own sections are looked at: a settings file names a
    // handful of sectors, the grid has thousands.
    std::vector<int> cells;
    settings.ForEachSectionName([&](std::string_view lower) {
        if (const int cell = GridCellOfName(lower); cell >= 0)
            cells.push_back(cell);
    });
    // Sorted rather than marked on a grid-sized table: a handful of
    // sections should cost a handful of steps.
    std::sort(cells.begin(), cells.end()); // grid order: columns by X, then Y
    UpdatePlan plan;
    auto valueOf = [&](const std::string& section, std::string_view key) -> std::optional<int32_t> {
        const auto text = settings.Value(section, key);
        return text ? ValueAsInt(*text) : std::nullopt;
    };
    for (const int cell : cells) {
        std::string section = SectionNameOfCell(cell, kCellRows + 1);
        if (!settings.HasSection(section))
            continue;
        PlannedSector p{section, valueOf(section, "Rainchance"), valueOf(section, "Coldchance")};
        if (p.rain || p.cold)
            plan.add(std::move(p));
    }
    return plan;
}

void UpdateSink::writeGathered(const std::string_view* pieces, size_t count)
{
    std::string joined;
    for (size_t i = 0; i < count; ++i)
        joined.append(pieces[i]);
    write(joined);
}

UpdatePlan PlanFromSettingsText(std::string_view settings, int columns, int rows, std::vector<Sector>* outside)
{
    std::vector<LeftOut> left;
    UpdatePlan plan = PlanFromSettingsText(settings, {MapBounds{0, columns, rows}}, outside ? &left : nullptr);
    if (outside)
        for (const LeftOut& l : left)
            if (l.map == 0)
                outside->push_back(l.sector);
    return plan;
}

UpdatePlan PlanFromSettingsText(std::string_view settings, const std::vector<MapBounds>& maps,
                                std::vector<LeftOut>* outside)
{
    // Slots only for the sections the file holds, found by grid position:
    // no name is built or hashed for a sector that is not there.
    struct Grid {
        MapBounds bounds;
        std::vector<int> slotOfCell;
    };
    std::vector<Grid> grids;
    for (const MapBounds& m : maps)
        grids.push_back({m, std::vector<int>(static_cast<size_t>(m.columns) * static_cast<size_t>(m.rows), -1)});
    std::sort(grids.begin(), grids.end(), [](const Grid& a, const Grid& b) { return a.bounds.number < b.bounds.number; });
    auto gridOf = [&](int number) -> Grid* {
        for (Grid& g : grids)
            if (g.bounds.number == number)
                return &g;
        return nullptr;
    };
    Grid* map0 = gridOf(0);
    std::deque<SectionKeys> slots; // grows without moving what it holds
    std::map<std::tuple<int, int32_t, int32_t>, int> beyond; // left out: by map, X, Y
    ReadSections(
        settings,
        [&](std::string_view lower) -> SectionKeys* {
            int* slot = nullptr;
            if (const int cell = map0 ? GridCellOfName(lower, map0->bounds.columns, map0->bounds.rows) : -1; cell >= 0) {
                slot = &map0->slotOfCell[static_cast<size_t>(cell)];
            } else {
                std::optional<std::pair<int, Sector>> at;
                if (const auto s = CanonicalSectorOfName(lower, INT32_MAX, INT32_MAX))
                    at = std::make_pair(0, *s);
                else
                    at = CanonicalMapSectorOfName(lower);
                if (!at)
                    return nullptr;
                Grid* g = gridOf(at->first);
                const int c = at->second.x / kSectorSize, r = at->second.y / kSectorSize;
                if (g && c < g->bounds.columns && r < g->bounds.rows)
                    slot = &g->slotOfCell[static_cast<size_t>(c * g->bounds.rows + r)];
                else if (outside)
                    slot = &beyond.try_emplace({at->first, at->second.x, at->second.y}, -1).first->second;
                else
                    return nullptr;
            }
            if (*slot < 0) {
                *slot = static_cast<int>(slots.size());
                slots.emplace_back();
            }
            return &slots[static_cast<size_t>(*slot)];
        },
        {"Rainchance", "Coldchance"});
    UpdatePlan plan(map0 ? map0->bounds.columns : 0, map0 ? map0->bounds.rows : 0);
    for (const Grid& g : grids)
        plan.addMap(g.bounds.number, g.bounds.columns, g.bounds.rows);
    auto valueOf = [](const std::optional<std::string>& text) { return text ? ValueAsInt(*text) : std::nullopt; };
    auto holds = [&](const SectionKeys& keys) { return keys.present && (valueOf(keys.values[0]) || valueOf(keys.values[1])); };
    for (const Grid& g : grids) {
        for (size_t cell = 0; cell < g.slotOfCell.size(); ++cell) { // grid order: columns by X, then Y
            if (g.slotOfCell[cell] < 0)
                continue;
            const SectionKeys& keys = slots[static_cast<size_t>(g.slotOfCell[cell])];
            if (!holds(keys))
                continue;
            const int c = static_cast<int>(cell) / g.bounds.rows, r = static_cast<int>(cell) % g.bounds.rows;
            plan.add({MapSectorSectionName(g.bounds.number, {c * kSectorSize, r * kSectorSize}),
                      valueOf(keys.values[0]), valueOf(keys.values[1]), g.bounds.number});
        }
    }
    if (outside)
        for (const auto& [key, slot] : beyond)
            if (holds(slots[static_cast<size_t>(slot)]))
                outside->push_back({std::get<0>(key), {std::get<1>(key), std::get<2>(key)}, gridOf(std::get<0>(key)) != nullptr});
    return plan;
}

size_t StringSource::read(char* into, size_t max)
{
    const size_t n = std::min(max, bytes_.size() - pos_);
    if (n > 0) // an empty view may have no data at all, and memcpy wants a real pointer
        std::memcpy(into, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void StringSource::readAt(uint64_t offset, char* into, size_t count)
{
    if (count > 0)
        std::memcpy(into, bytes_.data() + offset, count);
}

namespace {

// Finds "[" bytes 64 at a time. A world save's section lines lie about a
// hundred bytes apart, so one memchr call per line spends more on the call
// than on the search; here one block's mask answers several calls. A
// filtered search also leaves out every "[" followed by a byte that can
// start no name the scan looks for (items and characters, mostly), so
// those lines cost nothing at all. The mask stays valid while the bytes
// under it do: reset() whenever the buffer moves.
class BracketFinder {
public:
    // The bytes a filtered search wants after "[": a blank, "e" of EOF,
    // and the first letter of the plan's names, in either case.
    void setFirstLetter(char lower)
    {
        const char wanted[kWanted] = {' ', '\t', 'e', 'E', lower,
                                      (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower};
        std::copy(wanted, wanted + kWanted, wanted_);
#if defined(__SSE2__)
        for (int i = 0; i < kWanted; ++i)
            wantedBytes_[i] = _mm_set1_epi8(wanted[i]);
#endif
    }

    void reset() { block_ = nullptr; }

    const char* find(const char* from, const char* end, bool filtered)
    {
        for (;;) {
            if (!block_ || filtered != filtered_ || from < block_ || from >= block_ + kBlock) {
                // A filtered block looks one byte past itself.
                if (end - from < static_cast<std::ptrdiff_t>(kBlock + 1)) {
                    block_ = nullptr; // the bytes past end are not read yet
                    return static_cast<const char*>(std::memchr(from, '[', static_cast<size_t>(end - from)));
                }
                block_ = from;
                filtered_ = filtered;
                mask_ = filtered ? FilteredMaskOf(from) : MaskOf(from);
            }
            const uint64_t m = mask_ & (~uint64_t{0} << (from - block_));
            if (m)
                return block_ + __builtin_ctzll(m);
            from = block_ + kBlock;
        }
    }

private:
    static constexpr size_t kBlock = 64;
    static constexpr int kWanted = 6;

    static uint64_t MaskOf(const char* p)
    {
        uint64_t m = 0;
#if defined(__SSE2__)
        const __m128i bracket = _mm_set1_epi8('[');
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket)))) << (16 * i);
        }
#else
        for (size_t i = 0; i < kBlock; ++i)
            m |= uint64_t(p[i] == '[') << i;
#endif
        return m;
    }

    uint64_t FilteredMaskOf(const char* p) const
    {
        uint64_t m = 0;
#if defined(__SSE2__)
        const __m128i bracket = _mm_set1_epi8('[');
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1));
            __m128i ok = _mm_setzero_si128();
            for (const __m128i& w : wantedBytes_)
                ok = _mm_or_si128(ok, _mm_cmpeq_epi8(next, w));
            const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(bytes, bracket), ok);
            m |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * i);
        }
#else
        for (size_t i = 0; i < kBlock; ++i)
            m |= uint64_t(p[i] == '[' && std::find(wanted_, wanted_ + kWanted, p[i + 1]) != wanted_ + kWanted) << i;
#endif
        return m;
    }

    char wanted_[kWanted] = {};
#if defined(__SSE2__)
    __m128i wantedBytes_[kWanted] = {};
#endif
    const char* block_ = nullptr;
    bool filtered_ = false;
    uint64_t mask_ = 0;
};

// The first pass: reads the save as the server does, up to its first
// [EOF], and notes for every planned sector where its own "Sector X,Y"
// section is, where its key lines may be added, and the last line of each
// key in any section the server reads for that sector. Only section lines
// that may start a sector's name or EOF are looked at outside those
// sections, so the items and characters that fill a save cost a bracket
// search each.
class Scanner {
public:
    struct Spot { // the last line of a key that the server reads
        bool found = false;
        bool afterOwn = false; // at or after the sector's own section line
        uint64_t valueBegin = 0, valueEnd = 0;
        std::string text;    // the value as written
        std::string section; // the section it stands in, as written
    };
    struct SectorScan {
        bool own = false;            // its own "Sector X,Y" section is there
        uint64_t addAt = 0;          // after that section's last non-blank line
        bool addAtEnded = true;      // that line has an ending
        std::string ownName;         // as written
        Spot keys[2];                // Rainchance, Coldchance
    };

    Scanner(const UpdatePlan& plan, UpdateSource& source, const std::function<void(int)>& progress, int lastPosition,
            size_t chunk)
        : plan_(plan), source_(source), progress_(progress), lastPosition_(lastPosition),
          chunk_(std::max<size_t>(chunk, 1)), size_(source.size())
    {
        sectors_.resize(plan.sectors().size());
        nextThreshold_ = Threshold(0);
        if (!plan.prefix().empty())
            brackets_.setFirstLetter(plan.prefix()[0]);
    }

    std::vector<SectorScan> sectors_;
    std::string ending_ = "\n"; // of added lines: as the first line's, "\n" when it has none
    uint64_t bomLen_ = 0;
    uint64_t headEnd_ = 0;      // where the server stops reading: the first [EOF] line, or the end
    bool eof_ = false;          // an [EOF] line was met
    uint64_t linesAfterEof_ = 0;
    char lastHeadByte_ = '\n';  // the byte before headEnd_, '\n' when none

    void run()
    {
        buf_.resize(std::max(chunk_, kBom.size())); // the BOM is told from the first read
        fill();
        uint64_t pos = 0;
        if (bufLen_ >= kBom.size() && std::memcmp(buf_.data(), kBom.data(), kBom.size()) == 0)
            pos = kBom.size();
        bomLen_ = pos;
        learnEnding(pos);
        uint64_t scan = pos;    // the search for "[" goes on from here; pos is a line start
        bool candidate = false; // the line at pos may be a section line
        bool midLine = false;   // pos is inside a line that is no section line
        const bool filtered = !plan_.prefix().empty();
        while (!eof_) {
            const char* p = buf_.data() + (pos - bufStart_);
            const size_t avail = static_cast<size_t>(bufStart_ + bufLen_ - pos);
            if (avail == 0 && atEnd_)
                break;
            if (current_ < 0 && !candidate) {
                if (midLine) { // the rest of a line that cannot be a section line
                    const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
                    if (nl) {
                        pos = scan = bufStart_ + static_cast<uint64_t>(nl + 1 - buf_.data());
                        midLine = false;
                        continue;
                    }
                    pos = scan = bufStart_ + bufLen_;
                    if (atEnd_)
                        break;
                    refill(pos);
                    continue;
                }
                // Outside a sector's section only section lines matter, so
                // the scan jumps from "[" to "[" instead of line to line.
                const char* from = buf_.data() + (scan - bufStart_);
                const char* end = buf_.data() + bufLen_;
                const char* q = brackets_.find(from, end, filtered);
                if (!q) {
                    const char* nl = static_cast<const char*>(memrchr(p, '\n', avail));
                    const char* rest = nl ? nl + 1 : p;
                    // A partial line that already holds a non-blank byte is
                    // no section line: it need not stay in the buffer, so a
                    // long line costs no memory.
                    midLine = !IsBlankText(std::string_view(rest, static_cast<size_t>(end - rest)));
                    pos = bufStart_ + static_cast<uint64_t>((midLine ? end : rest) - buf_.data());
                    scan = bufStart_ + bufLen_;
                    if (atEnd_) {
                        pos = scan;
                        break;
                    }
                    refill(pos);
                    continue;
                }
                const char* k = q;
                while (k > p && IsBlank(k[-1]))
                    --k;
                if (k != p && k[-1] != '\n') {
                    scan = bufStart_ + static_cast<uint64_t>(q + 1 - buf_.data());
                    continue;
                }
                // Most section lines are items and characters: one whose
                // name can start neither a sector nor "EOF" is not even read.
                if (filtered) {
                    const char* n = q + 1;
                    while (n < end && IsBlank(*n))
                        ++n;
                    if (n < end && LowerAscii(*n) != plan_.prefix()[0] && LowerAscii(*n) != 'e') {
                        scan = bufStart_ + static_cast<uint64_t>(n - buf_.data());
                        continue;
                    }
                }
                pos = bufStart_ + static_cast<uint64_t>(k - buf_.data());
                scan = pos;
                candidate = true;
                continue;
            }
            const char* nl = avail ? static_cast<const char*>(std::memchr(p, '\n', avail)) : nullptr;
            if (!nl && !atEnd_) {
                refill(pos);
                continue;
            }
            const size_t len = nl ? static_cast<size_t>(nl - p) : avail;
            const bool ended = nl != nullptr;
            size_t textLen = len;
            if (ended && textLen > 0 && p[textLen - 1] == '\r')
                --textLen;
            const uint64_t next = pos + len + (ended ? 1 : 0);
            line(pos, std::string_view(p, textLen), ended, next);
            if (eof_) { // the server reads no further
                headEnd_ = pos;
                lastHeadByte_ = '\n'; // a line start follows a line end
                countAfterEof(next);
                break;
            }
            pos = scan = next;
            candidate = false;
            reportProgress(pos);
        }
        if (!eof_) {
            headEnd_ = size_;
            lastHeadByte_ = lastByte_;
        }
        reportProgress(size_);
    }

private:
    uint64_t Threshold(int position) const
    {
        return (size_ * static_cast<uint64_t>(position + 1) + static_cast<uint64_t>(lastPosition_)) /
               static_cast<uint64_t>(lastPosition_ + 1);
    }

    void reportProgress(uint64_t pos)
    {
        while (nextPosition_ <= lastPosition_ && pos >= nextThreshold_) {
            progress_(nextPosition_++);
            nextThreshold_ = Threshold(nextPosition_);
        }
    }

    void fill()
    {
        while (bufLen_ < buf_.size() && !atEnd_) {
            const size_t n = source_.read(buf_.data() + bufLen_, buf_.size() - bufLen_);
            if (n == 0)
                atEnd_ = true;
            else
                lastByte_ = buf_[bufLen_ + n - 1];
            bufLen_ += n;
        }
    }

    void learnEnding(uint64_t firstLine)
    {
        for (;;) {
            const char* p = buf_.data() + firstLine;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', bufLen_ - firstLine));
            if (nl) {
                ending_ = nl > p && nl[-1] == '\r' ? "\r\n" : "\n";
                return;
            }
            if (atEnd_)
                return;
            if (bufLen_ == buf_.size())
                buf_.resize(buf_.size() * 2);
            fill();
        }
    }

    void refill(uint64_t keep)
    {
        brackets_.reset();
        reportProgress(keep);
        const size_t drop = static_cast<size_t>(keep - bufStart_);
        std::memmove(buf_.data(), buf_.data() + drop, bufLen_ - drop);
        bufLen_ -= drop;
        bufStart_ = keep;
        if (bufLen_ == buf_.size()) // one line longer than the buffer
            buf_.resize(buf_.size() * 2);
        fill();
    }

    // The non-blank lines from `from` (a line start) to the end.
    void countAfterEof(uint64_t from)
    {
        bool blank = true; // the line being read holds only blanks so far
        uint64_t pos = from;
        for (;;) {
            const size_t off = static_cast<size_t>(pos - bufStart_);
            for (size_t i = off; i < bufLen_; ++i) {
                const char ch = buf_[i];
                if (ch == '\n') {
                    linesAfterEof_ += !blank;
                    blank = true;
                } else if (ch != '\r' && !IsBlank(ch)) {
                    blank = false;
                }
            }
            pos = bufStart_ + bufLen_;
            if (atEnd_)
                break;
            bufStart_ = pos;
            bufLen_ = 0;
            fill();
            reportProgress(pos);
        }
        linesAfterEof_ += !blank;
    }

    void line(uint64_t start, std::string_view text, bool ended, uint64_t end)
    {
        size_t first = 0;
        while (first < text.size() && IsBlank(text[first]))
            ++first;
        LineInfo info;
        const bool bracket = first < text.size() && text[first] == '[';
        if (bracket) {
            info = ClassifyLine(text);
            if (info.kind == LineKind::Section) {
                section(info.name(text), end, ended);
                return;
            }
        }
        if (current_ < 0 || first == text.size())
            return;
        SectorScan& sector = sectors_[static_cast<size_t>(current_)];
        if (inOwn_) {
            sector.addAt = end;
            sector.addAtEnded = ended;
        }
        if (!bracket)
            info = ClassifyLine(text);
        if (info.kind != LineKind::Key)
            return;
        const std::string_view name = info.name(text);
        const int k = NamesEqual(name, "Rainchance") ? 0 : NamesEqual(name, "Coldchance") ? 1 : -1;
        if (k < 0)
            return;
        Spot& spot = sector.keys[k];
        spot.found = true;
        spot.afterOwn = sector.own;
        spot.valueBegin = start + info.valueBegin;
        spot.valueEnd = start + info.valueEnd;
        spot.text = info.value(text);
        spot.section = sectionName_;
    }

    void section(std::string_view name, uint64_t end, bool ended)
    {
        current_ = -1;
        inOwn_ = false;
        if (NamesEqual(name, "EOF")) {
            eof_ = true;
            return;
        }
        int idx = -1;
        auto makeOwn = [&](int i) {
            SectorScan& sector = sectors_[static_cast<size_t>(i)];
            sector.own = true;
            sector.addAt = end;
            sector.addAtEnded = ended;
            sector.ownName = name;
            inOwn_ = true;
        };
        // Map 0's own section is the first "Sector X,Y" (where IniAccess
        // writes); another map's, the first the server reads for it.
        if (plan_.mayHold(name)) {
            const int i = plan_.find(name);
            if (i >= 0 && plan_.sectors()[static_cast<size_t>(i)].map == 0 && !sectors_[static_cast<size_t>(i)].own) {
                makeOwn(i);
                idx = i;
            }
        }
        if (idx < 0) // any other section the server reads for a planned sector
            if (const auto s = ServerSectionOf(name)) {
                idx = plan_.at(s->map, s->sector);
                if (idx >= 0 && s->map != 0 && !sectors_[static_cast<size_t>(idx)].own)
                    makeOwn(idx);
            }
        if (idx < 0)
            return;
        current_ = idx;
        sectionName_ = name;
    }

    const UpdatePlan& plan_;
    UpdateSource& source_;
    const std::function<void(int)>& progress_;
    int lastPosition_;
    size_t chunk_;

    std::vector<char> buf_;
    BracketFinder brackets_;
    uint64_t bufStart_ = 0; // input offset of buf_[0]
    size_t bufLen_ = 0;
    bool atEnd_ = false;
    char lastByte_ = '\n'; // of the input

    int current_ = -1;    // plan index of the sector whose section is being read
    bool inOwn_ = false;  // that section is the sector's own
    std::string sectionName_;

public:
    const uint64_t size_;

private:
    int nextPosition_ = 0;
    uint64_t nextThreshold_ = 0;
};

// One change of the input: [at, skipTo) becomes text.
struct Edit {
    uint64_t at, skipTo;
    int order; // among edits at the same offset: replaced values, added keys, added sections
    std::string text;
};

std::string KeyLine(std::string_view key, int32_t value, const std::string& ending)
{
    return std::string(key) + "=" + std::to_string(value) + ending;
}

// Decides every key of the plan from what the scan found.
std::vector<Edit> Decide(const UpdatePlan& plan, const Scanner& scan, SaveFound* found)
{
    std::vector<Edit> edits;
    std::string added; // new sections, before the first [EOF] or at the end
    bool endingAdded = false;
    static constexpr const char* kKeys[2] = {"Rainchance", "Coldchance"};
    const auto& planned = plan.sectors();
    for (size_t i = 0; i < planned.size(); ++i) {
        const PlannedSector& p = planned[i];
        const Scanner::SectorScan& s = scan.sectors_[i];
        const std::optional<int32_t> values[2] = {p.rain, p.cold};
        SectorFound f;
        f.section = s.own;
        KeyFound* keys[2] = {&f.rain, &f.cold};
        std::string toOwn, toNew;
        for (int k = 0; k < 2; ++k) {
            if (!values[k])
                continue;
            const Scanner::Spot& spot = s.keys[k];
            KeyFound& key = *keys[k];
            if (spot.found)
                key.old = spot.text;
            if (spot.found && ServerNumber(spot.text) == values[k])
                continue; // the server reads it so already
            if (s.own && spot.found && spot.afterOwn) {
                // The last line of the key is the one the server keeps.
                edits.push_back({spot.valueBegin, spot.valueEnd, 0, std::to_string(*values[k])});
                key.change = KeyFound::Change::Replaced;
                if (!NamesEqual(spot.section, s.ownName))
                    key.section = spot.section;
            } else {
                key.change = KeyFound::Change::Added;
                (s.own ? toOwn : toNew) += KeyLine(kKeys[k], *values[k], scan.ending_);
            }
        }
        if (!toOwn.empty()) {
            if (!s.addAtEnded) { // it is the file's last line
                toOwn.insert(0, scan.ending_);
                endingAdded = true;
            }
            edits.push_back({s.addAt, s.addAt, 1, std::move(toOwn)});
        }
        if (!toNew.empty())
            added += "[" + p.section + "]" + scan.ending_ + toNew;
        if (found)
            found->sectors.push_back(std::move(f));
    }
    if (!added.empty()) {
        if (scan.headEnd_ > scan.bomLen_ && scan.lastHeadByte_ != '\n' && !endingAdded)
            added.insert(0, scan.ending_);
        edits.push_back({scan.headEnd_, scan.headEnd_, 2, std::move(added)});
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
    return edits;
}

// The second pass: the input again, with the edits, a block of the read
// size at a time, each block going out in one gathered write (a save of
// 200 MB gets some 12,000 edits: one write call each would cost more than
// the copy).
void Splice(UpdateSource& source, uint64_t size, const std::vector<Edit>& edits, UpdateSink& sink, size_t chunk,
            const std::function<void(int)>& progress, int firstPosition)
{
    std::vector<char> buf(std::max<size_t>(chunk, 1));
    std::vector<std::string_view> views;
    int next = firstPosition;
    auto advance = [&](uint64_t pos) {
        while (next <= 96 && pos * static_cast<uint64_t>(97 - firstPosition) >=
                                 static_cast<uint64_t>(next - firstPosition + 1) * size)
            progress(next++);
    };
    uint64_t pos = 0; // the next input byte to go out
    size_t e = 0;
    for (;;) {
        const uint64_t end = std::min<uint64_t>(size, pos + buf.size());
        if (end > pos)
            source.readAt(pos, buf.data(), static_cast<size_t>(end - pos));
        views.clear();
        auto input = [&](uint64_t from, uint64_t to) {
            if (to > from)
                views.emplace_back(buf.data() + (from - pos), static_cast<size_t>(to - from));
        };
        uint64_t at = pos;
        for (; e < edits.size() && edits[e].at <= end; ++e) {
            input(at, edits[e].at);
            views.emplace_back(edits[e].text);
            at = edits[e].skipTo; // may lie past this block: the next one starts there
        }
        input(at, end);
        sink.writeGathered(views.data(), views.size());
        pos = std::max(at, end);
        advance(pos);
        if (pos >= size && e == edits.size())
            break;
    }
    advance(size);
}

} // namespace

bool StreamUpdate(const UpdatePlan& plan, UpdateSource& source, const std::function<UpdateSink&()>& openSink,
                  const std::function<void(int)>& progress, size_t chunk, SaveFound* found)
{
    // A real update spreads the bar over both passes; a dry run reads only.
    const int lastScanPosition = openSink ? 48 : 96;
    Scanner scan(plan, source, progress, lastScanPosition, chunk);
    scan.run();
    if (found) {
        found->eof = scan.eof_;
        found->linesAfterEof = scan.linesAfterEof_;
        found->sectors.clear();
    }
    const std::vector<Edit> edits = Decide(plan, scan, found);
    if (!edits.empty() && openSink)
        Splice(source, scan.size_, edits, openSink(), chunk, progress, lastScanPosition + 1);
    for (int i = lastScanPosition + 1; i <= 96 && (edits.empty() || !openSink); ++i)
        progress(i);
    return !edits.empty();
}

} // namespace nimbrel::ini
