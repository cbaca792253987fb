/*
 * Parses INI bytes into a preamble and a list of blocks, each a section line plus the lines after
 * it, keeping every line's text, ending and classification so Serialize can reproduce the input.
 * index_ maps each lower-cased section name to the first block of that name, and keyLines counts
 * key lines per block so HasSection needs no scan. A write edits a value in place, inserts a key
 * line after a block's last non-blank line, or adds a new block, placed before a trailing [EOF]
 * block. Added lines take the first line ending seen in the input, or LF when there is none.
 */
#include "ini_document.h"

namespace nimbrel::ini {

IniDocument::IniDocument() = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;
IniDocument::~IniDocument() = default;

IniDocument::Line IniDocument::MakeLine(std::string text, Ending ending)
{
    Line line{std::move(text), ending, {}};
    line.info = ClassifyLine(line.text);
    return line;
}

IniDocument::IniDocument(std::string_view bytes)
{
    // Only a UTF-8 mark at the very start is stripped; it is kept and Serialize writes it back
    // first.
    if (bytes.substr(0, kBom.size()) == kBom) {
        bom_ = kBom;
        bytes.remove_prefix(kBom.size());
    }
    bool endingKnown = false;
    Block* block = nullptr;
    while (!bytes.empty()) {
        const size_t nl = bytes.find('\n');
        std::string_view text = bytes.substr(0, nl);
        Ending ending = Ending::None;
        if (nl != std::string_view::npos) {
            ending = Ending::Lf;
            // A CR counts only right before the LF; a lone CR elsewhere stays in the text.
            if (!text.empty() && text.back() == '\r') {
                ending = Ending::CrLf;
                text.remove_suffix(1);
            }
            bytes.remove_prefix(nl + 1);
        } else {
            // The last piece without a newline gets Ending::None, so Serialize writes nothing
            // after it; input ending in a newline yields no empty final line, since the loop stops
            // once bytes is empty.
            bytes = {};
        }
        // The first line that has an ending sets added_, so CRLF input gets CRLF on added lines;
        // input with no newline keeps LF.
        if (!endingKnown && ending != Ending::None) {
            added_ = ending;
            endingKnown = true;
        }
        Line line = MakeLine(std::string(text), ending);
        if (line.info.kind == LineKind::Section) {
            blocks_.push_back(std::make_unique<Block>());
            block = blocks_.back().get();
            // try_emplace keeps the first block of a name: a later duplicate section stays in the
            // output but is never found.
            index_.try_emplace(LowerName(line.info.name(line.text)), block);
            block->lines.push_back(std::move(line));
        } else if (block) {
            if (line.info.kind == LineKind::Key)
                ++block->keyLines;
            block->lines.push_back(std::move(line));
        } else {
            if (line.info.kind == LineKind::Key)
                line.info.kind = LineKind::Other; // under no section: never a key
            preamble_.push_back(std::move(line));
        }
    }
}

const IniDocument::Line* IniDocument::Block::findKey(std::string_view key) const
{
    // The first key line whose name matches without case wins; a later duplicate key is never read
    // or written.
    for (const Line& line : lines)
        if (line.info.kind == LineKind::Key && NamesEqual(line.info.name(line.text), key))
            return &line;
    return nullptr;
}

IniDocument::Block* IniDocument::find(std::string_view section) const
{
    const auto it = index_.find(LowerName(section));
    return it == index_.end() ? nullptr : it->second;
}

bool IniDocument::HasSection(std::string_view section) const
{
    const Block* b = find(section);
    // A section line with no key lines under it counts as absent.
    return b && b->keyLines > 0;
}

bool IniDocument::HasKey(std::string_view section, std::string_view key) const
{
    const Block* b = find(section);
    return b && b->findKey(key);
}

std::optional<std::string_view> IniDocument::Value(std::string_view section, std::string_view key) const
{
    const Block* b = find(section);
    const Line* line = b ? b->findKey(key) : nullptr;
    if (!line)
        return std::nullopt;
    return line->info.value(line->text);
}

int32_t IniDocument::ReadInt(std::string_view section, std::string_view key, int32_t fallback) const
{
    const auto value = Value(section, key);
    // A missing key and a value that does not convert both give fallback; e.g. "0x10" gives 16,
    // "abc" gives fallback.
    return value ? ValueAsInt(*value).value_or(fallback) : fallback;
}

IniDocument::Line* IniDocument::lastLine()
{
    // Every block starts with its section line, so the last block's lines are never empty.
    if (!blocks_.empty())
        return &blocks_.back()->lines.back();
    return preamble_.empty() ? nullptr : &preamble_.back();
}

void IniDocument::WriteInt(std::string_view section, std::string_view key, int32_t value)
{
    Write(section, key, std::to_string(value));
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value)
{
    std::string keyLine;
    keyLine.reserve(key.size() + 1 + value.size());
    keyLine.append(key).append("=").append(value);

    if (Block* b = find(section)) {
        if (Line* line = b->findKey(key)) {
            LineInfo& info = line->info;
            // Only the value range changes, so blanks and the key's spelling stay; e.g. "a = 5"
            // written with 10 has valueBegin 4, valueEnd 5 and becomes "a = 10" with valueEnd 6.
            // An empty value sits at the end, so "a=" becomes "a=7".
            line->text.replace(info.valueBegin, info.valueEnd - info.valueBegin, value);
            info.valueEnd = static_cast<uint32_t>(info.valueBegin + value.size());
            return;
        }
        // After the last non-blank line; the section line itself is never blank.
        size_t at = b->lines.size();
        // at stops at 1, so the section line is never passed; e.g. lines [s], k=1, blank, blank
        // give at = 2, and the new key goes after k=1 with the blanks left below it.
        while (at > 1 && IsBlankText(b->lines[at - 1].text))
            --at;
        Line& before = b->lines[at - 1];
        // The line before may be the file's last, with no ending; it gets added_ so the new line
        // does not run onto it.
        if (before.ending == Ending::None)
            before.ending = added_;
        b->lines.insert(b->lines.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(std::move(keyLine), added_));
        // Keeps HasSection true for a section that held no keys before.
        ++b->keyLines;
        return;
    }

    auto block = std::make_unique<Block>();
    std::string sectionLine;
    sectionLine.reserve(section.size() + 2);
    sectionLine.append("[").append(section).append("]");
    block->lines.push_back(MakeLine(std::move(sectionLine), added_));
    block->lines.push_back(MakeLine(std::move(keyLine), added_));
    block->keyLines = 1;
    Block* raw = block.get();
    // The game server stops reading at a closing [EOF]; a section after it
    // would never be seen.
    const bool beforeEof = !blocks_.empty() && [&] {
        // Only the last block's name is checked, in any case, so an earlier [EOF] does not move
        // the new block.
        const Line& head = blocks_.back()->lines.front();
        return NamesEqual(head.info.name(head.text), "EOF");
    }();
    if (beforeEof) {
        // The line before the inserted block is not the file's last, so it already has an ending
        // and needs no fix-up.
        blocks_.insert(blocks_.end() - 1, std::move(block));
    } else {
        // When appending at the end, a final line without an ending gets one, or the new section
        // line would run onto it.
        if (Line* last = lastLine(); last && last->ending == Ending::None)
            last->ending = added_;
        blocks_.push_back(std::move(block));
    }
    // find returned null for this name, so emplace always inserts here.
    index_.emplace(LowerName(section), raw);
}

std::string IniDocument::Serialize() const
{
    size_t size = bom_.size();
    auto count = [&](const std::vector<Line>& lines) {
        for (const Line& l : lines)
            size += l.text.size() + 2;
    };
    count(preamble_);
    for (const auto& b : blocks_)
        count(b->lines);
    std::string out;
    out.reserve(size);
    out += bom_;
    auto emit = [&](const std::vector<Line>& lines) {
        for (const Line& l : lines) {
            out += l.text;
            if (l.ending == Ending::CrLf)
                out += "\r\n";
            else if (l.ending == Ending::Lf)
                out += '\n';
        }
    };
    emit(preamble_);
    for (const auto& b : blocks_)
        emit(b->lines);
    return out;
}

} // namespace nimbrel::ini
