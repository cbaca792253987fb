/*
 * Checks the grid's coordinate and pixel arithmetic: which cell a pointer falls in relative to a
 * window corner, how cells map to sectors 64 units apart and back, how sectors are named, and
 * which pixels a cell's cross, a stroke and a rectangle outline cover. Pixel lists are compared as
 * sets through AsSet, so tests that care about repeats compare sizes separately.
 */
#include "grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace nimbrel;
using ::testing::UnorderedElementsAreArray;

namespace {

// Dropping order and repeats here means comparing the set's size with the list's size shows
// whether any pixel came twice.
std::set<std::pair<int, int>> AsSet(const auto& points)
{
    std::set<std::pair<int, int>> s;
    for (const Point& p : points)
        s.insert({p.x, p.y});
    return s;
}

} // namespace

// Offset ranges truncate toward zero.
TEST(CellUnderPointer, TruncatesToZero)
{
    struct Range {
        int from, to, cell;
    };
    // Each row is an inclusive range of offsets from (left + 13, top + 52) and the cell they land
    // in; -15 gives -1, not -2, because -15 / 8 truncates to -1.
    const Range table[] = {{-23, -16, -2}, {-15, -8, -1}, {-7, 7, 0}, {8, 15, 1}, {760, 767, 95}, {768, 775, 96}};
    const int left = 189, top = 105;
    for (const Range& r : table) {
        for (int d = r.from; d <= r.to; ++d) {
            // The y offset stays at 100, so the row is 100 / 8 = 12 while only the column varies;
            // the second call swaps the axes.
            const Cell cx = CellUnderPointer(left + 13 + d, top + 52 + 100, left, top);
            EXPECT_EQ(cx.c, r.cell) << "dx=" << d;
            EXPECT_EQ(cx.r, 12);
            const Cell cy = CellUnderPointer(left + 13, top + 52 + d, left, top);
            EXPECT_EQ(cy.r, r.cell) << "dy=" << d;
            EXPECT_EQ(cy.c, 0);
        }
    }
}

// Negative window corner and corner cells.
TEST(CellUnderPointer, CornerCases)
{
    // A window partly off screen has a negative corner; nothing is clamped.
    EXPECT_EQ(CellUnderPointer(-100 + 13 + 767, -40 + 52 + 511, -100, -40), (Cell{95, 63}));
    // Offsets -13 and -52 truncate to -1 and -6, where flooring would give -2 and -7.
    EXPECT_EQ(CellUnderPointer(0, 0, 0, 0), (Cell{-1, -6}));
    EXPECT_EQ(CellUnderPointer(13 - 8, 52 - 1, 0, 0), (Cell{-1, 0}));
}

// Sectors, keys and section names.
TEST(SectorGrid, KeysAndSections)
{
    struct Row {
        Cell cell;
        Sector sector;
        const char* key;
    };
    // A sector is 64 times its cell on both axes, e.g. cell (20, 11) is sector (1280, 704); the
    // key joins the two with a comma and no space.
    const Row table[] = {
        {{0, 0}, {0, 0}, "0,0"},
        {{20, 11}, {1280, 704}, "1280,704"},
        {{-1, 0}, {-64, 0}, "-64,0"},
        {{95, 63}, {6080, 4032}, "6080,4032"},
        {{96, 64}, {6144, 4096}, "6144,4096"},
        {{-2, -3}, {-128, -192}, "-128,-192"},
    };
    for (const Row& row : table) {
        EXPECT_EQ(SectorOfCell(row.cell), row.sector);
        EXPECT_EQ(CellOfSector(row.sector), row.cell);
        EXPECT_EQ(SectorKey(row.sector), row.key);
        EXPECT_EQ(SectorSectionName(row.sector), std::string("Sector ") + row.key);
    }
    EXPECT_EQ(SectorKey({INT32_MIN, INT32_MAX}), "-2147483648,2147483647");
}

// Cell zero is the thirteen pixel cross.
TEST(CrossPixels, CellZero)
{
    const auto px = CrossPixels({0, 0});
    EXPECT_EQ(AsSet(px).size(), 13u) << "no pixel twice";
    // The two diagonals run from 1 to 7 and share (4, 4), so 7 + 7 - 1 = 13 distinct pixels.
    const std::vector<std::pair<int, int>> expected{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
                                                    {7, 1}, {6, 2}, {5, 3}, {3, 5}, {2, 6}, {1, 7}};
    EXPECT_THAT(AsSet(px), UnorderedElementsAreArray(expected));
}

