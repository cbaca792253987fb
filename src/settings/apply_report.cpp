/*
 * Turns an update plan, and what was found for each planned section, into counts and per-sector
 * lines. BuildApplyReport sorts each sector and its keys into those counts. SectorChange::line and
 * ApplySummary::line render the results. AnnotateServerSections then tells each added section what
 * the world save's own section for that sector holds.
 */
#include "apply_report.h"

#include "world_weather.h"

#include <charconv>

namespace nimbrel {

namespace {

// The singular form is used only for a count of exactly 1; any other count, 0 included, takes the
// plural.
std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

} // namespace

std::string ApplySummary::line() const
{
    return Count(sectionsUpdated, "section", "sections") + " updated, " +
           Count(sectionsAdded, "section", "sections") + " added, " + Count(keysReplaced, "key", "keys") +
           " replaced, " + Count(keysAdded, "key", "keys") + " added, " + Count(alreadyEqual, "sector", "sectors") +
           " already equal";
}

std::string SectorChange::line() const
{
    std::string s = section;
    if (sectionAdded)
        s += serverNote.empty() ? " (new section)" : " (new section; " + serverNote + ")";
    s += ":";
    const char* sep = " ";
    // An added section shows only the new value, as in "Sector 64,0 (new section): Rainchance ->
    // 50"; a found one shows old text -> new, or (new) where its key was missing.
    for (const Key& k : keys) {
        s += sep + k.name;
        if (sectionAdded)
            s += " -> " + std::to_string(k.now);
        else if (k.old)
            s += " " + *k.old + " -> " + std::to_string(k.now);
        else
            s += " (new) " + std::to_string(k.now);
        sep = ", ";
    }
    return s;
}

ApplyReport BuildApplyReport(const ini::UpdatePlan& plan, const std::vector<ini::SectorFound>& found,
                             bool withChanges)
{
    ApplyReport report;
    ApplySummary& sum = report.summary;
    const auto& sectors = plan.sectors();
    // Holds the decimal text of one int32: at most 11 characters with the sign.
    char now[16];
    // Plan and found are paired by index, and the loop stops at the shorter list, so found[i] must
    // describe sectors[i].
    for (size_t i = 0; i < sectors.size() && i < found.size(); ++i) {
        const ini::PlannedSector& p = sectors[i];
        const ini::SectorFound& f = found[i];
        SectorChange change;
        int changedKeys = 0;
        auto key = [&](const char* name, const std::optional<int32_t>& value, const std::optional<std::string>& old) {
            if (!value)
                return;
            // The same test as the update's: the value's text as written.
            const auto end = std::to_chars(now, now + sizeof now, *value).ptr;
            // Text is compared, not numbers: an old "050" against 50 gives "50", so that key
            // counts as replaced although the numbers agree.
            if (f.section && old && *old == std::string_view(now, static_cast<size_t>(end - now)))
                return;
            ++changedKeys;
            if (f.section && old)
                ++sum.keysReplaced;
            else
                ++sum.keysAdded;
            if (withChanges)
                change.keys.push_back({name, f.section ? old : std::nullopt, *value});
        };
        key("Rainchance", p.rain, f.rain);
        key("Coldchance", p.cold, f.cold);
        // A section not found counts as added whatever its keys; a found one is already equal only
        // when neither planned key changed.
        if (!f.section)
            ++sum.sectionsAdded;
        else if (changedKeys == 0)
            ++sum.alreadyEqual;
        else
            ++sum.sectionsUpdated;
        // Sectors with no changed key get no line, even in a dry run.
        if (withChanges && changedKeys > 0) {
            change.section = p.section;
            change.sectionAdded = !f.section;
            report.changes.push_back(std::move(change));
        }
    }
    return report;
}

void AnnotateServerSections(ApplyReport& report, const WeatherGrid& world)
{
    auto text = [](const char* key, const StoredChance& v) -> std::string {
        if (v.state == StoredChance::State::Number)
            return std::string(key) + " " + std::to_string(v.value);
        return std::string(key) + " (not a number)";
    };
    for (SectorChange& c : report.changes) {
        // Only added sections are annotated; a name that yields no world sector is skipped.
        if (!c.sectionAdded)
            continue;
        const auto sector = WorldSectorOfSection(c.section);
        if (!sector)
            continue;
        const SectorWeather& w = world.at(*sector);
        std::string holds;
        if (w.rain.isSet())
            holds = text("Rainchance", w.rain);
        if (w.cold.isSet())
            holds += (holds.empty() ? "" : ", ") + text("Coldchance", w.cold);
        // A note is written only when the server's section holds at least one set chance, e.g.
        // "the server's SECTOR 64,0,0,0 holds Rainchance 10".
        if (!holds.empty())
            c.serverNote = "the server's SECTOR " + std::to_string(sector->x) + "," + std::to_string(sector->y) +
                           ",0,0 holds " + holds;
    }
}

} // namespace nimbrel
