#include "sector_names.h"

#include "server_line.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <optional>

namespace nimbrel::ini {

namespace {

constexpr size_t kChunk = size_t(1) << 20;

// [begin, end) of text without the blanks around it.
void TrimRange(std::string_view text, size_t& begin, size_t& end)
{
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
}

class Scanner {
public:
    explicit Scanner(const std::vector<MapBounds>& maps)
    {
        for (const MapBounds& m : maps)
            states_[m.number].bounds = &m;
    }

    // Reads the save up to its first [EOF].
    void run(UpdateSource& source)
    {
        std::unique_ptr<char[]> buf(new char[kChunk]);
        bool first = true;
        uint64_t offset = 0; // of buf[0] in the file
        while (!stopped_) {
            const size_t n = source.read(buf.get(), kChunk);
            if (n == 0)
                break;
            std::string_view piece(buf.get(), n);
            if (first && piece.substr(0, kBom.size()) == kBom) { // no part of the first line
                piece.remove_prefix(kBom.size());
                lineStart_ = kBom.size();
            }
            first = false;
            feed(piece, offset + (n - piece.size()));
            offset += n;
        }
        if (!stopped_ && (!carry_.empty() || longLine_))
            endLine();
    }

    SectorNamesScan result() const
    {
        SectorNamesScan scan;
        for (const auto& [number, state] : states_) {
            if (!state.numberLike)
                continue;
            if (state.beyond) {
                scan.mixed.push_back({number, *state.number, *state.position});
                continue;
            }
            scan.numberMaps.push_back(number);
            scan.sections.insert(scan.sections.end(), state.sections.begin(), state.sections.end());
            scan.tooLong.insert(scan.tooLong.end(), state.tooLong.begin(), state.tooLong.end());
        }
        std::sort(scan.sections.begin(), scan.sections.end(),
                  [](const NumberedSection& a, const NumberedSection& b) { return a.line < b.line; });
        return scan;
    }

private:
    // Bytes of lines, from the file offset at; lines that cannot be section
    // lines are passed over, a long one is read as it comes.
    void feed(std::string_view bytes, uint64_t at)
    {
        while (!bytes.empty() && !stopped_) {
            const size_t nl = bytes.find('\n');
            const std::string_view part = bytes.substr(0, nl);
            if (!skipping_) {
                if (!longLine_ && carry_.empty()) {
                    // Only a line whose first byte past the blanks is "[" matters.
                    size_t b = 0;
                    while (b < part.size() && IsBlank(part[b]))
                        ++b;
                    skipping_ = b < part.size() && part[b] != '[';
                }
                if (!skipping_) {
                    if (!longLine_ && carry_.size() + part.size() > kWorldLineKept) {
                        longLine_.emplace(false);
                        longLine_->feed(carry_);
                        carry_.clear();
                    }
                    if (longLine_)
                        longLine_->feed(part);
                    else
                        carry_.append(part);
                }
            }
            if (nl == std::string_view::npos)
                return;
            if (!skipping_)
                endLine();
            skipping_ = false;
            carry_.clear();
            longLine_.reset();
            ++line_;
            lineStart_ = at + nl + 1;
            at += nl + 1;
            bytes.remove_prefix(nl + 1);
        }
    }

    void endLine()
    {
        if (longLine_) {
            take(longLine_->finish(), {});
            return;
        }
        std::string_view text = carry_;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        take(ReadServerLine(text, false), text);
    }

