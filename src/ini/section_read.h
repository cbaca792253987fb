#pragma once
// A few sections' keys read straight from a settings file's bytes, without
// building an IniDocument: for a command that needs only those (apply needs
// the update grid, show one sector). Every answer is the one IniDocument
// gives for the same bytes: the first section of a name (any case) counts,
// it "is there" only when it holds a key line, and a key's value is that of
// its first line in that section.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrel::ini {

struct SectionKeys {
    bool met = false;     // a section line of the name has been read
    bool present = false; // IniDocument::HasSection
    std::array<std::optional<std::string>, 2> values; // IniDocument::Value of the two keys asked for
};

// slot: where the answer for a lower-case section name goes, or nullptr
// for a section not asked about; asked once per section line.
void ReadSections(std::string_view bytes, const std::function<SectionKeys*(std::string_view lowerName)>& slot,
                  std::array<std::string_view, 2> keys);
// wanted: lower-case section names, each answered in place.
void ReadSections(std::string_view bytes, std::unordered_map<std::string, SectionKeys>& wanted,
                  std::array<std::string_view, 2> keys);

} // namespace nimbrel::ini
