#pragma once
// A whole INI file held in memory as lines, with the reads and writes of
// IniAccess applied to it. Serialize() gives back every byte that no write
// touched exactly as it was read.
#include "ini_text.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel::ini {

class IniDocument {
public:
    IniDocument();
    explicit IniDocument(std::string_view bytes);
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;
    ~IniDocument();

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // The trimmed value text of the key, quotes included.
    std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;
    int32_t ReadInt(std::string_view section, std::string_view key, int32_t fallback) const;

    // Replaces the key's value, or adds the key to the section, or adds the
    // section with the key; names of added lines are spelled as given.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    void WriteInt(std::string_view section, std::string_view key, int32_t value);

    std::string Serialize() const;
    size_t sectionCount() const { return index_.size(); }
    // The lower-case name of every section, once per name, in no set order.
    template <typename Visit> void ForEachSectionName(Visit visit) const
    {
        for (const auto& entry : index_)
            visit(std::string_view(entry.first));
    }

private:
    enum class Ending : uint8_t { None, Lf, CrLf };
    struct Line {
        std::string text; // without its ending
        Ending ending = Ending::None;
        LineInfo info;
    };
    struct Block { // a section line and the lines up to the next one
        std::vector<Line> lines;
        int keyLines = 0;
        const Line* findKey(std::string_view key) const;
        Line* findKey(std::string_view key)
        {
            return const_cast<Line*>(static_cast<const Block*>(this)->findKey(key));
        }
    };

    Block* find(std::string_view section) const;
    Line* lastLine();
    static Line MakeLine(std::string text, Ending ending);

    std::string bom_;
    std::vector<Line> preamble_; // lines before the first section line
    std::vector<std::unique_ptr<Block>> blocks_;
    std::unordered_map<std::string, Block*> index_; // lower-case name → first block of that name
    Ending added_ = Ending::Lf; // the ending every added line gets
};

} // namespace nimbrel::ini
