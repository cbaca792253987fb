#include "world_update.h"

#include "bracket_scan.h"
#include "grid.h"
#include "section_read.h"
#include "platform.h"
#include "server_line.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace nimbrel::ini {

namespace {

constexpr const char* kKeyNames[2] = {"Rainchance", "Coldchance"};

// The name SectorSectionName gives the sector at a grid position.
std::string SectionNameOfCell(int cell, int rows)
{
    return SectorSectionName({cell / rows * kSectorSize, cell % rows * kSectorSize});
}

} // namespace

const MapBounds* UpdatePlan::map(int number) const
{
    for (const MapBounds& m : maps_)
        if (m.number == number)
            return &m;
    return nullptr;
}

std::optional<int32_t> CopiedChance(std::optional<int32_t> value)
{
    return value && *value >= 0 && *value <= 100 ? value : std::nullopt;
}

int UpdatePlan::at(int map, Sector s) const
{
    if (s.x < 0 || s.y < 0 || s.x % kSectorSize || s.y % kSectorSize)
        return -1;
    return spots_.find(map, s.x / kSectorSize, s.y / kSectorSize);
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
    const auto spot = MapSectorOfName(name);
    if (spot && spot->first == sector.map) {
        int& slot = spots_.insert(spot->first, spot->second.x / kSectorSize, spot->second.y / kSectorSize);
        if (slot < 0) // the first sector of a name is the one found
            slot = index;
    } else {
        index_.emplace(name, index);
    }
    sectors_.push_back(std::move(sector));
}

int UpdatePlan::find(std::string_view section) const
{
    if (const auto spot = MapSectorOfName(section))
        return spots_.find(spot->first, spot->second.x / kSectorSize, spot->second.y / kSectorSize);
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
        return CopiedChance(text ? ValueAsInt(*text) : std::nullopt);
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
            if (l.map == 0 && l.why != LeftOut::Why::NoChance)
                outside->push_back(l.sector);
    return plan;
}

