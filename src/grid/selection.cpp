#include "selection.h"

#include <utility>

namespace nimbrel {

namespace {

void FinishRectangle(Selection& sel, int32_t px, int32_t py, int32_t left, int32_t top, bool add,
                     bool crossMarking, MarkSink& sink)
{
    Sector a = sel.anchor.sector;
    Point ap = sel.anchor.pointer;
    Sector s = SectorOfCell(CellUnderPointer(px, py, left, top));
    Point p{px, py};
    // Order each axis by itself, moving the pointer positions along.
    if (a.x > s.x) {
        std::swap(a.x, s.x);
        std::swap(ap.x, p.x);
    }
    if (a.y > s.y) {
        std::swap(a.y, s.y);
        std::swap(ap.y, p.y);
    }
    // The anchor keeps the ordered corner: if painting fails below, the next
    // rectangle click starts from the upper-left corner found here.
    sel.anchor.sector = a;
    sel.anchor.pointer = ap;
    const Cell first = CellOfSector(a);
    const Cell last = CellOfSector(s);
    const Rgb crossColour = add ? kYellow : kBlack;
    // 64-bit counters: a corner at the edge of the integer range must not
    // make the walk wrap around.
    for (int64_t r = first.r; r <= last.r; ++r) {
        for (int64_t c = first.c; c <= last.c; ++c) {
            const Cell cell{static_cast<int32_t>(c), static_cast<int32_t>(r)};
            const std::string key = SectorKey(SectorOfCell(cell));
            if (add) {
                sel.list.append(key);
            } else {
                const int pos = sel.list.indexOf(key);
                if (pos < 0)
                    continue;
                sel.list.removeAt(pos);
            }
            if (crossMarking)
                sink.paint(MarkRequest::Cross(cell, crossColour));
        }
    }
    // The outline comes from the pointer positions, converted with the
    // window's position at this click.
    const Cell ac = CellUnderPointer(ap.x, ap.y, left, top);
    const Cell pc = CellUnderPointer(p.x, p.y, left, top);
    auto px8 = [](int32_t v, int extra) { return static_cast<int32_t>(int64_t(v) * kCellSize + extra); };
    const Point from{px8(ac.c, 0), px8(ac.r, 0)};
    const Point to{px8(pc.c, kCellSize), px8(pc.r, kCellSize)};
    sink.paint(MarkRequest::Outline(from, to, add ? kYellow : kRed));
    sel.anchor.set = false;
}

} // namespace

void SelectAtPointer(Selection& sel, int32_t px, int32_t py, int32_t left, int32_t top, int mode,
                     bool crossMarking, MarkSink& sink)
{
    const Cell cell = CellUnderPointer(px, py, left, top);
    const Sector sector = SectorOfCell(cell);
    switch (mode) {
    case kSelectOne:
        if (crossMarking)
            sink.paint(MarkRequest::Cross(cell, kYellow));
        sel.list.append(SectorKey(sector));
        return;
    case kUnselectOne: {
        const int pos = sel.list.indexOf(SectorKey(sector));
        if (pos < 0)
            return;
        sel.list.removeAt(pos);
        if (crossMarking)
            sink.paint(MarkRequest::Cross(cell, kBlack));
        return;
    }
    case kSelectRect:
    case kUnselectRect:
        if (!sel.anchor.set) {
            sel.anchor = {true, {px, py}, sector};
            return;
        }
        FinishRectangle(sel, px, py, left, top, mode == kSelectRect, crossMarking, sink);
        return;
    default:
        return; // no item chosen
    }
}

void ClearSelection(Selection& sel)
{
    sel.list.clear();
    sel.anchor.set = false;
}

} // namespace nimbrel
