/*
 * Turns an update plan, and what the streamed update found in the world save, into the operator's
 * report. BuildApplyReport walks planned and found sectors side by side to fill the summary and,
 * when asked, each changing sector. The line() methods word those, and ReportLines puts the
 * warnings, then the notes, then the changes in the order every reader shows.
 */
#include "apply_report.h"

namespace nimbrel {

namespace {

// Only 1 takes the singular; 0 takes the plural, as in "0 sections".
std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The value the server reads now, and how it is written where that differs
// ("18 (written 012)", "100 (written 150)"); a value that is no number as
// it is written. A long one is cut short, with its length.
std::string OldValueText(const ini::KeyFound& k)
{
    std::string written = k.written;
    // writtenBytes beyond the kept text means the written value was cut short; the ellipsis and
    // the full length say so.
    if (k.writtenBytes > written.size())
        written += "\u2026 (" + std::to_string(k.writtenBytes) + " bytes)";
    // A value that is not a number has no reading to show, so it appears only as written.
    if (k.old->state != StoredChance::State::Number)
        return written;
    const std::string reads = std::to_string(k.old->value);
    // Old 18 written "012" reads "18", which differs, giving "18 (written 012)"; written "50"
    // gives just "50".
    return written == reads ? reads : reads + " (written " + written + ")";
}

} // namespace

std::string ApplySummary::line() const
{
    return Count(sectionsUpdated, "section", "sections") + " updated, " +
           Count(sectionsAdded, "section", "sections") + " added, " + Count(keysReplaced, "key", "keys") +
           " replaced, " + Count(keysAdded, "key", "keys") + " added, " + Count(alreadyAsServer, "sector", "sectors") +
           " already as the server reads them";
}

std::string SectorChange::line() const
{
    std::string s = section;
    if (sectionAdded)
        s += " (new section)";
    s += ":";
    // The first key follows the colon after a blank, and later ones follow a comma.
    const char* sep = " ";
    for (const Key& k : keys) {
        s += sep + k.name;
        if (k.old)
            s += " " + *k.old + " -> " + std::to_string(k.now);
        else if (sectionAdded)
            s += " -> " + std::to_string(k.now);
        else
            s += " (new) " + std::to_string(k.now);
        if (!k.section.empty())
            s += " (in " + k.section + ")";
        sep = ", ";
    }
    return s;
}

std::vector<ReportLine> ReportLines(const ApplyReport& report)
{
    std::vector<ReportLine> lines;
    lines.reserve(report.warnings.size() + report.notes.size() + report.changes.size());
    for (const std::string& w : report.warnings)
        lines.push_back({ReportLine::Kind::Warning, w});
    for (const std::string& n : report.notes)
        lines.push_back({ReportLine::Kind::Note, n});
    for (const SectorChange& c : report.changes)
        lines.push_back({ReportLine::Kind::Change, c.line()});
    return lines;
}

ApplyReport BuildApplyReport(const ini::UpdatePlan& plan, const ini::SaveFound& found, bool withChanges)
{
    ApplyReport report;
    ApplySummary& sum = report.summary;
    const auto& sectors = plan.sectors();
    // Plan and found sectors are paired by index, so both lists must be in the same order;
    // counting stops at the shorter one.
    for (size_t i = 0; i < sectors.size() && i < found.sectors.size(); ++i) {
        const ini::PlannedSector& p = sectors[i];
        const ini::SectorFound& f = found.sectors[i];
        SectorChange change;
        int changedKeys = 0;
        bool added = false; // a line goes into the sector's own section, or a new one
        // A key counts only where the plan sets a value and the update changed it; an added key
        // means a line was written, which makes a new section when none was found.
        auto key = [&](const char* name, const std::optional<int32_t>& value, const ini::KeyFound& k) {
            if (!value || k.change == ini::KeyFound::Change::None)
                return;
            ++changedKeys;
            if (k.change == ini::KeyFound::Change::Replaced) {
                ++sum.keysReplaced;
            } else {
                ++sum.keysAdded;
                added = true;
            }
            if (withChanges)
                change.keys.push_back(
                    {name, k.old ? std::optional<std::string>(OldValueText(k)) : std::nullopt, *value, k.section});
        };
        key("Rainchance", p.rain, f.rain);
        key("Coldchance", p.cold, f.cold);
        // With rain Replaced and cold Added in a found section, the result is one key replaced,
        // one added and one section updated; with neither changed, the sector is counted as
        // already as the server reads it.
        if (changedKeys == 0)
            ++sum.alreadyAsServer;
        else if (!f.section && added)
            ++sum.sectionsAdded;
        else
            ++sum.sectionsUpdated;
        if (withChanges && changedKeys > 0) {
            change.section = p.section;
            change.sectionAdded = !f.section && added;
            report.changes.push_back(std::move(change));
        }
    }
    return report;
}

} // namespace nimbrel
