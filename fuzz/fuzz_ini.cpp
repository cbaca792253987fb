// Parsing and writing INI text: the streaming world save update must give
// the same bytes as the plain rule of what the game server reads, reading a
// file back unchanged must give its bytes, and the server must read every
// planned key at its value and every other as before.
//
// Input: a settings file and a world save separated by a line "====";
// without it, the whole input is the world save and the settings are fixed.
// The first byte also picks the streaming buffer size, mostly 1 to 97
// bytes, so that inputs of a few kilobytes (see options/fuzz_ini) reach
// what only big files reach at the real size: bytes held back behind a
// section's end or an [EOF] over many reads, and written out again in many
// pieces; its lowest bit, whether map 0 is declared at the classic size.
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

    // Map 0 as the update grid, or declared at the classic size: beyond it
    // a section falls on sector 0,0.
    const nimbrel::MapBounds map =
        pick & 1 ? nimbrel::MapBounds{0, 96, 64, 6144, 4096} : nimbrel::MapBounds{};
    const UpdatePlan plan =
        map.declared() ? PlanFromSettingsText(settingsText, {map}, nullptr) : PlanFromSettings(IniDocument(settingsText));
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

    // The server reads every planned key at its value, every other key of
    // every sector as before.
    const nimbrel::WeatherGrid before = nimbrel::WorldWeatherFromText(world, map);
    const nimbrel::WeatherGrid after = nimbrel::WorldWeatherFromText(expected, map);
    for (const nimbrel::Cell cell : after.held()) {
        nimbrel::SectorWeather want = before.at(cell.c, cell.r);
        if (const int i = plan.at(0, {cell.c * 64, cell.r * 64}); i >= 0) {
            const PlannedSector& p = plan.sectors()[static_cast<size_t>(i)];
            if (p.rain)
                want.rain = nimbrel::StoredChance::Of(*p.rain);
            if (p.cold)
                want.cold = nimbrel::StoredChance::Of(*p.cold);
        }
        Check(after.at(cell.c, cell.r) == want);
    }
    for (const nimbrel::Cell cell : before.held())
        Check(plan.at(0, {cell.c * 64, cell.r * 64}) >= 0 || after.at(cell.c, cell.r) == before.at(cell.c, cell.r));
    for (const PlannedSector& p : plan.sectors()) {
        const auto s = nimbrel::ServerSectorOfSection(p.section, map);
        const nimbrel::SectorWeather& w = after.at(*s);
        if (p.rain)
            Check(w.rain == nimbrel::StoredChance::Of(*p.rain));
        if (p.cold)
            Check(w.cold == nimbrel::StoredChance::Of(*p.cold));
    }
    return 0;
}