UpdatePlan PlanFromSettingsText(std::string_view settings, const std::vector<MapBounds>& maps,
                                std::vector<LeftOut>* outside)
{
    std::vector<MapBounds> sorted = maps;
    std::sort(sorted.begin(), sorted.end(), [](const MapBounds& a, const MapBounds& b) { return a.number < b.number; });
    auto boundsOf = [&](int number) -> const MapBounds* {
        for (const MapBounds& m : sorted)
            if (m.number == number)
                return &m;
        return nullptr;
    };
    // Slots only for the sections the file holds, found by position: no
    // name is built or hashed for a sector that is not there, and nothing
    // grows with a map's area.
    struct Spot {
        int map;
        int32_t c, r;
        int slot;
        bool operator<(const Spot& o) const { return std::tie(map, c, r) < std::tie(o.map, o.c, o.r); }
    };
    SectorIndex slotOf;
    std::vector<Spot> on, beyond; // on a map given; left out
    std::deque<SectionKeys> slots; // grows without moving what it holds
    ReadSections(
        settings,
        [&](std::string_view lower) -> SectionKeys* {
            const auto at = MapSectorOfName(lower);
            if (!at)
                return nullptr;
            const MapBounds* m = boundsOf(at->first);
            const int32_t c = at->second.x / kSectorSize, r = at->second.y / kSectorSize;
            const bool onMap = m && c < m->columns && r < m->rows;
            if (!onMap && !outside)
                return nullptr;
            int& slot = slotOf.insert(at->first, c, r);
            if (slot < 0) {
                slot = static_cast<int>(slots.size());
                slots.emplace_back();
                (onMap ? on : beyond).push_back({at->first, c, r, slot});
            }
            return &slots[static_cast<size_t>(slot)];
        },
        {"Rainchance", "Coldchance"});
    UpdatePlan plan;
    plan.setMaps(sorted);
    plan.reserve(on.size());
    auto valueOf = [](const std::optional<std::string>& text) { return text ? ValueAsInt(*text) : std::nullopt; };
    auto holds = [&](const SectionKeys& keys) { return keys.present && (valueOf(keys.values[0]) || valueOf(keys.values[1])); };
    std::sort(on.begin(), on.end()); // by map, then columns by X, then Y
    for (const Spot& s : on) {
        const SectionKeys& keys = slots[static_cast<size_t>(s.slot)];
        if (!holds(keys))
            continue;
        const Sector sector{s.c * kSectorSize, s.r * kSectorSize};
        const std::optional<int32_t> values[2] = {valueOf(keys.values[0]), valueOf(keys.values[1])};
        const std::optional<int32_t> rain = CopiedChance(values[0]), cold = CopiedChance(values[1]);
        if (outside)
            for (int k = 0; k < 2; ++k)
                if (values[k] && !CopiedChance(values[k]))
                    outside->push_back({s.map, sector, LeftOut::Why::NoChance, kKeyNames[k], *values[k]});
        if (rain || cold)
            plan.add({MapSectorSectionName(s.map, sector), rain, cold, s.map});
    }
    if (outside) {
        std::sort(beyond.begin(), beyond.end());
        for (const Spot& s : beyond)
            if (holds(slots[static_cast<size_t>(s.slot)]))
                outside->push_back({s.map, {s.c * kSectorSize, s.r * kSectorSize},
                                    boundsOf(s.map) ? LeftOut::Why::OffMap : LeftOut::Why::MapNotDeclared});
    }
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

// Finds "[" bytes a block at a time. A world save's section lines lie about
// a hundred bytes apart, so one memchr call per line spends more on the call
// than on the search; here one block's mask answers several calls. A
// filtered search also leaves out every "[" followed by a byte that can
// start no name the scan looks for (items and characters, mostly), so
// those lines cost nothing at all. The mask stays valid while the bytes
// under it do: reset() whenever the buffer moves.
class BracketFinder {
public:
    // The first letter of the plan's names, for a filtered search.
    void setFirstLetter(char lower) { letter_ = lower; }

    void reset() { block_ = nullptr; }

    const char* find(const char* from, const char* end, bool filtered)
    {
        for (;;) {
            if (block_ && filtered == filtered_ && from >= block_ && from < block_ + kBlock) {
                const uint64_t m = mask_ & (~uint64_t{0} << (from - block_));
                if (m)
                    return block_ + __builtin_ctzll(m);
                from = block_ + kBlock;
            }
            // A filtered block looks one byte past itself.
            if (end - from < static_cast<std::ptrdiff_t>(kBlock + 1)) {
                block_ = nullptr; // the bytes past end are not read yet
                return static_cast<const char*>(std::memchr(from, '[', static_cast<size_t>(end - from)));
            }
            uint64_t m = 0;
            const char* at = NextBracketBlock(width_, from, end, {filtered, letter_}, &m);
            if (!m) {
                block_ = nullptr;
                from = at;
                continue;
            }
            block_ = at;
            filtered_ = filtered;
            mask_ = m;
            return at + __builtin_ctzll(m);
        }
    }

private:
    static constexpr size_t kBlock = 64;

    const VectorWidth width_ = WidestVectors();
    char letter_ = 0;
    const char* block_ = nullptr;
    bool filtered_ = false;
    uint64_t mask_ = 0;
};

// One change of the input: [at, skipTo) becomes text.
struct Edit {
    uint64_t at, skipTo;
    int order; // among edits at the same offset: replaced values, added keys, added sections
    std::string text;
};

bool EditBefore(const Edit& a, const Edit& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; }

constexpr uint32_t kOwnSection = UINT32_MAX;

// The last line of a key that the server reads, as far as the scan has come:
// one after the sector's last reset, which undid every line before it.
struct KeySpot {
    bool found = false;
    bool afterOwn = false; // at or after the sector's own section line
    uint64_t valueBegin = 0, valueEnd = 0;
    StoredChance reads;    // as the server reads it
    std::string written;   // the value as written, cut short
    uint32_t section = kOwnSection; // the section it stands in: the sector's own, or one of the scan's names
};

// The edits of one planned sector inside the save: at most one value
// rewritten per key, and key lines added to its own section, or to the
// section of its last reset where that comes after its own.
struct OwnEdits {
    bool rewrite[2] = {false, false}; // Rainchance, Coldchance
    uint64_t valueBegin[2] = {0, 0}, valueEnd[2] = {0, 0};
    uint8_t addKeys = 0;    // bit k: key k added at addAt
    bool addEnding = false; // a line ending first: the section's last line is the file's last
    uint64_t addAt = 0;

    bool any() const { return rewrite[0] || rewrite[1] || addKeys; }
    size_t count() const { return size_t{rewrite[0]} + size_t{rewrite[1]} + size_t{addKeys != 0}; }
    bool sameRewrite(const OwnEdits& o, int k) const
    {
        return rewrite[k] == o.rewrite[k] && (!rewrite[k] || (valueBegin[k] == o.valueBegin[k] && valueEnd[k] == o.valueEnd[k]));
    }
    bool sameAdd(const OwnEdits& o) const
    {
        return addKeys == o.addKeys && (!addKeys || (addAt == o.addAt && addEnding == o.addEnding));
    }
    bool operator==(const OwnEdits& o) const { return sameRewrite(o, 0) && sameRewrite(o, 1) && sameAdd(o); }
};

// Where key lines can go into a section: after its last non-blank line.
struct AddPoint {
    uint64_t at = 0;
    bool ended = true; // that line has an ending
};

// What the scan has found of one planned sector so far.
struct SectorScan {
    bool own = false;            // its own section is there
    AddPoint ownEnd;             // the end of that section
    std::string ownName;         // as written
    KeySpot keys[2];             // Rainchance, Coldchance
    // The last reset of both chances (a negative or empty value), in any
    // section of the sector: only what comes after it counts.
    bool reset = false;
    uint64_t resetEnd = 0;       // where its line ends
    AddPoint resetSectionEnd;    // the end of the section it stands in
    uint32_t resetSection = kOwnSection;
    OwnEdits written;            // edits already handed to the output
};

std::string KeyLine(std::string_view key, int32_t value, const std::string& ending)
{
    return std::string(key) + "=" + std::to_string(value) + ending;
}

// What one planned sector needs, from what the scan found of it: values
// replaced where the server reads them and keys added to its own section, or
// after its last reset (into own), or key lines for a new section (into
// toNew).
void DecideSector(const PlannedSector& p, const SectorScan& s, const std::vector<std::string>& names,
                  const std::string& ending, OwnEdits& own, std::string& toNew, SaveFound* found)
{
    const std::optional<int32_t> values[2] = {p.rain, p.cold};
    SectorFound f;
    f.section = s.own;
    KeyFound* keys[2] = {&f.rain, &f.cold};
    own = OwnEdits{};
    // Key lines added to the sector's own section must come after its last
    // reset; where that stands in a later section, they go into that one.
    const bool afterReset = s.own && s.reset && s.ownEnd.at < s.resetEnd;
    const AddPoint add = afterReset ? s.resetSectionEnd : s.ownEnd;
    for (int k = 0; k < 2; ++k) {
        if (!values[k])
            continue;
        const KeySpot& spot = s.keys[k];
        KeyFound& key = *keys[k];
        if (spot.found && found) {
            key.old = spot.reads;
            key.written = spot.written;
            key.writtenBytes = spot.valueEnd - spot.valueBegin;
        }
        if (spot.found && spot.reads == StoredChance::Of(values[k]))
            continue; // the server reads it so already
        if (s.own && spot.found && spot.afterOwn) {
            // The last line of the key is the one the server keeps.
            own.rewrite[k] = true;
            own.valueBegin[k] = spot.valueBegin;
            own.valueEnd[k] = spot.valueEnd;
            key.change = KeyFound::Change::Replaced;
            if (found && spot.section != kOwnSection && !NamesEqual(names[spot.section], s.ownName))
                key.section = names[spot.section];
        } else {
            key.change = KeyFound::Change::Added;
            if (s.own) {
                own.addKeys = static_cast<uint8_t>(own.addKeys | (1u << k));
                if (found && afterReset && s.resetSection != kOwnSection &&
                    !NamesEqual(names[s.resetSection], s.ownName))
                    key.section = names[s.resetSection];
            } else {
                toNew += KeyLine(kKeyNames[k], *values[k], ending);
            }
        }
    }
    if (own.addKeys) {
        own.addAt = add.at;
        own.addEnding = !add.ended; // it is the file's last line
    }
    if (found)
        found->sectors.push_back(std::move(f));
}

// The edits themselves: a value rewritten (key k), or the key lines added.
Edit RewriteEdit(const PlannedSector& p, const OwnEdits& own, int k)
{
    return {own.valueBegin[k], own.valueEnd[k], 0, std::to_string(k == 0 ? *p.rain : *p.cold)};
}

Edit AddEdit(const PlannedSector& p, const OwnEdits& own, const std::string& ending)
{
    std::string text = own.addEnding ? ending : std::string();
    for (int k = 0; k < 2; ++k)
        if (own.addKeys & (1u << k))
            text += KeyLine(kKeyNames[k], k == 0 ? *p.rain : *p.cold, ending);
    return {own.addAt, own.addAt, 1, std::move(text)};
}

// The output, written while the scan goes on: the input up to the point
// where every edit before it is known, with those edits. The sink is opened
// once a change is likely; bytes the scan let go of before then (or while a
// section's edits were still open) are read again. Should a later line
// change an edit already written (a later section of the sector holding the
// key after all), the output is given up and made again at the end.
class Writer {
public:
    Writer(UpdateSource& source, const std::function<UpdateSink&()>& openSink, size_t chunk)
        : source_(source), openSink_(openSink), chunk_(chunk)
    {
    }

    void start()
    {
        if (!sink_ && !redo_)
            sink_ = &openSink_();
    }
    bool redo() const { return redo_; }
    void giveUp() { redo_ = true; }
    uint64_t written() const { return written_; }

    void add(Edit e)
    {
        if (e.at < written_) {
            redo_ = true;
            return;
        }
        pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), e, EditBefore), std::move(e));
    }

    // The input up to limit, where the bytes from bufStart on are in buf.
    void writeTo(uint64_t limit, const char* buf, uint64_t bufStart)
    {
        if (!sink_ || redo_)
            return;
        while (written_ < limit && written_ < bufStart) {
            const uint64_t to = std::min({limit, bufStart, written_ + chunk_});
            if (again_.size() < to - written_)
                again_.resize(static_cast<size_t>(to - written_));
            source_.readAt(written_, again_.data(), static_cast<size_t>(to - written_));
            piece(again_.data(), to);
        }
        if (written_ < limit)
            piece(buf + (written_ - bufStart), limit);
    }

    // The rest, once the whole input went through writeTo; false when the
    // output must be made again.
    bool finish()
    {
        if (!sink_ || redo_)
            return !redo_;
        for (const Edit& e : pending_) // insertions at the very end
            views_.emplace_back(e.text);
        if (!views_.empty())
            sink_->writeGathered(views_.data(), views_.size());
        return true;
    }

    // The sink, to write the whole output again.
    UpdateSink& restart()
    {
        if (!sink_)
            return openSink_();
        sink_->restart();
        return *sink_;
    }

