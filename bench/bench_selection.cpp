// A rectangle over the whole map (6144 cells) selected, then unselected.
#include "selection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace nimbrel;

namespace {

// Receives each paint request and discards it, so the timing covers the selection work and not any
// drawing.
struct NullSink : MarkSink {
    void paint(const MarkRequest& r) override { benchmark::DoNotOptimize(&r); }
};

constexpr int kLeft = 0, kTop = 0;

// Turns a cell into pointer coordinates 13 + 8c and 52 + 8r from kLeft and kTop. For example, cell
// (95, 63) becomes (773, 556).
void Click(Selection& sel, int c, int r, int mode, MarkSink& sink)
{
    SelectAtPointer(sel, kLeft + 13 + 8 * c, kTop + 52 + 8 * r, kLeft, kTop, mode, true, sink);
}

void BM_WholeMapSelect(benchmark::State& state)
{
    NullSink sink;
    for (auto _ : state) {
        Selection sel;
        // The corner cells (0, 0) and (95, 63) span 96 × 64 = 6144 cells.
        Click(sel, 0, 0, kSelectRect, sink);
        Click(sel, 95, 63, kSelectRect, sink);
        benchmark::DoNotOptimize(sel.list.count());
    }
}
BENCHMARK(BM_WholeMapSelect)->Unit(benchmark::kMillisecond);

void BM_WholeMapUnselect(benchmark::State& state)
{
    NullSink sink;
    for (auto _ : state) {
        // The selection is built with timing paused, so only the two unselect clicks are measured.
        state.PauseTiming();
        Selection sel;
        Click(sel, 0, 0, kSelectRect, sink);
        Click(sel, 95, 63, kSelectRect, sink);
        state.ResumeTiming();
        Click(sel, 0, 0, kUnselectRect, sink);
        Click(sel, 95, 63, kUnselectRect, sink);
        benchmark::DoNotOptimize(sel.list.count());
    }
}
BENCHMARK(BM_WholeMapUnselect)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The same whole-map unselect on a plain vector searched and erased per
// cell, as a side-by-side reference for the indexed list.
void BM_WholeMapUnselectPlainVector(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Filled in the same row order that the loop below removes in. Each find therefore matches
        // the front element, and each erase shifts every remaining string, which comes to about
        // 6144² / 2 moves.
        std::vector<std::string> list;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 96; ++c)
                list.push_back(SectorKey(SectorOfCell({c, r})));
        state.ResumeTiming();
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 96; ++c) {
                const auto it = std::find(list.begin(), list.end(), SectorKey(SectorOfCell({c, r})));
                if (it != list.end())
                    list.erase(it);
            }
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_WholeMapUnselectPlainVector)->Unit(benchmark::kMillisecond);

} // namespace
