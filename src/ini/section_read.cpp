/*
 * Reads the settings bytes once, line by line, and tracks only the section it is in. Each section
 * line's name is lower-cased and passed to the slot callback. Key lines inside a section the
 * callback returns fill that section's SectionKeys. The map overload supplies that callback by
 * looking the name up in a map the caller owns and filling its entries in place.
 */
#include "section_read.h"

#include "ini_text.h"

#include <cstring>

namespace nimbrel::ini {

void ReadSections(std::string_view bytes, const std::function<SectionKeys*(std::string_view lowerName)>& slot,
                  std::array<std::string_view, 2> keys)
{
    // A leading byte-order mark is dropped so that a bracket on the first line sits where the
    // blank-skipping check looks for it.
    if (bytes.substr(0, kBom.size()) == kBom)
        bytes.remove_prefix(kBom.size());
    SectionKeys* current = nullptr;
    std::string lower;
    while (!bytes.empty()) {
        // Splits off one line, and a last line without a newline takes the rest. A carriage return
        // is stripped only when a newline followed it, so a trailing one on the final unterminated
        // line stays in the text.
        const char* nl = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        std::string_view text = bytes.substr(0, nl ? static_cast<size_t>(nl - bytes.data()) : bytes.size());
        bytes.remove_prefix(nl ? text.size() + 1 : bytes.size());
        if (nl && !text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // This cheap look at the first non-blank character lets lines of unwanted sections skip
        // ClassifyLine entirely.
        size_t first = 0;
        while (first < text.size() && IsBlank(text[first]))
            ++first;
        const bool bracket = first < text.size() && text[first] == '[';
        if (!bracket && !current)
            continue; // outside the wanted sections only section lines matter
        const LineInfo info = ClassifyLine(text);
        if (info.kind == LineKind::Section) {
            const std::string_view name = info.name(text);
            // The buffer named lower is reused for every section line, so its storage grows only
            // as names get longer.
            lower.resize(name.size());
            for (size_t i = 0; i < name.size(); ++i)
                lower[i] = LowerAscii(name[i]);
            current = slot(lower);
            if (current && current->met)
                current = nullptr; // only the first section of a name counts
            else if (current)
                current->met = true;
            continue;
        }
        if (!current || info.kind != LineKind::Key)
            continue;
        // Any key line marks the section present, even one whose name matches neither key asked
        // for.
        current->present = true;
        const std::string_view name = info.name(text);
        // A value is stored only while its slot is still empty, so the first line of a key wins.
        // For example, with lines b=1 then b=2 for keys[1], values[1] stays 1.
        for (size_t k = 0; k < keys.size(); ++k)
            if (!current->values[k] && NamesEqual(name, keys[k]))
                current->values[k] = std::string(info.value(text));
    }
}

void ReadSections(std::string_view bytes, std::unordered_map<std::string, SectionKeys>& wanted,
                  std::array<std::string_view, 2> keys)
{
    std::string key;
    ReadSections(
        bytes,
        [&](std::string_view lower) -> SectionKeys* {
            // The name is copied into a reused std::string because this map's find takes its key
            // type.
            key.assign(lower);
            const auto it = wanted.find(key);
            return it == wanted.end() ? nullptr : &it->second;
        },
        keys);
}

} // namespace nimbrel::ini