private:
    // data holds the input from written_ to `to`; one gathered write, so a
    // save with thousands of edits costs one system call a block.
    void piece(const char* data, uint64_t to)
    {
        const uint64_t from = written_;
        views_.clear();
        uint64_t at = from;
        size_t used = 0;
        for (; used < pending_.size() && pending_[used].at < to; ++used) {
            const Edit& e = pending_[used];
            if (e.at > at)
                views_.emplace_back(data + (at - from), static_cast<size_t>(e.at - at));
            views_.emplace_back(e.text);
            at = std::max(at, e.skipTo); // may lie past `to`: the next piece starts there
        }
        if (to > at)
            views_.emplace_back(data + (at - from), static_cast<size_t>(to - at));
        if (!views_.empty())
            sink_->writeGathered(views_.data(), views_.size());
        views_.clear();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        written_ = std::max(at, to);
    }

    UpdateSource& source_;
    const std::function<UpdateSink&()>& openSink_;
    size_t chunk_;
    UpdateSink* sink_ = nullptr;
    bool redo_ = false;
    uint64_t written_ = 0; // input bytes that went out (or were replaced)
    std::deque<Edit> pending_;
    std::vector<std::string_view> views_;
    std::vector<char> again_;
};

// Reads the save as the server does, up to its first [EOF], and notes for
// every planned sector where its own section is, where its key lines may be
// added, and the last line of each key in any section the server reads for
// that sector. Only section lines that may start a sector's name or EOF are
// looked at outside those sections, so the items and characters that fill
// a save cost a bracket search each. With a writer, the output goes out as
// the scan goes: each sector's edits are decided when its section ends.
class Scanner {
public:
    Scanner(const UpdatePlan& plan, UpdateSource& source, const std::function<void(int)>& progress, size_t chunk,
            Writer* writer)
        : plan_(plan), source_(source), progress_(progress), chunk_(std::max<size_t>(chunk, 1)), writer_(writer),
          size_(source.size())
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
    size_t editCount_ = 0;      // every edit, known once the head is read
    std::vector<Edit> edits_;   // the edits, where the output is made again