    // One section line; text is empty where the line was too long to keep.
    void take(const ServerLine& l, std::string_view text)
    {
        if (l.kind == ServerLine::Kind::Eof) {
            stopped_ = true;
            return;
        }
        if (l.kind != ServerLine::Kind::Section || !l.section)
            return;
        const auto found = states_.find(l.section->map);
        if (found == states_.end())
            return;
        MapState& state = found->second;
        const MapBounds& map = *state.bounds;
        const Sector position = l.section->position;
        const SectionSeen seen{line_, l.shownName()};
        if (SectorNaming::LooksLikeNumber(map, position)) {
            state.numberLike = true;
            if (!state.number)
                state.number = seen;
        }
        if (!SectorNaming::WithinCounts(map, position)) {
            state.beyond = true;
            if (!state.position)
                state.position = seen;
            std::vector<NumberedSection>().swap(state.sections); // never renamed: let go
        }
        if (state.beyond)
            return;
        if (text.empty()) {
            state.tooLong.push_back(seen);
            return;
        }
        // "sector" and a blank, then X, Y and the rest, split at commas.
        const LineInfo info = ClassifyLine(text);
        const size_t rest = info.nameBegin + 6;
        const size_t c1 = text.find(',', rest);
        size_t c2 = text.find(',', c1 + 1);
        if (c2 == std::string_view::npos || c2 > info.nameEnd)
            c2 = info.nameEnd;
        size_t xb = rest, xe = c1, yb = c1 + 1, ye = c2;
        TrimRange(text, xb, xe);
        TrimRange(text, yb, ye);
        // Sector 0,0 written "0,0" is already its position.
        if (text.substr(xb, xe - xb) == std::to_string(position.x * kSectorSize) &&
            text.substr(yb, ye - yb) == std::to_string(position.y * kSectorSize))
            return;
        NumberedSection s;
        s.line = line_;
        s.map = map.number;
        s.number = position;
        s.name = l.shownName();
        s.xBegin = lineStart_ + xb;
        s.xEnd = lineStart_ + xe;
        s.yBegin = lineStart_ + yb;
        s.yEnd = lineStart_ + ye;
        state.sections.push_back(std::move(s));
    }

    struct MapState {
        const MapBounds* bounds = nullptr;
        bool numberLike = false, beyond = false;
        std::optional<SectionSeen> number, position;
        std::vector<NumberedSection> sections; // while the map may be wholly in numbers
        std::vector<SectionSeen> tooLong;
    };
    std::map<int, MapState> states_;
    bool stopped_ = false;
    uint64_t line_ = 1, lineStart_ = 0;
    bool skipping_ = false; // the rest of a line that is no section line
    std::string carry_;     // the line so far, up to kWorldLineKept bytes
    std::optional<ServerLineStream> longLine_;
};

} // namespace

SectorNamesScan ScanSectorNames(UpdateSource& source, const std::vector<MapBounds>& maps)
{
    Scanner scanner(maps);
    scanner.run(source);
    return scanner.result();
}

std::string RenamedName(const NumberedSection& section)
{
    // The name as written starts at its "sector": offsets into the line
    // are not kept, so X and Y are found again by their commas.
    std::string renamed = section.name;
    const size_t rest = 6;
    const size_t c1 = renamed.find(',', rest);
    if (c1 != std::string::npos) {
        size_t c2 = renamed.find(',', c1 + 1);
        if (c2 == std::string::npos)
            c2 = renamed.size();
        size_t xb = rest, xe = c1, yb = c1 + 1, ye = c2;
        TrimRange(renamed, xb, xe);
        TrimRange(renamed, yb, ye);
        renamed = renamed.substr(0, xb) + std::to_string(int64_t{section.number.x} * kSectorSize) +
                  renamed.substr(xe, yb - xe) + std::to_string(int64_t{section.number.y} * kSectorSize) +
                  renamed.substr(ye);
    }
    return "[" + section.name + "] -> [" + renamed + "]";
}

void RenameNumberedSections(UpdateSource& source, const std::vector<NumberedSection>& sections, UpdateSink& sink)
{
    struct Edit {
        uint64_t begin, end;
        int64_t value;
    };
    std::vector<Edit> edits;
    edits.reserve(sections.size() * 2);
    for (const NumberedSection& s : sections) {
        edits.push_back({s.xBegin, s.xEnd, int64_t{s.number.x} * kSectorSize});
        edits.push_back({s.yBegin, s.yEnd, int64_t{s.number.y} * kSectorSize});
    }
    // The output goes out a block at a time: a write for each piece
    // between two numbers would cost a system call for a few bytes.
    std::string out;
    out.reserve(kChunk + 64);
    uint64_t pos = 0;
    auto copyTo = [&](uint64_t to) {
        while (pos < to) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk - std::min(kChunk, out.size()), to - pos));
            if (n == 0) {
                sink.write(out);
                out.clear();
                continue;
            }
            const size_t at = out.size();
            out.resize(at + n);
            source.readAt(pos, out.data() + at, n);
            pos += n;
        }
    };
    for (const Edit& e : edits) {
        copyTo(e.begin);
        out += std::to_string(e.value);
        pos = e.end;
    }
    copyTo(source.size());
    if (!out.empty())
        sink.write(out);
}

} // namespace nimbrel::ini
