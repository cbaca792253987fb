// Parsing and writing INI text: the streaming world save update must give
// the same bytes as the in-memory document written key by key, reading a
// file back unchanged must give its bytes, and every written key must read
// back as written.
//
// Input: a settings file and a world save separated by a line "====";
// without it, the whole input is the world save and the settings are fixed.
// The first byte also picks the streaming buffer size. In the world save a
// byte 0x01 stands for 256 KiB of key lines and 0x02 for 256 KiB of blank
// lines, so that a short input reaches what only big files do: megabytes
// held back behind a section's end or an [EOF] and written out again.
#include "ini_document.h"
#include "ini_text.h"
#include "world_update.h"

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

std::string Expanded(std::string_view world)
{
    if (world.find_first_of("\x01\x02") == std::string_view::npos)
        return std::string(world);
    constexpr size_t kRun = 256 << 10;
    static const std::string keyLines = [] {
        std::string s;
        while (s.size() < kRun)
            s += "Item=" + std::to_string(s.size()) + "\n";
        return s;
    }();
    static const std::string blankLines(kRun, '\n');
    std::string out;
    for (char ch : world) {
        if (ch == '\x01')
            out += keyLines;
        else if (ch == '\x02')
            out += blankLines;
        else
            out += ch;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view settingsText = "[Sector 0,0]\nRainChance=5\nColdChance=6\n[Sector 64,0]\nColdChance=0x1F\n";
    std::string_view worldPart = input;
    if (const size_t cut = input.find("\n====\n"); cut != std::string_view::npos) {
        settingsText = input.substr(0, cut);
        worldPart = input.substr(cut + 6);
    }
    const std::string expanded = Expanded(worldPart);
    const std::string_view world = expanded;
    const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;

    const IniDocument original(world);
    Check(original.Serialize() == world);
    (void)ValueAsInt(world.substr(0, 40));

    const IniDocument settings(settingsText);
    const UpdatePlan plan = PlanFromSettings(settings);
    IniDocument written(world);
    for (const PlannedSector& p : plan.sectors()) {
        if (p.rain)
            written.WriteInt(p.section, "Rainchance", *p.rain);
        if (p.cold)
            written.WriteInt(p.section, "Coldchance", *p.cold);
    }
    const std::string expected = written.Serialize();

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
    Check((opened ? sink.out : std::string(world)) == expected);
    Check(changed == (expected != world));

    const IniDocument reread(expected);
    for (const PlannedSector& p : plan.sectors()) {
        if (p.rain)
            Check(reread.ReadInt(p.section, "Rainchance", *p.rain + 1) == *p.rain);
        if (p.cold)
            Check(reread.ReadInt(p.section, "Coldchance", *p.cold + 1) == *p.cold);
    }
    return 0;
}