    // found, when given, gets what was found once the head is read.
    void run(SaveFound* found)
    {
        found_ = found;
        buf_.resize(std::max(chunk_, kBom.size())); // the BOM is told from the first read
        fill();
        uint64_t pos = 0;
        if (bufLen_ >= kBom.size() && std::memcmp(buf_.data(), kBom.data(), kBom.size()) == 0)
            pos = kBom.size();
        bomLen_ = pos;
        // Mostly the first line's ending is in the first read; a longer
        // line's is looked up once it is needed.
        if (const char* nl = static_cast<const char*>(std::memchr(buf_.data() + pos, '\n', bufLen_ - pos))) {
            ending_ = nl > buf_.data() + pos && nl[-1] == '\r' ? "\r\n" : "\n";
            endingKnown_ = true;
        }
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
                    const char* nl = platform::FindLastByte(p, avail, '\n');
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
            uint64_t next = 0;
            if (!nl && !atEnd_) {
                if (avail < kWorldLineKept) {
                    refill(pos);
                    continue;
                }
                next = longLine(pos);
            } else {
                const size_t len = nl ? static_cast<size_t>(nl - p) : avail;
                const bool ended = nl != nullptr;
                size_t textLen = len;
                if (ended && textLen > 0 && p[textLen - 1] == '\r')
                    --textLen;
                next = pos + len + (ended ? 1 : 0);
                handle(pos, ReadServerLine(std::string_view(p, textLen), current_ >= 0), ended, next);
            }
            if (eof_) { // the server reads no further
                headEnd_ = pos;
                lastHeadByte_ = '\n'; // a line start follows a line end
                endOfHead();
                countAfterEof(next);
                break;
            }
            pos = scan = next;
            candidate = false;
            reportProgress(pos);
        }
        if (!eof_) {
            settle();
            headEnd_ = size_;
            lastHeadByte_ = lastByte_;
            endOfHead();
        }
        reportProgress(size_);
        if (writer_) {
            writer_->writeTo(bufStart_ + bufLen_, buf_.data(), bufStart_);
            if (!writer_->finish() && editCount_ > 0)
                writeAgain();
        }
    }

