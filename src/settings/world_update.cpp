#include "world_update.h"

#include "grid.h"
#include "section_read.h"

#include <algorithm>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrel::ini {

namespace {

// Digits as std::to_string writes a number from 0 to max: no sign, no
// leading zero.
bool CanonicalNumber(std::string_view text, int32_t max, int32_t& value)
{
    if (text.empty() || text.size() > 4 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    return value <= max;
}

// The name SectorSectionName gives the sector at a grid position.
std::string SectionNameOfCell(int cell)
{
    return SectorSectionName({cell / (kCellRows + 1) * kSectorSize, cell % (kCellRows + 1) * kSectorSize});
}

} // namespace

int GridCellOfName(std::string_view name)
{
    constexpr std::string_view kPrefix = "sector ";
    if (name.size() < kPrefix.size() || !NamesEqual(name.substr(0, kPrefix.size()), kPrefix))
        return -1;
    name.remove_prefix(kPrefix.size());
    const size_t comma = name.find(',');
    int32_t x = 0, y = 0;
    if (comma == std::string_view::npos || !CanonicalNumber(name.substr(0, comma), kCellColumns * kSectorSize, x) ||
        !CanonicalNumber(name.substr(comma + 1), kCellRows * kSectorSize, y) || x % kSectorSize || y % kSectorSize)
        return -1;
    return x / kSectorSize * (kCellRows + 1) + y / kSectorSize;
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
    if (const int cell = GridCellOfName(name); cell >= 0) {
        if (byCell_.empty())
            byCell_.assign(static_cast<size_t>((kCellColumns + 1) * (kCellRows + 1)), -1);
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
    if (const int cell = GridCellOfName(section); cell >= 0)
        return byCell_.empty() ? -1 : byCell_[static_cast<size_t>(cell)];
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
        std::string section = SectionNameOfCell(cell);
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

UpdatePlan PlanFromSettingsText(std::string_view settings)
{
    // Slots only for the sections the file holds, found by grid position:
    // no name is built or hashed for a sector that is not there.
    std::vector<int> slotOfCell(static_cast<size_t>((kCellColumns + 1) * (kCellRows + 1)), -1);
    std::deque<SectionKeys> slots; // grows without moving what it holds
    ReadSections(
        settings,
        [&](std::string_view lower) -> SectionKeys* {
            const int cell = GridCellOfName(lower);
            if (cell < 0)
                return nullptr;
            int& slot = slotOfCell[static_cast<size_t>(cell)];
            if (slot < 0) {
                slot = static_cast<int>(slots.size());
                slots.emplace_back();
            }
            return &slots[static_cast<size_t>(slot)];
        },
        {"Rainchance", "Coldchance"});
    UpdatePlan plan;
    auto valueOf = [](const std::optional<std::string>& text) { return text ? ValueAsInt(*text) : std::nullopt; };
    for (size_t cell = 0; cell < slotOfCell.size(); ++cell) { // grid order: columns by X, then Y
        if (slotOfCell[cell] < 0)
            continue;
        const SectionKeys& keys = slots[static_cast<size_t>(slotOfCell[cell])];
        if (!keys.present)
            continue;
        PlannedSector p{SectionNameOfCell(static_cast<int>(cell)), valueOf(keys.values[0]), valueOf(keys.values[1])};
        if (p.rain || p.cold)
            plan.add(std::move(p));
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

// How the stream works: output = input with edits (a value replaced, lines
// inserted) at increasing input offsets. done_ is the input offset up to
// which the output is complete. Whether lines go in after the last non-blank
// line of a sector's section, or before a closing [EOF], is known only
// later, so bytes after such a point stay unwritten ("deferred") until it is
// known; they are taken from the buffer, or read again when it moved on.
class Updater {
public:
    Updater(const UpdatePlan& plan, UpdateSource& source, const std::function<UpdateSink&()>& openSink,
            const std::function<void(int)>& progress, size_t chunk, std::vector<SectorFound>* found)
        : plan_(plan), source_(source), openSink_(openSink), progress_(progress), chunk_(std::max<size_t>(chunk, 1)),
          seen_(plan.sectors().size(), false), found_(found), size_(source.size()), nextThreshold_((size_ + 96) / 97)
    {
        if (found_)
            found_->assign(plan.sectors().size(), SectorFound{});
        if (!plan.prefix().empty())
            brackets_.setFirstLetter(plan.prefix()[0]);
    }

    bool run()
    {
        buf_.resize(std::max(chunk_, kBom.size())); // the BOM is told from the first read
        fill();
        uint64_t pos = 0;
        if (bufLen_ >= kBom.size() && std::memcmp(buf_.data(), kBom.data(), kBom.size()) == 0)
            pos = kBom.size();
        bomLen_ = pos;
        learnEnding(pos);
        uint64_t scan = pos; // the search for "[" goes on from here; pos is a line start
        bool candidate = false; // the line at pos may be a section line
        bool midLine = false;   // pos is inside a line that is no section line
        for (;;) {
            const char* p = buf_.data() + (pos - bufStart_);
            const size_t avail = static_cast<size_t>(bufStart_ + bufLen_ - pos);
            if (avail == 0 && eof_)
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
                    reportProgress(pos);
                    if (eof_)
                        break;
                    refill(pos);
                    continue;
                }
                // Outside a sector's section only section lines matter, so
                // the scan jumps from "[" to "[" instead of line to line.
                const char* from = buf_.data() + (scan - bufStart_);
                const char* end = buf_.data() + bufLen_;
                // Only lines that may start a planned name or EOF matter,
                // unless an [EOF] is pending (see below).
                const char* q = brackets_.find(from, end, !lastSectionIsEof_ && !plan_.prefix().empty());
                if (!q) {
                    const char* nl = static_cast<const char*>(memrchr(p, '\n', avail));
                    const char* rest = nl ? nl + 1 : p;
                    // A partial line that already holds a non-blank byte is
                    // no section line: it need not stay in the buffer, so a
                    // long line costs no memory.
                    midLine = !IsBlankText(std::string_view(rest, static_cast<size_t>(end - rest)));
                    pos = bufStart_ + static_cast<uint64_t>((midLine ? end : rest) - buf_.data());
                    scan = bufStart_ + bufLen_;
                    reportProgress(pos);
                    if (eof_) {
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
                // Most section lines are items and characters: one whose name
                // can start neither a planned name nor "EOF" changes nothing
                // while no [EOF] is pending, so its line is not even read.
                if (!lastSectionIsEof_ && !plan_.prefix().empty()) {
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
            if (!nl && !eof_) {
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
            pos = scan = next;
            candidate = false;
            if (pos >= nextThreshold_)
                reportProgress(pos);
        }
        finish(pos);
        while (nextPosition_ <= 96)
            progress_(nextPosition_++);
        return changed_;
    }

private:
    // ---- reading ----
    void fill()
    {
        while (bufLen_ < buf_.size() && !eof_) {
            const size_t n = source_.read(buf_.data() + bufLen_, buf_.size() - bufLen_);
            if (n == 0)
                eof_ = true;
            else
                lastByte_ = buf_[bufLen_ + n - 1];
            bufLen_ += n;
        }
    }

    // Added lines end like the first line; "\n" when it has no ending.
    void learnEnding(uint64_t firstLine)
    {
        for (;;) {
            const char* p = buf_.data() + firstLine;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', bufLen_ - firstLine));
            if (nl) {
                ending_ = nl > p && nl[-1] == '\r' ? "\r\n" : "\n";
                return;
            }
            if (eof_)
                return;
            if (bufLen_ == buf_.size())
                buf_.resize(buf_.size() * 2);
            fill();
        }
    }

    void refill(uint64_t lineStart)
    {
        brackets_.reset();
        copyTo(safe(lineStart));
        if (sink_)
            flushOut(); // the pieces point into the buffer
        uint64_t keep = lineStart;
        if (done_ >= bufStart_ && done_ < lineStart && lineStart - done_ <= chunk_ / 4) // else read again later
            keep = done_;
        const size_t drop = static_cast<size_t>(keep - bufStart_);
        std::memmove(buf_.data(), buf_.data() + drop, bufLen_ - drop);
        bufLen_ -= drop;
        bufStart_ = keep;
        if (bufLen_ == buf_.size()) // one line longer than the buffer
            buf_.resize(buf_.size() * 2);
        fill();
    }

    void reportProgress(uint64_t pos)
    {
        while (nextPosition_ <= 96 && pos >= nextThreshold_) {
            progress_(nextPosition_++);
            nextThreshold_ = (size_ * static_cast<uint64_t>(nextPosition_ + 1) + 96) / 97;
        }
    }

    // ---- writing ----
    // Output waits as a list of pieces and goes out in one gathered write
    // when the buffer is about to move (about once per chunk read): unchanged
    // input stays where it is in the buffer, only new text is copied.
    void putInput(const char* data, size_t size)
    {
        if (size == 0)
            return;
        if (!pending_.empty() && pending_.back().data && pending_.back().data + pending_.back().size == data)
            pending_.back().size += size; // the buffer continues where the last piece ended
        else
            pending_.push_back({data, size, 0});
    }

    void putNew(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        pending_.push_back({nullptr, bytes.size(), newText_.size()});
        newText_.append(bytes);
    }

    void flushOut()
    {
        if (pending_.empty())
            return;
        views_.clear();
        for (const Piece& piece : pending_)
            views_.emplace_back(piece.data ? piece.data : newText_.data() + piece.offset, piece.size);
        sink_->writeGathered(views_.data(), views_.size());
        pending_.clear();
        newText_.clear();
    }

    // Writes input [from, to) unchanged.
    void emitInput(uint64_t from, uint64_t to)
    {
        if (from < bufStart_) {
            const uint64_t stop = std::min(to, bufStart_);
            flushOut();
            // In pieces of the read size: memory stays bounded, and tests
            // with tiny reads reach the many-piece case with small files.
            std::vector<char> scratch;
            while (from < stop) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(stop - from, chunk_));
                scratch.resize(n);
                source_.readAt(from, scratch.data(), n);
                sink_->write(std::string_view(scratch.data(), n));
                from += n;
            }
        }
        if (from < to)
            putInput(buf_.data() + (from - bufStart_), static_cast<size_t>(to - from));
    }

    void copyTo(uint64_t offset)
    {
        if (offset <= done_)
            return;
        if (sink_)
            emitInput(done_, offset);
        done_ = offset; // before the first change the output is the input itself
    }

    // Input [at, skipTo) becomes bytes.
    void change(uint64_t at, uint64_t skipTo, std::string_view bytes)
    {
        if (!openSink_) { // a dry run only learns that something changes
            done_ = skipTo;
            changed_ = true;
            return;
        }
        if (!sink_) {
            sink_ = &openSink_();
            emitInput(0, at);
        } else {
            copyTo(at);
        }
        putNew(bytes);
        done_ = skipTo;
        changed_ = true;
    }

    // The last offset that no later edit can precede.
    uint64_t safe(uint64_t pos) const
    {
        uint64_t q = pos;
        if (current_ >= 0)
            q = std::min(q, lastNonBlankEnd_);
        if (lastSectionIsEof_)
            q = std::min(q, lastSectionStart_);
        return q;
    }

    // ---- the text ----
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
                section(start, info.name(text), ended, end);
                return;
            }
        }
        if (current_ < 0 || first == text.size())
            return;
        lastNonBlankEnd_ = end;
        lastNonBlankEnded_ = ended;
        if (!bracket)
            info = ClassifyLine(text);
        if (info.kind != LineKind::Key)
            return;
        const std::string_view name = info.name(text);
        const PlannedSector& p = plan_.sectors()[static_cast<size_t>(current_)];
        if (!rainFound_ && NamesEqual(name, "Rainchance")) {
            rainFound_ = true;
            note(&SectorFound::rain, info.value(text));
            if (p.rain)
                replaceValue(start, text, info, *p.rain);
        } else if (!coldFound_ && NamesEqual(name, "Coldchance")) {
            coldFound_ = true;
            note(&SectorFound::cold, info.value(text));
            if (p.cold)
                replaceValue(start, text, info, *p.cold);
        }
    }

    void note(std::optional<std::string> SectorFound::*key, std::string_view value)
    {
        if (found_)
            (*found_)[static_cast<size_t>(current_)].*key = std::string(value);
    }

    void replaceValue(uint64_t lineStart, std::string_view text, const LineInfo& info, int32_t value)
    {
        const std::string now = std::to_string(value);
        if (info.value(text) == now)
            return;
        change(lineStart + info.valueBegin, lineStart + info.valueEnd, now);
    }

    void section(uint64_t start, std::string_view name, bool ended, uint64_t end)
    {
        closeSection();
        lastSectionStart_ = start;
        lastSectionIsEof_ = NamesEqual(name, "EOF");
        if (!plan_.mayHold(name))
            return;
        const int idx = plan_.find(name);
        if (idx < 0 || seen_[static_cast<size_t>(idx)])
            return; // a later duplicate is never written
        seen_[static_cast<size_t>(idx)] = true;
        if (found_)
            (*found_)[static_cast<size_t>(idx)].section = true;
        current_ = idx;
        rainFound_ = coldFound_ = false;
        lastNonBlankEnd_ = end;
        lastNonBlankEnded_ = ended;
    }

    std::string keyLine(std::string_view key, int32_t value) const
    {
        return std::string(key) + "=" + std::to_string(value) + ending_;
    }

    // Keys the current sector's section lacks go after its last non-blank line.
    void closeSection()
    {
        if (current_ < 0)
            return;
        const PlannedSector& p = plan_.sectors()[static_cast<size_t>(current_)];
        current_ = -1;
        std::string add;
        if (p.rain && !rainFound_)
            add += keyLine("Rainchance", *p.rain);
        if (p.cold && !coldFound_)
            add += keyLine("Coldchance", *p.cold);
        if (add.empty())
            return;
        if (!lastNonBlankEnded_) { // it is the file's last line
            add.insert(0, ending_);
            endingAdded_ = true;
        }
        change(lastNonBlankEnd_, lastNonBlankEnd_, add);
    }

    void finish(uint64_t total)
    {
        closeSection();
        std::string added;
        const auto& sectors = plan_.sectors();
        for (size_t i = 0; i < sectors.size(); ++i) {
            if (seen_[i])
                continue;
            added += "[" + sectors[i].section + "]" + ending_;
            if (sectors[i].rain)
                added += keyLine("Rainchance", *sectors[i].rain);
            if (sectors[i].cold)
                added += keyLine("Coldchance", *sectors[i].cold);
        }
        if (!added.empty()) {
            if (lastSectionIsEof_) {
                change(lastSectionStart_, lastSectionStart_, added);
            } else {
                if (total > bomLen_ && lastByte_ != '\n' && !endingAdded_)
                    added.insert(0, ending_);
                change(total, total, added);
            }
        }
        copyTo(total);
        if (sink_)
            flushOut();
    }

    const UpdatePlan& plan_;
    UpdateSource& source_;
    const std::function<UpdateSink&()>& openSink_;
    const std::function<void(int)>& progress_;
    size_t chunk_;
    std::vector<bool> seen_; // a section line of that sector has been met
    std::vector<SectorFound>* found_;

    std::vector<char> buf_;
    BracketFinder brackets_;
    uint64_t bufStart_ = 0; // input offset of buf_[0]
    size_t bufLen_ = 0;
    bool eof_ = false;
    uint64_t bomLen_ = 0;

    UpdateSink* sink_ = nullptr;
    struct Piece {
        const char* data; // in buf_, or nullptr: newText_ from offset
        size_t size;
        size_t offset;
    };
    std::vector<Piece> pending_;
    std::string newText_;
    std::vector<std::string_view> views_;
    uint64_t done_ = 0;
    bool changed_ = false;
    std::string ending_ = "\n"; // of added lines

    int current_ = -1; // plan index of the sector section being read
    bool rainFound_ = false, coldFound_ = false;
    uint64_t lastNonBlankEnd_ = 0;
    bool lastNonBlankEnded_ = true;
    char lastByte_ = '\n';    // of the input
    bool endingAdded_ = false; // the input's last line got an ending
    bool lastSectionIsEof_ = false;
    uint64_t lastSectionStart_ = 0;

    uint64_t size_;
    int nextPosition_ = 0;
    uint64_t nextThreshold_ = 0;
};

} // namespace

bool StreamUpdate(const UpdatePlan& plan, UpdateSource& source, const std::function<UpdateSink&()>& openSink,
                  const std::function<void(int)>& progress, size_t chunk, std::vector<SectorFound>* found)
{
    return Updater(plan, source, openSink, progress, chunk, found).run();
}

} // namespace nimbrel::ini
