#pragma once
// The Weather page: the map that Main loaded, with every sector that holds
// a value tinted by it, a legend below, the choice of value and source on
// the right, and the values of the sector under the pointer. It follows its
// file without a button: each paint and each hover asks the cache, which
// reads the file again only when it changed.
#include "controls.h"
#include "weather_cache.h"

#include <QLabel>

#include <functional>
#include <string>

class WeatherPage : public QObject {
public:
    using PathOf = std::function<std::string(nimbrel::WeatherSource)>;
    WeatherPage(QWidget* page, PathOf pathOf, std::function<QPoint()> pointer);

    ImageView* WeatherView;      // 5, 5, 768 x 512: where Img_view sits on Main, scrolling as it does
    ImageView* WeatherLegend;    // below the map
    RadioGroup* RGWeatherValue;  // "Rain chance", "Cold chance"
    RadioGroup* RGWeatherSource; // "Settings file", "World save"
    QLabel* WeatherSector;
    QLabel* WeatherRain;
    QLabel* WeatherCold;
    // What the game server's settings say against the world save's weather
    // (weather off), shown while the page shows the world save.
    WrappingLabel* WeatherServerNote;
    void setServerWarning(const QString& warning);

    // The map as Main loaded it, before any mark.
    void setBase(const nimbrel::Image& map);
    // The server's map shown: its number, its sectors, columns × rows from
    // 0,0, and its declared size (where the server puts a section).
    void setMap(const nimbrel::MapBounds& map);
    // Reads the chosen file if it changed and tints anew if anything shown
    // changed. Cheap otherwise: one stat.
    void refresh();
    // The hovered sector and its two values from the chosen source.
    void hover();
    // The legend's note on the file: empty, or why nothing was read.
    const std::string& legendNote() const { return note_; }
    const nimbrel::WeatherGrid& grid() const { return read().grid; }

private:
    nimbrel::WeatherSource source() const;
    bool rain() const { return RGWeatherValue->itemIndex() != 1; }
    std::string path() const { return pathOf_(source()); }
    const nimbrel::WeatherRead& read() const { return cache_.get(path(), source(), map_); }

    PathOf pathOf_;
    std::function<QPoint()> pointer_;
    nimbrel::Image base_;
    uint64_t baseRevision_ = 0;
    nimbrel::MapBounds map_;
    mutable nimbrel::WeatherCache cache_;
    bool painting_ = false;
    QString serverWarning_;
    std::string note_;
    struct Shown {
        bool valid = false;
        uint64_t revision = 0, base = 0;
        bool rain = true;
    } shown_;
};
