// Placeholder until the settings engine lands.
#include "sector_settings.h"

#include "user_error.h"

namespace nimbrel {

void SaveSectorSettings(const std::string&, const std::vector<std::string>&, bool, bool, int, int)
{
    throw UserError("not built yet");
}

struct SectorInspector::Cache {};
SectorInspector::SectorInspector() : cache_(std::make_unique<Cache>()) {}
SectorInspector::~SectorInspector() = default;
StoredTexts SectorInspector::StoredValueTexts(const std::string&, Sector) { return {"NOT SET", "NOT SET"}; }

void ApplyToWorldSave(const std::string&, const std::string&, const std::function<void(int)>& progress)
{
    progress(0);
    throw UserError("not built yet");
}

} // namespace nimbrel