private:
    uint64_t Threshold(int position) const
    {
        return (size_ * static_cast<uint64_t>(position + 1) + 96) / 97;
    }

    void reportProgress(uint64_t pos)
    {
        while (nextPosition_ <= 96 && pos >= nextThreshold_) {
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

    // The ending of added lines, as the first line's, where the first read
    // did not hold it. Asked for only once the scan has read past the first
    // line's end (a decision comes after a section ended), so those bytes
    // are read again, not held.
    void learnEnding()
    {
        if (endingKnown_)
            return;
        endingKnown_ = true;
        char piece[4096];
        char before = 0;
        for (uint64_t at = bomLen_; at < size_;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, size_ - at));
            source_.readAt(at, piece, n);
            if (const char* nl = static_cast<const char*>(std::memchr(piece, '\n', n))) {
                ending_ = (nl > piece ? nl[-1] : before) == '\r' ? "\r\n" : "\n";
                return;
            }
            before = piece[n - 1];
            at += n;
        }
    }

    // A line longer than kWorldLineKept (a long text, a long value): read
    // as its bytes come, each piece let go of once read, so that no line
    // makes the buffer grow. The output goes no further than the line's
    // start meanwhile, as for a line read whole. Returns where the next
    // line starts.
    uint64_t longLine(uint64_t start)
    {
        ServerLineStream stream(current_ >= 0);
        const uint64_t writeLimit = current_ >= 0 ? std::min(start, sectionStart_) : start;
        uint64_t at = start;
        for (;;) {
            const char* p = buf_.data() + (at - bufStart_);
            const size_t avail = static_cast<size_t>(bufStart_ + bufLen_ - at);
            if (const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail))) {
                stream.feed({p, static_cast<size_t>(nl - p)});
                const uint64_t next = at + static_cast<uint64_t>(nl - p) + 1;
                handle(start, stream.finish(), true, next);
                return next;
            }
            stream.feed({p, avail});
            at = bufStart_ + bufLen_;
            if (atEnd_) {
                handle(start, stream.finish(), false, at);
                return at;
            }
            refill(at, writeLimit);
        }
    }

    // Lets go of the bytes before keep, writing out what can go.
    void refill(uint64_t keep)
    {
        // A section being read may still get edits.
        refill(keep, current_ >= 0 ? std::min(keep, sectionStart_) : keep);
    }

    void refill(uint64_t keep, uint64_t writeLimit)
    {
        brackets_.reset();
        reportProgress(keep);
        if (writer_)
            writer_->writeTo(writeLimit, buf_.data(), bufStart_);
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
            if (writer_)
                writer_->writeTo(pos, buf_.data(), bufStart_);
            bufStart_ = pos;
            bufLen_ = 0;
            fill();
            reportProgress(pos);
        }
        linesAfterEof_ += !blank;
    }

    // One line as the server reads it, [start, end) in the input.
    void handle(uint64_t start, const ServerLine& l, bool ended, uint64_t end)
    {
        switch (l.kind) {
        case ServerLine::Kind::Eof:
            settle();
            current_ = -1;
            inOwn_ = inReset_ = false;
            eof_ = true;
            return;
        case ServerLine::Kind::Section:
            section(l, start, end, ended);
            return;
        default:
            break;
        }
        if (current_ < 0 || l.blank)
            return;
        SectorScan& sector = sectors_[static_cast<size_t>(current_)];
        if (inOwn_)
            sector.ownEnd = {end, ended};
        if (inReset_)
            sector.resetSectionEnd = {end, ended};
        if (l.kind == ServerLine::Kind::Other)
            return;
        const uint32_t where = inOwn_ ? kOwnSection : nameRef();
        if (!l.chance.isSet()) { // a reset of both chances: nothing before it counts
            sector.keys[0] = sector.keys[1] = KeySpot{};
            sector.reset = true;
            sector.resetEnd = end;
            sector.resetSectionEnd = {end, ended};
            sector.resetSection = where;
            inReset_ = true;
            return;
        }
        KeySpot& spot = sector.keys[l.kind == ServerLine::Kind::Rain ? 0 : 1];
        spot.found = true;
        spot.afterOwn = sector.own;
        spot.valueBegin = start + l.valueBegin;
        spot.valueEnd = start + l.valueEnd;
        spot.reads = l.chance;
        spot.written = l.written;
        spot.section = where;
    }

    // The name of the section being read, kept once.
    uint32_t nameRef()
    {
        if (nameRef_ == kOwnSection) {
            nameRef_ = static_cast<uint32_t>(names_.size());
            names_.push_back(sectionName_);
        }
        return nameRef_;
    }

    void section(const ServerLine& l, uint64_t start, uint64_t end, bool ended)
    {
        settle();
        current_ = -1;
        inOwn_ = inReset_ = false;
        if (!l.section)
            return;
        const MapBounds* map = plan_.map(l.section->map);
        if (!map) // no map the server declares: it reads nothing of it
            return;
        const Sector position = l.section->position;
        naming_.add(*map, position);
        switch (PositionNoteOf(*map, position)) {
        case PositionNote::Outside:
            notes_.add(OutsideMapNote(*map, l.shownName()));
            break;
        case PositionNote::BeyondGrid:
            notes_.add(BeyondGridNote(*map, l.shownName()));
            break;
        case PositionNote::None:
            break;
        }
        const int idx = plan_.at(map->number, FiledSector(*map, position));
        if (idx < 0)
            return;
        // Map 0's own section is the first "Sector X,Y" (where IniAccess
        // writes); another map's, the first the server reads for it.
        SectorScan& sector = sectors_[static_cast<size_t>(idx)];
        if (!sector.own && (map->number != 0 || (l.nameWhole && plan_.mayHold(l.name) && plan_.find(l.name) == idx))) {
            sector.own = true;
            sector.ownEnd = {end, ended};
            sector.ownName = l.name;
            inOwn_ = true;
        }
        current_ = idx;
        sectionStart_ = start;
        sectionName_ = l.shownName();
        nameRef_ = kOwnSection;
    }

    // The section of a planned sector has ended: its edits as far as known
    // go to the writer. Only a later section of the same sector can change
    // them; where it changes one already written, the writer gives up.
    void settle()
    {
        if (!writer_ || current_ < 0 || writer_->redo())
            return;
        learnEnding();
        const size_t i = static_cast<size_t>(current_);
        const PlannedSector& p = plan_.sectors()[i];
        SectorScan& s = sectors_[i];
        OwnEdits now;
        std::string toNew;
        DecideSector(p, s, names_, ending_, now, toNew, nullptr);
        OwnEdits& was = s.written;
        for (int k = 0; k < 2; ++k)
            if (was.rewrite[k] && !was.sameRewrite(now, k))
                return writer_->giveUp();
        if (was.addKeys && !was.sameAdd(now))
            return writer_->giveUp();
        for (int k = 0; k < 2; ++k)
            if (now.rewrite[k] && !was.rewrite[k])
                writer_->add(RewriteEdit(p, now, k));
        if (now.addKeys && !was.addKeys)
            writer_->add(AddEdit(p, now, ending_));
        was = now;
        if (now.any() || !toNew.empty())
            writer_->start(); // a change is likely: the output starts
    }

    // Every edit is known: those the writer got must be the ones decided
    // now, and the new sections go in before the first [EOF]. The edits
    // themselves are kept only where the output must be made again.
    void endOfHead()
    {
        std::string added; // new sections, before the first [EOF] or at the end
        bool endingAdded = false;
        const auto& planned = plan_.sectors();
        learnEnding();
        if (found_) {
            found_->eof = eof_;
            found_->numberMaps.clear();
            for (const MapBounds& m : plan_.maps())
                if (naming_.form(m.number) == SectorNaming::Form::Numbers)
                    found_->numberMaps.push_back(m.number);
            found_->notes = notes_.lines();
            found_->sectors.clear();
            found_->sectors.reserve(planned.size());
        }
        bool kept = writer_ && writer_->redo();
        OwnEdits own;
        for (size_t i = 0; i < planned.size(); ++i) {
            std::string toNew;
            DecideSector(planned[i], sectors_[i], names_, ending_, own, toNew, found_);
            editCount_ += own.count();
            endingAdded = endingAdded || own.addEnding;
            if (writer_ && !kept && !(own == sectors_[i].written))
                writer_->giveUp();
            if (kept)
                keep(planned[i], own);
            if (!toNew.empty())
                added += "[" + planned[i].section + "]" + ending_ + toNew;
        }
        std::optional<Edit> sections;
        if (!added.empty()) {
            if (headEnd_ > bomLen_ && lastHeadByte_ != '\n' && !endingAdded)
                added.insert(0, ending_);
            ++editCount_;
            sections = Edit{headEnd_, headEnd_, 2, std::move(added)};
            if (writer_ && !writer_->redo())
                writer_->add(*sections);
        }
        if (writer_ && writer_->redo()) {
            if (!kept) // given up on the way: every edit again
                for (size_t i = 0; i < planned.size(); ++i) {
                    std::string toNew;
                    DecideSector(planned[i], sectors_[i], names_, ending_, own, toNew, nullptr);
                    keep(planned[i], own);
                }
            if (sections)
                edits_.push_back(std::move(*sections));
        }
        std::sort(edits_.begin(), edits_.end(), EditBefore);
        if (writer_ && editCount_ > 0)
            writer_->start();
    }

    void keep(const PlannedSector& p, const OwnEdits& own)
    {
        for (int k = 0; k < 2; ++k)
            if (own.rewrite[k])
                edits_.push_back(RewriteEdit(p, own, k));
        if (own.addKeys)
            edits_.push_back(AddEdit(p, own, ending_));
    }

    // The output made again from the start, once it is known what it is.
    void writeAgain()
    {
        UpdateSink& sink = writer_->restart();
        std::vector<char> buf(chunk_);
        std::vector<std::string_view> views;
        uint64_t pos = 0; // the next input byte to go out
        size_t e = 0;
        for (;;) {
            const uint64_t end = std::min<uint64_t>(size_, pos + buf.size());
            if (end > pos)
                source_.readAt(pos, buf.data(), static_cast<size_t>(end - pos));
            views.clear();
            auto input = [&](uint64_t from, uint64_t to) {
                if (to > from)
                    views.emplace_back(buf.data() + (from - pos), static_cast<size_t>(to - from));
            };
            uint64_t at = pos;
            for (; e < edits_.size() && edits_[e].at <= end; ++e) {
                input(at, edits_[e].at);
                views.emplace_back(edits_[e].text);
                at = edits_[e].skipTo; // may lie past this block: the next one starts there
            }
            input(at, end);
            sink.writeGathered(views.data(), views.size());
            pos = std::max(at, end);
            if (pos >= size_ && e == edits_.size())
                break;
        }
    }

    const UpdatePlan& plan_;
    UpdateSource& source_;
    const std::function<void(int)>& progress_;
    size_t chunk_;
    Writer* writer_;
    SaveFound* found_ = nullptr;

    std::vector<char> buf_;
    BracketFinder brackets_;
    uint64_t bufStart_ = 0; // input offset of buf_[0]
    size_t bufLen_ = 0;
    bool atEnd_ = false;
    char lastByte_ = '\n'; // of the input

    bool endingKnown_ = false;
    SectorNaming naming_;
    NoteList notes_;
    int current_ = -1;    // plan index of the sector whose section is being read
    bool inOwn_ = false;  // that section is the sector's own
    bool inReset_ = false; // it holds the sector's last reset so far
    uint64_t sectionStart_ = 0; // where that section's line starts
    std::string sectionName_;
    std::vector<std::string> names_; // of the sections other than a sector's own that hold its keys
    uint32_t nameRef_ = kOwnSection; // sectionName_ in names_, once kept

    const uint64_t size_;
    int nextPosition_ = 0;
    uint64_t nextThreshold_ = 0;
};

} // namespace

void UpdateSink::restart() { throw std::logic_error("this output cannot start over"); }

bool StreamUpdate(const UpdatePlan& plan, UpdateSource& source, const std::function<UpdateSink&()>& openSink,
                  const std::function<void(int)>& progress, size_t chunk, SaveFound* found)
{
    std::optional<Writer> writer;
    if (openSink)
        writer.emplace(source, openSink, std::max<size_t>(chunk, 1));
    Scanner scan(plan, source, progress, chunk, writer ? &*writer : nullptr);
    scan.run(found);
    if (found)
        found->linesAfterEof = scan.linesAfterEof_;
    return scan.editCount_ > 0;
}

} // namespace nimbrel::ini
