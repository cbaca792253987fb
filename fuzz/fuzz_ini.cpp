// Parsing and writing INI text: the streaming world save update must give
// the same bytes as the plain rule of what the game server reads, reading a
// file back unchanged must give its bytes, and the server must read every
// planned key at its value.
//
// Input: a settings file and a world save separated by a line "====";
// without it, the whole input is the world save and the settings are fixed.
// The first byte also picks the streaming buffer size, mostly 1 to 97
// bytes, so that inputs of a few kilobytes (see options/fuzz_ini) reach
// what only big files reach at the real size: bytes held back behind a
// section's end or an [EOF] over many reads, and written out again in many
// pieces.
#include "ini_document.h"
#include "ini_text.h"
#include "server_update_rule.h"
#include "world_update.h"
#include "world_weather.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace nimbrel::ini;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view settingsText = "[Sector 0,0]\nRainChance=5\nColdChance=6\n[Sector 64,0]\nColdChance=0x1F\n";
    std::string_view world = input;
    if (const size_t cut = input.find("\n====\n"); cut != std::string_view::npos) {
        settingsText = input.substr(0, cut);
        world = input.substr(cut + 6);
    }
    // 1 to 97 bytes reach every buffer boundary; 64 to 2048 let the scan
    // work on whole 64-byte blocks.
    const uint8_t pick = size > 0 ? data[0] : 0;
    const size_t chunk = pick < 194 ? 1 + pick % 97 : size_t{64} << (pick % 6);

    const IniDocument original(world);
    Check(original.Serialize() == world);
    (void)ValueAsInt(world.substr(0, 40));

    const IniDocument settings(settingsText);
    const UpdatePlan plan = PlanFromSettings(settings);
    const std::string expected = nimbrel::testing::ServerRuleUpdate(plan, std::string(world));

    StringSource source(world);
    StringSink sink;
    bool opened = false;
    const bool changed = StreamUpdate(
        plan, source,
        [&]() -> UpdateSink& {
            opened = true;
            return sink;
        },
        [](int) {}, chunk);
    // A sink asked for holds the new content only when something changed.
    Check((changed ? sink.out : std::string(world)) == expected);
    Check(changed == (expected != world));
    Check(opened || !changed);

    const nimbrel::WeatherGrid reread = nimbrel::WorldWeatherFromText(expected);
    for (const PlannedSector& p : plan.sectors()) {
        const nimbrel::SectorWeather& w = reread.at(*nimbrel::ServerSectorOfSection(p.section));
        if (p.rain)
            Check(w.rain == nimbrel::StoredChance::Of(*p.rain));
        if (p.cold)
            Check(w.cold == nimbrel::StoredChance::Of(*p.cold));
    }
    return 0;
}
