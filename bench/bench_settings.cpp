// The settings file at full size (all 6305 sectors of the update grid):
// the hover look-up with the file unchanged and right after a change, and
// "Set !" with 1000, 3000 and 6144 entries to show it grows linearly,
// apply's settings phase (the update plan) three ways on a full file
// (argument 6305) and a file of five sectors, and apply's scan of a 32 MB
// world save in memory.
#include "grid_walk_plan.h"
#include "ini_document.h"
#include "sector_settings.h"
#include "world_update.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nimbrel;
namespace fs = std::filesystem;

namespace {

std::string FullSettings(int value)
{
    std::string s;
    for (int i = 0; i <= 96; ++i)
        for (int j = 0; j <= 64; ++j)
            s += "[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * j) + "]\nRainChance=" +
                 std::to_string((i + j + value) % 101) + "\nColdChance=" + std::to_string((i * j + value) % 101) +
                 "\n";
    return s;
}

struct Scratch {
    Scratch()
    {
        dir = fs::temp_directory_path() / ("nimbrel-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        path = (dir / "nastaveni.scp").string();
    }
    ~Scratch() { fs::remove_all(dir); }
    void write(const std::string& content) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
    fs::path dir;
    std::string path;
};

std::vector<Sector> Grid()
{
    std::vector<Sector> v;
    for (int i = 0; i <= 96; ++i)
        for (int j = 0; j <= 64; ++j)
            v.push_back({64 * i, 64 * j});
    return v;
}

void BM_HoverUnchangedFile(benchmark::State& state)
{
    Scratch scratch;
    scratch.write(FullSettings(0));
    // A file changed moments ago is re-read on every call; let it settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<Sector> grid = Grid();
    SectorInspector inspector;
    size_t k = 0;
    for (auto _ : state) {
        StoredTexts t = inspector.StoredValueTexts(scratch.path, grid[k++ % grid.size()]);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_HoverUnchangedFile)->Unit(benchmark::kMicrosecond);

void BM_HoverRightAfterAChange(benchmark::State& state)
{
    Scratch scratch;
    SectorInspector inspector;
    int value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.write(FullSettings(++value));
        state.ResumeTiming();
        StoredTexts t = inspector.StoredValueTexts(scratch.path, {1280, 704});
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_HoverRightAfterAChange)->Unit(benchmark::kMillisecond);

// "Set !" into the full settings file; the first n map sectors, row by row.
void BM_SetIntoFullFile(benchmark::State& state)
{
    Scratch scratch;
    std::vector<std::string> entries;
    for (int r = 0; r < 64 && static_cast<int64_t>(entries.size()) < state.range(0); ++r)
        for (int c = 0; c < 96 && static_cast<int64_t>(entries.size()) < state.range(0); ++c)
            entries.push_back(std::to_string(64 * c) + "," + std::to_string(64 * r));
    const std::string original = FullSettings(0);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.write(original);
        state.ResumeTiming();
        SaveSectorSettings(scratch.path, entries, true, true, 100 - round % 2, round % 2);
        ++round;
    }
}
// One entry shows the fixed part (reading, parsing and committing the file);
// the rest grows with the list.
BENCHMARK(BM_SetIntoFullFile)->Arg(1)->Arg(1000)->Arg(3000)->Arg(6144)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

std::string FewSettings()
{
    std::string s;
    for (int i = 0; i < 5; ++i)
        s += "[Sector " + std::to_string(64 * i) + ",128]\nRainChance=5\nColdChance=7\n";
    return s;
}

std::string SettingsOf(const benchmark::State& state)
{
    return state.range(0) == 5 ? FewSettings() : FullSettings(0);
}

// Apply's settings phase, the plan from the settings text, three ways.
template <typename MakePlan> void PlanBenchmark(benchmark::State& state, MakePlan makePlan)
{
    const std::string text = SettingsOf(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(makePlan(text));
}

// Before: the whole document, then every grid point asked by name.
void BM_PlanGridWalk(benchmark::State& state)
{
    PlanBenchmark(state, [](const std::string& text) { return testing::GridWalkPlan(ini::IniDocument(text)); });
}
BENCHMARK(BM_PlanGridWalk)->Arg(5)->Arg(6305)->Unit(benchmark::kMicrosecond);

// The whole document, then only its own sections.
void BM_PlanOwnSections(benchmark::State& state)
{
    PlanBenchmark(state, [](const std::string& text) { return ini::PlanFromSettings(ini::IniDocument(text)); });
}
BENCHMARK(BM_PlanOwnSections)->Arg(5)->Arg(6305)->Unit(benchmark::kMicrosecond);

// What apply does: the two keys read straight from the bytes.
void BM_PlanFromText(benchmark::State& state)
{
    PlanBenchmark(state, [](const std::string& text) { return ini::PlanFromSettingsText(text); });
}
BENCHMARK(BM_PlanFromText)->Arg(5)->Arg(6305)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// Apply's scan of the world save, in memory: a save of items and
// characters with a section for most sectors of the settings, streamed
// through the plan with no output (a dry run). Bytes per second is the
// scan's own speed, apart from the system's copying.
std::string WorldSaveOf(size_t bytes)
{
    std::string s = "[SPHERE]\nVERSION=0.56d\n";
    const size_t perSector = bytes / 6305;
    size_t next = perSector / 2, sector = 0;
    for (uint32_t serial = 0; s.size() < bytes; ++serial) {
        s += "\n[WORLDITEM i_log]\nSERIAL=04" + std::to_string(1000000 + serial) + "\nP=" +
             std::to_string(serial % 6144) + "," + std::to_string(serial % 4096) + ",14\nCOLOR=0c9b8\nAMOUNT=08bde\n";
        if (s.size() >= next && sector < 6305) {
            const size_t i = sector / 65, j = sector % 65;
            s += "\n[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * j) + "]\nRainchance=" +
                 std::to_string((i + j) % 101) + "\nLIGHT=3\n";
            ++sector;
            next += perSector;
        }
    }
    return s + "\n[EOF]\n";
}

void BM_ScanWorldSave(benchmark::State& state)
{
    const std::string world = WorldSaveOf(size_t(32) << 20);
    const ini::UpdatePlan plan = ini::PlanFromSettingsText(FullSettings(7));
    for (auto _ : state) {
        ini::StringSource source(world);
        benchmark::DoNotOptimize(ini::StreamUpdate(plan, source, {}, [](int) {}));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.size()));
}
BENCHMARK(BM_ScanWorldSave)->Unit(benchmark::kMillisecond);

} // namespace
