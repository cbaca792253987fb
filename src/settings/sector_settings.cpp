#include "sector_settings.h"

#include "file_lock.h"
#include "file_state.h"
#include "ini_access.h"
#include "ini_document.h"
#include "replace_file.h"
#include "section_read.h"
#include "sector_sections.h"
#include "user_error.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel {

using namespace ini;

namespace {

// What the hover shows for a key: its number, 0 for a value that is there
// but does not convert, "NOT SET" for a missing key.
std::string StoredText(const std::optional<std::string_view>& value)
{
    return value ? std::to_string(ValueAsInt(*value).value_or(0)) : std::string(kNotSetText);
}

} // namespace

std::unique_ptr<FileLock> LockSettingsFile(const std::string& path)
{
    try {
        return std::make_unique<FileLock>(path);
    } catch (const ReplaceFileError& e) {
        throw WriteFailure("Unable to write to " + path, path, e);
    }
}

void SaveSectorSettings(const std::string& path, const std::vector<std::string>& entries, bool writeRain,
                        bool writeCold, int rain, int cold, int map)
{
    if (entries.empty() || (!writeRain && !writeCold))
        return; // writes nothing, so waits for no lock
    // The least the file would hold: every section once with the keys
    // written. Past the cap nothing could read it again, so nothing is built.
    const auto valueBytes = [](int v) { return std::to_string(v).size(); };
    const size_t keyBytes = (writeRain ? sizeof "RainChance=\n" - 1 + valueBytes(rain) : 0) +
                            (writeCold ? sizeof "ColdChance=\n" - 1 + valueBytes(cold) : 0);
    std::unordered_set<std::string_view> distinct(entries.begin(), entries.end());
    uint64_t least = 0;
    for (const std::string_view entry : distinct)
        least += sizeof "[Sector ]\n" - 1 + entry.size() + keyBytes;
    if (least > static_cast<uint64_t>(kMaxSettingsBytes))
        throw UserError("Unable to write to " + path, path, TooLargeToWriteReason());
    const auto lock = LockSettingsFile(path); // held from the read to the commit
    SweepLeftovers(path);
    IniAccess settings(path);
    const std::string onMap = map != 0 ? ",0," + std::to_string(map) : std::string();
    for (const std::string& entry : entries) {
        const std::string section = "Sector " + entry + onMap;
        if (writeRain)
            settings.WriteInt(section, "RainChance", rain);
        if (writeCold)
            settings.WriteInt(section, "ColdChance", cold);
    }
    settings.Release();
}

struct SectorInspector::Cache {
    bool valid = false;
    bool read = false;
    std::string reason;
    bool suspect = false;
    std::string path;
    FileIdentity identity;
    IniDocument doc;
};

SectorInspector::SectorInspector() : cache_(std::make_unique<Cache>()) {}
SectorInspector::~SectorInspector() = default;

StoredTexts SectorInspector::StoredValueTexts(const std::string& settingsPath, Sector sector, int map)
{
    Cache& c = *cache_;
    // One stat per call: the parsed copy is used only while the file on disk
    // is provably the one it was parsed from.
    const FileIdentity now = IdentityOf(settingsPath);
    if (!c.valid || c.suspect || c.path != settingsPath || now != c.identity) {
        FileContent content = ReadWholeFile(settingsPath);
        c.doc = content.outcome == ReadOutcome::Read ? IniDocument(content.bytes) : IniDocument();
        c.identity = content.outcome == ReadOutcome::Read ? content.identity : now;
        c.suspect = RecentlyChanged(c.identity);
        c.read = content.outcome == ReadOutcome::Read;
        c.reason = std::move(content.reason);
        c.path = settingsPath;
        c.valid = true;
    }
    static const std::string kNotSet = kNotSetText;
    const std::string section = MapSectorSectionName(map, sector);
    if (!c.doc.HasSection(section))
        return {kNotSet, kNotSet};
    return {StoredText(c.doc.Value(section, "Rainchance")), StoredText(c.doc.Value(section, "Coldchance"))};
}

std::optional<StoredTexts> StoredValueTextsOnce(const std::string& settingsPath, Sector sector, std::string& reason,
                                                int map)
{
    FileContent content = ReadWholeFile(settingsPath);
    if (content.outcome != ReadOutcome::Read) {
        reason = std::move(content.reason);
        return std::nullopt;
    }
    std::unordered_map<std::string, SectionKeys> wanted;
    const SectionKeys& keys = wanted[LowerName(MapSectorSectionName(map, sector))];
    ReadSections(content.bytes, wanted, {"Rainchance", "Coldchance"});
    if (!keys.present)
        return StoredTexts{kNotSetText, kNotSetText};
    return StoredTexts{StoredText(keys.values[0]), StoredText(keys.values[1])};
}

bool SectorInspector::fileRead() const { return cache_->read; }
const std::string& SectorInspector::reason() const { return cache_->reason; }

} // namespace nimbrel
