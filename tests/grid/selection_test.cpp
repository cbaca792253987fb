#include "selection.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nimbrel;

namespace {

// Records mark requests; throws at the request numbered failAt (0-based).
struct RecordingSink : MarkSink {
    std::vector<MarkRequest> marks;
    int failAt = -1;
    void paint(const MarkRequest& r) override
    {
        if (static_cast<int>(marks.size()) == failAt)
            throw std::runtime_error("Can only modify an image if it contains a bitmap");
        marks.push_back(r);
    }
};

constexpr int kLeft = 189, kTop = 105;

// Screen position of the middle of a cell, for a window at (kLeft, kTop).
Point Screen(int c, int r, int left = kLeft, int top = kTop)
{
    return {left + 13 + 8 * c + 4, top + 52 + 8 * r + 4};
}

struct Clicker {
    Selection sel;
    RecordingSink sink;
    void click(int c, int r, int mode, bool cross = true, int left = kLeft, int top = kTop)
    {
        const Point p = Screen(c, r, left, top);
        SelectAtPointer(sel, p.x, p.y, left, top, mode, cross, sink);
    }
    std::vector<std::string> keys() const { return sel.list.entries(); }
};

} // namespace

// Select one appends even twice and marks yellow.
TEST(SelectAtPointer, SelectOne)
{
    Clicker k;
    k.click(20, 11, kSelectOne);
    k.click(20, 11, kSelectOne);
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"1280,704", "1280,704"}));
    ASSERT_EQ(k.sink.marks.size(), 2u);
    EXPECT_EQ(k.sink.marks[0], MarkRequest::Cross({20, 11}, kYellow));
}

// Unselect one removes the first occurrence only.
TEST(SelectAtPointer, UnselectOne)
{
    Clicker k;
    k.click(1, 1, kSelectOne, false);
    k.click(2, 2, kSelectOne, false);
    k.click(1, 1, kSelectOne, false);
    k.click(1, 1, kUnselectOne);
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"128,128", "64,64"}));
    EXPECT_EQ(k.sink.marks, (std::vector<MarkRequest>{MarkRequest::Cross({1, 1}, kBlack)}));

    k.click(5, 5, kUnselectOne); // not listed: nothing, no mark
    EXPECT_EQ(k.keys().size(), 2u);
    EXPECT_EQ(k.sink.marks.size(), 1u);
}

// Cross marking off requests no cross.
TEST(SelectAtPointer, CrossMarkingOff)
{
    Clicker k;
    k.click(3, 3, kSelectOne, false);
    k.click(3, 3, kUnselectOne, false);
    EXPECT_TRUE(k.sink.marks.empty());
    EXPECT_TRUE(k.keys().empty());
}

// No item chosen changes nothing.
TEST(SelectAtPointer, NoItemChosen)
{
    Clicker k;
    for (int mode : {-1, 4, 99}) {
        k.click(3, 3, mode);
        k.click(4, 4, mode);
    }
    EXPECT_TRUE(k.keys().empty());
    EXPECT_TRUE(k.sink.marks.empty());
    EXPECT_FALSE(k.sel.anchor.set);
}

// Rectangle walks rows left to right and outlines the cells.
TEST(SelectAtPointer, RectangleWalk)
{
    Clicker k;
    k.click(10, 5, kSelectRect);
    EXPECT_TRUE(k.sel.anchor.set);
    EXPECT_EQ(k.sel.anchor.sector, (Sector{640, 320}));
    EXPECT_TRUE(k.keys().empty());
    EXPECT_TRUE(k.sink.marks.empty());

    k.click(8, 7, kSelectRect);
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"512,320", "576,320", "640,320", "512,384", "576,384",
                                                  "640,384", "512,448", "576,448", "640,448"}));
    ASSERT_EQ(k.sink.marks.size(), 10u);
    EXPECT_EQ(k.sink.marks[0], MarkRequest::Cross({8, 5}, kYellow));
    EXPECT_EQ(k.sink.marks[8], MarkRequest::Cross({10, 7}, kYellow));
    EXPECT_EQ(k.sink.marks[9], MarkRequest::Outline({64, 40}, {88, 64}, kYellow));
    EXPECT_FALSE(k.sel.anchor.set);
}

// Rectangle corners in either order give the same result.
TEST(SelectAtPointer, CornersAnyOrder)
{
    Clicker a, b;
    a.click(2, 3, kSelectRect, false);
    a.click(4, 6, kSelectRect, false);
    b.click(4, 6, kSelectRect, false);
    b.click(2, 3, kSelectRect, false);
    EXPECT_EQ(a.keys(), b.keys());
    EXPECT_EQ(a.sink.marks, b.sink.marks);
    EXPECT_EQ(a.sink.marks, (std::vector<MarkRequest>{MarkRequest::Outline({16, 24}, {40, 56}, kYellow)}));

    Clicker one;
    one.click(7, 9, kSelectRect);
    one.click(7, 9, kSelectRect);
    EXPECT_EQ(one.keys(), (std::vector<std::string>{"448,576"}));
    EXPECT_EQ(one.sink.marks.back(), MarkRequest::Outline({56, 72}, {64, 80}, kYellow));
}

