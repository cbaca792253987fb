#include "apply_report.h"

namespace nimbrel {

namespace {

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

ApplyReport BuildApplyReport(const ini::UpdatePlan& plan, const std::vector<ini::SectorFound>& found)
{
    ApplyReport report;
    const auto& sectors = plan.sectors();
    for (size_t i = 0; i < sectors.size() && i < found.size(); ++i) {
        const ini::PlannedSector& p = sectors[i];
        const ini::SectorFound& f = found[i];
        SectorChange change{p.section, !f.section, {}, {}};
        auto key = [&](const char* name, const std::optional<int32_t>& now, const std::optional<std::string>& old) {
            if (!now)
                return;
            // The same test as the update's: the value's text as written.
            if (f.section && old && *old == std::to_string(*now))
                return;
            change.keys.push_back({name, f.section ? old : std::nullopt, *now});
            if (f.section && old)
                ++report.summary.keysReplaced;
            else
                ++report.summary.keysAdded;
        };
        key("Rainchance", p.rain, f.rain);
        key("Coldchance", p.cold, f.cold);
        if (!f.section)
            ++report.summary.sectionsAdded;
        else if (change.keys.empty())
            ++report.summary.alreadyEqual;
        else
            ++report.summary.sectionsUpdated;
        if (!change.keys.empty())
            report.changes.push_back(std::move(change));
    }
    return report;
}

} // namespace nimbrel
