/*
 * Answers queries on a WeatherGrid by map coordinates, counts its set values, lists its held cells
 * in order, and turns a failed read into text for the operator.
 */
#include "sector_weather.h"

#include "replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nimbrel {

const SectorWeather& WeatherGrid::at(Sector s) const
{
    // Negative or off-grid coordinates go to cell -1,-1, which is outside and gives the shared
    // unset sector. For example, x=64 is column 1, and x=65 is unset.
    if (s.x < 0 || s.y < 0 || s.x % kSectorSize != 0 || s.y % kSectorSize != 0)
        return at(-1, -1);
    return at(s.x / kSectorSize, s.y / kSectorSize);
}

int WeatherGrid::countSet(bool rain) const
{
    int n = 0;
    for (const Entry& e : cells_)
        n += (rain ? e.weather.rain : e.weather.cold).isSet();
    return n;
}

std::vector<Cell> WeatherGrid::held() const
{
    std::vector<Cell> cells;
    cells.reserve(cells_.size());
    for (const Entry& e : cells_)
        cells.push_back(e.cell);
    std::sort(cells.begin(), cells.end(), [](Cell a, Cell b) { return a.c != b.c ? a.c < b.c : a.r < b.r; });
    return cells;
}

std::string ReadFailureReason(const WeatherRead& read)
{
    return read.error == EINVAL ? std::string(kNotRegularReason) : std::string(std::strerror(read.error));
}

} // namespace nimbrel
