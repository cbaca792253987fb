// Writes benchmark inputs: a world save of a given size shaped like a game
// server's (a header of keys, item and character sections of 4 to 8 keys
// with a blank line before each, the sector sections of the update grid
// spread through it, a closing [EOF]), or a settings file holding every
// sector of the update grid. Deterministic for a given size. With "maps",
// the same over the six usual maps of a server (7168 × 4096 twice,
// 2304 × 1600, 2560 × 2048, 1448 × 1448, 1280 × 4096): map 0 in sections
// "Sector X,Y", the others as the server names them, "SECTOR X,Y,0,M"; and
// "server" writes the server settings file that declares those maps.
//
//   gen_world_save world SIZE_MB OUT [maps]
//   gen_world_save settings OUT [maps]
//   gen_world_save server OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint32_t Next()
{
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return static_cast<uint32_t>(g_state);
}
uint32_t Below(uint32_t n) { return Next() % n; }

struct Map {
    int number, width, height;
};
constexpr Map kUsualMaps[] = {{0, 7168, 4096}, {1, 7168, 4096}, {2, 2304, 1600},
                              {3, 2560, 2048}, {4, 1448, 1448}, {5, 1280, 4096}};

struct SectorAt {
    int map, x, y;
};

// The update grid of map 0, or every sector of the six maps; columns first.
std::vector<SectorAt> Sectors(bool maps)
{
    std::vector<SectorAt> all;
    if (!maps) {
        for (int i = 0; i <= 96; ++i)
            for (int j = 0; j <= 64; ++j)
                all.push_back({0, 64 * i, 64 * j});
        return all;
    }
    for (const Map& m : kUsualMaps)
        for (int x = 0; x < m.width; x += 64)
            for (int y = 0; y < m.height; y += 64)
                all.push_back({m.number, x, y});
    return all;
}

std::string SectionName(const SectorAt& s, bool server)
{
    std::string name = (server && s.map != 0 ? "SECTOR " : "Sector ") + std::to_string(s.x) + "," + std::to_string(s.y);
    if (s.map != 0)
        name += ",0," + std::to_string(s.map);
    return name;
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%x", v);
    return buf;
}

void AppendThing(std::string& s, uint32_t serial)
{
    static const char* items[] = {"i_gold", "i_dagger", "i_reag_ginseng", "i_bandage", "i_apple", "i_log",
                                  "i_ingot_iron", "i_shirt_plain"};
    static const char* chars[] = {"c_man", "c_woman", "c_horse_brown", "c_orc", "c_rabbit", "c_llama"};
    const bool isChar = Below(5) == 0;
    s += "\n[";
    s += isChar ? "WORLDCHAR " : "WORLDITEM ";
    s += isChar ? chars[Below(6)] : items[Below(8)];
    s += "]\nSERIAL=" + Hex(0x40000000u + serial);
    s += "\nP=" + std::to_string(Below(6144)) + "," + std::to_string(Below(4096)) + "," + std::to_string(Below(30));
    const uint32_t extra = 2 + Below(5); // 4 to 8 keys with the two above
    static const char* keys[] = {"COLOR", "AMOUNT", "TIMER", "CONT", "LINK", "ATTR", "MORE1", "HITS"};
    for (uint32_t k = 0; k < extra; ++k)
        s += std::string("\n") + keys[(k + serial) % 8] + "=" + Hex(Below(0xFFFF));
    s += "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const bool maps = argc >= 4 && std::strcmp(argv[argc - 1], "maps") == 0;
    if (argc == 3 && std::strcmp(argv[1], "server") == 0) {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (!f)
            return 1;
        std::fprintf(f, "[SPHERE]\nNoWeather=0\n");
        for (const Map& m : kUsualMaps)
            std::fprintf(f, "MAP%d=%d,%d,-1,%d,%d\n", m.number, m.width, m.height, m.number, m.number);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if ((argc == 3 || (argc == 4 && maps)) && std::strcmp(argv[1], "settings") == 0) {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (!f)
            return 1;
        for (const SectorAt& s : Sectors(maps))
            std::fprintf(f, "[%s]\nRainChance=%u\nColdChance=%u\n", SectionName(s, false).c_str(), Below(101),
                         Below(101));
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if ((argc != 4 && !(argc == 5 && maps)) || std::strcmp(argv[1], "world") != 0) {
        std::fprintf(stderr, "usage: gen_world_save world SIZE_MB OUT [maps] | settings OUT [maps] | server OUT\n");
        return 2;
    }
    const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f)
        return 1;
    std::string s = "// world save\n[SPHERE]\nVERSION=0.56d\nTIME=1234567\nSAVECOUNT=812\nGUILDSTONES=12\n";
    // Sector sections: most of the sectors, in order, spread evenly; some
    // hold both keys, some one, some none; a few are missing altogether so
    // the update has to add them before [EOF].
    const std::vector<SectorAt> sectors = Sectors(maps);
    const uint64_t perSector = target / sectors.size();
    uint64_t written = 0, nextSector = perSector / 2;
    size_t sector = 0;
    uint32_t serial = 0;
    while (written + s.size() < target) {
        AppendThing(s, serial++);
        if (written + s.size() >= nextSector && sector < sectors.size()) {
            const SectorAt& at = sectors[sector++];
            nextSector += perSector;
            if (Below(50) != 0) {
                s += "\n[" + SectionName(at, true) + "]\n";
                const uint32_t shape = Below(4);
                if (shape != 3)
                    s += "Rainchance=" + std::to_string(Below(101)) + "\n";
                if (shape != 2)
                    s += "Coldchance=" + std::to_string(Below(101)) + "\n";
                s += "LIGHT=" + std::to_string(Below(30)) + "\n";
            }
        }
        if (s.size() > (1 << 20)) {
            std::fwrite(s.data(), 1, s.size(), f);
            written += s.size();
            s.clear();
        }
    }
    s += "\n[EOF]\n";
    std::fwrite(s.data(), 1, s.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