// The second click's mode decides, and single clicks keep the anchor.
TEST(SelectAtPointer, SecondModeDecides)
{
    Clicker k;
    for (int c = 0; c < 3; ++c)
        k.click(c, 0, kSelectOne, false);
    k.click(0, 0, kSelectRect, false); // begun as a select...
    k.click(9, 9, kSelectOne, false);   // single clicks between the corners
    k.click(9, 9, kUnselectOne, false);
    EXPECT_TRUE(k.sel.anchor.set);
    k.click(1, 0, kUnselectRect); // ...finished as an unselect
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"128,0"}));
    EXPECT_EQ(k.sink.marks, (std::vector<MarkRequest>{MarkRequest::Cross({0, 0}, kBlack),
                                                      MarkRequest::Cross({1, 0}, kBlack),
                                                      MarkRequest::Outline({0, 0}, {16, 8}, kRed)}));
}

// Unselect rectangle removes one occurrence of each key.
TEST(SelectAtPointer, UnselectRectangle)
{
    Clicker k;
    k.click(0, 0, kSelectOne, false);
    k.click(0, 0, kSelectOne, false);
    k.click(5, 5, kSelectOne, false);
    k.click(0, 0, kUnselectRect);
    k.click(1, 1, kUnselectRect);
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"0,0", "320,320"}));
    EXPECT_EQ(k.sink.marks, (std::vector<MarkRequest>{MarkRequest::Cross({0, 0}, kBlack),
                                                      MarkRequest::Outline({0, 0}, {16, 16}, kRed)}));
}

// Window moved between corners shifts only the outline.
TEST(SelectAtPointer, WindowMoved)
{
    Clicker k;
    k.click(2, 2, kSelectRect, false);
    // The window moves 16 pixels right; the second click is on cell (3, 3)
    // of the map. The anchor's screen position now lies two cells further left.
    k.click(3, 3, kSelectRect, false, kLeft + 16, kTop);
    EXPECT_EQ(k.keys(), (std::vector<std::string>{"128,128", "192,128", "128,192", "192,192"}));
    EXPECT_EQ(k.sink.marks, (std::vector<MarkRequest>{MarkRequest::Outline({0, 16}, {32, 32}, kYellow)}));
}

// Whole map rectangle there and back.
TEST(SelectAtPointer, WholeMap)
{
    Clicker k;
    k.click(0, 0, kSelectRect, false);
    k.click(95, 63, kSelectRect, false);
    ASSERT_EQ(k.sel.list.count(), 6144);
    EXPECT_EQ(k.sel.list.at(0), "0,0");
    EXPECT_EQ(k.sel.list.at(95), "6080,0");
    EXPECT_EQ(k.sel.list.at(6143), "6080,4032");
    k.click(95, 63, kUnselectRect, false);
    k.click(0, 0, kUnselectRect, false);
    EXPECT_EQ(k.sel.list.count(), 0);
}

// A sink that fails leaves exactly what was done before the failing request.
TEST(SelectAtPointer, FailingSink)
{
    { // mode 0: the cross comes before the append
        Clicker k;
        k.sink.failAt = 0;
        EXPECT_THROW(k.click(1, 1, kSelectOne), std::runtime_error);
        EXPECT_TRUE(k.keys().empty());
    }
    { // mode 1: the entry is removed before the cross
        Clicker k;
        k.click(1, 1, kSelectOne, false);
        k.sink.failAt = 0;
        EXPECT_THROW(k.click(1, 1, kUnselectOne), std::runtime_error);
        EXPECT_TRUE(k.keys().empty());
    }
    { // mode 2: cells up to and including the failing cross are done
        Clicker k;
        k.click(0, 0, kSelectRect);
        k.sink.failAt = 2;
        EXPECT_THROW(k.click(2, 1, kSelectRect), std::runtime_error);
        EXPECT_EQ(k.keys(), (std::vector<std::string>{"0,0", "64,0", "128,0"}));
        EXPECT_TRUE(k.sel.anchor.set);
        EXPECT_EQ(k.sel.anchor.sector, (Sector{0, 0}));
    }
    { // second corner up-left of the first: the anchor keeps the ordered
      // corner, so the next click walks from (1, 1), not from (3, 3)
        Clicker k;
        k.click(3, 3, kSelectRect);
        k.sink.failAt = 0;
        EXPECT_THROW(k.click(1, 1, kSelectRect), std::runtime_error);
        EXPECT_EQ(k.keys(), (std::vector<std::string>{"64,64"}));
        EXPECT_TRUE(k.sel.anchor.set);
        EXPECT_EQ(k.sel.anchor.sector, (Sector{64, 64}));
        EXPECT_EQ(k.sel.anchor.pointer, Screen(1, 1));
        k.sink.failAt = -1;
        k.click(2, 2, kSelectRect, false);
        EXPECT_EQ(k.keys(), (std::vector<std::string>{"64,64", "64,64", "128,64", "64,128", "128,128"}));
        EXPECT_EQ(k.sink.marks.back(), MarkRequest::Outline({8, 8}, {24, 24}, kYellow));
    }
    { // mode 3 with cross marking off: all cells done, then the outline fails
        Clicker k;
        for (int c = 0; c < 4; ++c)
            k.click(c, 0, kSelectOne, false);
        k.click(0, 0, kUnselectRect, false);
        k.sink.failAt = 0;
        EXPECT_THROW(k.click(2, 0, kUnselectRect, false), std::runtime_error);
        EXPECT_EQ(k.keys(), (std::vector<std::string>{"192,0"}));
        EXPECT_TRUE(k.sel.anchor.set);
    }
}

// Empties the list and forgets the corner.
TEST(ClearSelection, EmptiesAll)
{
    Clicker k;
    k.click(1, 1, kSelectOne);
    k.click(2, 2, kSelectRect);
    ClearSelection(k.sel);
    EXPECT_EQ(k.sel.list.count(), 0);
    EXPECT_FALSE(k.sel.anchor.set);
}