// Shifts with the cell and stays inside.
TEST(CrossPixels, StaysInCell)
{
    for (const Cell cell : {Cell{95, 63}, Cell{-1, 0}, Cell{96, 5}, Cell{-7, -9}}) {
        std::set<std::pair<int, int>> expected;
        for (const Point& p : CrossPixels({0, 0}))
            expected.insert({p.x + 8 * cell.c, p.y + 8 * cell.r});
        EXPECT_EQ(AsSet(CrossPixels(cell)), expected);
        for (const Point& p : CrossPixels(cell)) {
            EXPECT_GE(p.x, 8 * cell.c + 1);
            EXPECT_LE(p.x, 8 * cell.c + 7);
            EXPECT_GE(p.y, 8 * cell.r + 1);
            EXPECT_LE(p.y, 8 * cell.r + 7);
        }
    }
}

// Paints the start but not the end.
TEST(StrokePixels, StartNotEnd)
{
    EXPECT_TRUE(StrokePixels({3, 4}, {3, 4}).empty());
    // The end is excluded, so y runs 0 through 511, giving 512 pixels.
    const auto v = StrokePixels({8, 0}, {8, 512});
    ASSERT_EQ(v.size(), 512u);
    EXPECT_EQ(v.front(), (Point{8, 0}));
    EXPECT_EQ(v.back(), (Point{8, 511}));
    EXPECT_EQ(StrokePixels({7, 1}, {0, 8}).back(), (Point{1, 7}));
    EXPECT_EQ(StrokePixels({5, 2}, {2, 2}), (std::vector<Point>{{5, 2}, {4, 2}, {3, 2}}));
}

// Border of the nine by nine square.
TEST(OutlinePixels, NineByNine)
{
    const auto px = OutlinePixels({0, 0}, {8, 8});
    // Both corners are inclusive: each side spans 9 pixels and the four shared corners count once,
    // so 4 * 9 - 4 = 32.
    EXPECT_EQ(px.size(), 32u);
    std::set<std::pair<int, int>> border;
    for (int i = 0; i <= 8; ++i)
        border.insert({{i, 0}, {i, 8}, {0, i}, {8, i}});
    EXPECT_EQ(AsSet(px), border);
}

// Whole map only top and left edges on the picture.
TEST(OutlinePixels, WholeMap)
{
    const auto px = OutlinePixels({0, 0}, {768, 512});
    // Because (768, 512) is inclusive, the right and bottom edges lie just outside a 768 by 512
    // picture.
    EXPECT_EQ(px.size(), 2u * 768 + 2u * 512);
    EXPECT_EQ(AsSet(px).size(), px.size()) << "every pixel painted once";
    std::set<std::pair<int, int>> onPicture;
    for (const Point& p : px)
        if (p.x >= 0 && p.x < 768 && p.y >= 0 && p.y < 512)
            onPicture.insert({p.x, p.y});
    std::set<std::pair<int, int>> expected;
    for (int x = 0; x < 768; ++x)
        expected.insert({x, 0});
    for (int y = 0; y < 512; ++y)
        expected.insert({0, y});
    EXPECT_EQ(onPicture, expected);
}

// Flat and empty rectangles.
TEST(OutlinePixels, FlatAndEmpty)
{
    // A one-point rectangle yields nothing, while a zero-width one yields its whole line with both
    // ends, y 2 through 5.
    EXPECT_TRUE(OutlinePixels({4, 4}, {4, 4}).empty());
    EXPECT_THAT(AsSet(OutlinePixels({3, 2}, {3, 5})),
                UnorderedElementsAreArray(std::vector<std::pair<int, int>>{{3, 2}, {3, 3}, {3, 4}, {3, 5}}));
    EXPECT_THAT(AsSet(OutlinePixels({6, 1}, {4, 1})),
                UnorderedElementsAreArray(std::vector<std::pair<int, int>>{{4, 1}, {5, 1}, {6, 1}}));
    // Corners given the other way round give the same outline.
    EXPECT_EQ(AsSet(OutlinePixels({88, 64}, {64, 40})), AsSet(OutlinePixels({64, 40}, {88, 64})));
}
