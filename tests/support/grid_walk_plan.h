#pragma once
// The plain rule an update plan follows: every point of the update grid,
// columns first, asked of the whole document by name. Tests compare the
// real plan with it; the benchmark shows what it costs.
#include "grid.h"
#include "ini_document.h"
#include "world_update.h"

namespace nimbrel::testing {

inline ini::UpdatePlan GridWalkPlan(const ini::IniDocument& settings)
{
    ini::UpdatePlan plan;
    for (int x = 0; x <= kCellColumns * kSectorSize; x += kSectorSize)
        for (int y = 0; y <= kCellRows * kSectorSize; y += kSectorSize) {
            const std::string name = SectorSectionName({x, y});
            if (!settings.HasSection(name))
                continue;
            auto valueOf = [&](const char* key) {
                const auto text = settings.Value(name, key);
                return ini::CopiedChance(text ? ini::ValueAsInt(*text) : std::nullopt);
            };
            ini::PlannedSector p{name, valueOf("Rainchance"), valueOf("Coldchance")};
            if (p.rain || p.cold)
                plan.add(std::move(p));
        }
    return plan;
}

} // namespace nimbrel::testing
