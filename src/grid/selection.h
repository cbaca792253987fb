#pragma once
// Picking sectors with the pointer: the selection list, the rectangle anchor
// and the step that turns one click into list changes and mark requests.
#include "grid.h"
#include "selection_list.h"

namespace nimbrel {

// ItemIndex values of the selection mode; anything else does nothing.
enum SelectMode : int {
    kSelectOne = 0,
    kUnselectOne = 1,
    kSelectRect = 2,
    kUnselectRect = 3,
};

struct RectangleAnchor {
    bool set = false;   // a first corner is recorded
    Point pointer;      // the pointer's screen position at the first click
    Sector sector;      // the sector under it at that click
};

struct Selection {
    SelectionList list;
    RectangleAnchor anchor;
};

struct MarkRequest {
    enum class Kind { Cross, Outline };
    Kind kind = Kind::Cross;
    Cell cell;          // Cross
    Point from, to;     // Outline corners
    Rgb colour;

    static MarkRequest Cross(Cell c, Rgb colour) { return {Kind::Cross, c, {}, {}, colour}; }
    static MarkRequest Outline(Point a, Point b, Rgb colour) { return {Kind::Outline, {}, a, b, colour}; }
    friend bool operator==(const MarkRequest&, const MarkRequest&) = default;
};

// Receives mark requests the moment they arise. Throwing stops the step at
// that request; what was done before it stays done.
class MarkSink {
public:
    virtual ~MarkSink() = default;
    virtual void paint(const MarkRequest& request) = 0;
};

// One click on the map at pointer (px, py) with the window's outer corner at
// (left, top).
void SelectAtPointer(Selection& selection, int32_t px, int32_t py, int32_t left, int32_t top,
                     int mode, bool crossMarking, MarkSink& sink);

// Empties the list and forgets a begun rectangle.
void ClearSelection(Selection& selection);

} // namespace nimbrel
