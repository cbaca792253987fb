// Writes benchmark inputs: a world save of a given size shaped like a game
// server's (a header of keys, item and character sections of 4 to 8 keys
// with a blank line before each, the sector sections of the update grid
// spread through it, a closing [EOF]), or a settings file holding every
// sector of the update grid. Deterministic for a given size.
//
//   gen_world_save world SIZE_MB OUT
//   gen_world_save settings OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (argc == 3 && std::strcmp(argv[1], "settings") == 0) {
        std::FILE* f = std::fopen(argv[2], "wb");
        if (!f)
            return 1;
        for (int i = 0; i <= 96; ++i)
            for (int j = 0; j <= 64; ++j)
                std::fprintf(f, "[Sector %d,%d]\nRainChance=%u\nColdChance=%u\n", 64 * i, 64 * j, Below(101),
                             Below(101));
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (argc != 4 || std::strcmp(argv[1], "world") != 0) {
        std::fprintf(stderr, "usage: gen_world_save world SIZE_MB OUT | settings OUT\n");
        return 2;
    }
    const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f)
        return 1;
    std::string s = "// world save\n[SPHERE]\nVERSION=0.56d\nTIME=1234567\nSAVECOUNT=812\nGUILDSTONES=12\n";
    // Sector sections: most of the grid, in grid order, spread evenly; some
    // hold both keys, some one, some none; a few are missing altogether so
    // the update has to add them before [EOF].
    const uint64_t perSector = target / 6305;
    uint64_t written = 0, nextSector = perSector / 2;
    int sector = 0;
    uint32_t serial = 0;
    while (written + s.size() < target) {
        AppendThing(s, serial++);
        if (written + s.size() >= nextSector && sector < 6305) {
            const int i = sector / 65, j = sector % 65;
            ++sector;
            nextSector += perSector;
            if (Below(50) != 0) {
                s += "\n[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * j) + "]\n";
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
