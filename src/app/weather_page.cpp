/*
 * Builds the Weather page's controls at fixed places on the page, anchors them for resizing, and
 * draws the tinted map and its legend on demand. refresh reads through the cache with the chosen
 * file's path, the source and the map bounds. It always rewrites the note, but redraws the
 * pictures only when the cache's revision, the base's revision or the rain/cold choice differs
 * from what shown_ records. The view calls refresh just before each paint, and setBase, setMap and
 * the radio buttons lead there too. hover refreshes first, then turns the pointer into a cell and
 * shows that sector's two values.
 */
#include "weather_page.h"

#include "path_parts.h"
#include "grid.h"
#include "weather_overview.h"

#include <QAbstractButton>
#include <QPaintEvent>

using namespace nimbrel;

namespace {

// An image view that asks to be brought up to date just before it paints.
class LiveImageView : public ImageView {
public:
    LiveImageView(QWidget* parent, std::function<void()> beforePaint)
        : ImageView(parent, false), beforePaint_(std::move(beforePaint))
    {
        setScrollable(true);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Bringing the picture up to date first means the paint below draws the file as it is now,
        // not as it was at the last redraw.
        beforePaint_();
        ImageView::paintEvent(e);
    }

private:
    std::function<void()> beforePaint_;
};

// Only a stored number prints its value; the other two states print text that tells an unset key
// from an unparsable one.
QString ChanceText(const StoredChance& c)
{
    switch (c.state) {
    case StoredChance::State::NotSet:
        return QStringLiteral("NOT SET");
    case StoredChance::State::NotANumber:
        return QStringLiteral("not a number");
    case StoredChance::State::Number:
        break;
    }
    return QString::number(c.value);
}

// Rounds toward negative infinity, where C++ division truncates: FloorDiv(-1, 8) is -((1 + 7) / 8)
// = -1, not 0, and FloorDiv(-9, 8) is -2. It expects a positive d.
int FloorDiv(int v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

} // namespace

WeatherPage::WeatherPage(QWidget* page, PathOf pathOf, std::function<QPoint()> pointer)
    : QObject(page), pathOf_(std::move(pathOf)), pointer_(std::move(pointer))
{
    auto place = [](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, y, width, height);
    };
    WeatherView = new LiveImageView(page, [this] {
        // While painting_ is set, refresh leaves the view's repaint alone, because the paint in
        // progress draws the new picture anyway.
        painting_ = true;
        refresh();
        painting_ = false;
    });
    place(WeatherView, "WeatherView", 5, 5, kMapWidth, kMapHeight);
    WeatherLegend = new ImageView(page, false);
    place(WeatherLegend, "WeatherLegend", 5, 5 + kMapHeight + 3, kMapWidth, kLegendHeight);
    RGWeatherValue = new RadioGroup(QStringLiteral("Show"), {QStringLiteral("Rain chance"), QStringLiteral("Cold chance")},
                                    page);
    place(RGWeatherValue, "RGWeatherValue", 780, 5, 153, 60);
    RGWeatherValue->setItemIndex(0);
    RGWeatherSource = new RadioGroup(QStringLiteral("From"),
                                     {QStringLiteral("Settings file"), QStringLiteral("World save")}, page);
    place(RGWeatherSource, "RGWeatherSource", 780, 72, 153, 60);
    RGWeatherSource->setItemIndex(0);
    auto label = [&](const char* name, int y) {
        auto* l = new QLabel(page);
        place(l, name, 780, y, 153, 13);
        return l;
    };
    WeatherSector = label("WeatherSector", 144);
    WeatherRain = label("WeatherRain", 162);
    WeatherCold = label("WeatherCold", 180);
    // A warning names a file: its path wraps, down the free column.
    WeatherServerNote = new WrappingLabel(page);
    place(WeatherServerNote, "WeatherServerNote", 780, 204, 153, 340);

    anchors_.add({WeatherView}, kAnchorAll);
    anchors_.add({WeatherLegend}, AnchorLeft | AnchorBottom);
    anchors_.add({RGWeatherValue, RGWeatherSource, WeatherSector, WeatherRain, WeatherCold}, AnchorRight | AnchorTop);
    anchors_.add({WeatherServerNote}, AnchorRight | AnchorTop | AnchorBottom);

    // toggled fires for the button switched off as well as the one switched on, so reacting only
    // to "on" refreshes once per change.
    for (RadioGroup* g : {RGWeatherValue, RGWeatherSource})
        for (int i = 0; i < 2; ++i)
            connect(g->item(i), &QAbstractButton::toggled, this, [this](bool on) {
                if (on)
                    refresh();
            });
}

WeatherSource WeatherPage::source() const
{
    return RGWeatherSource->itemIndex() == 1 ? WeatherSource::WorldSave : WeatherSource::Settings;
}

void WeatherPage::setBase(std::shared_ptr<const nimbrel::Image> map)
{
    base_ = std::move(map);
    // A new revision makes the next refresh tint again even if the file and the choice are
    // unchanged.
    ++baseRevision_;
    if (WeatherView->isVisible())
        WeatherView->update();
}

void WeatherPage::setMap(const MapBounds& map)
{
    map_ = map;
    if (WeatherView->isVisible())
        WeatherView->update();
}

void WeatherPage::setServerWarning(const QString& warning)
{
    serverWarning_ = warning;
    // The server's warning only concerns the world save, so with the settings file chosen the note
    // is cleared but the warning is kept for later.
    WeatherServerNote->setText(source() == WeatherSource::WorldSave ? serverWarning_ : QString());
}

void WeatherPage::refresh()
{
    const bool showRain = rain();
    const WeatherSource from = source();
    const WeatherRead& read = this->read();
    // The note is the server warning, if any, followed by one "Warning:" line for each warning the
    // read produced.
    QString note = from == WeatherSource::WorldSave ? serverWarning_ : QString();
    for (const std::string& warning : read.warnings) // how the server will read the save
        note += (note.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("Warning: ") +
                QString::fromStdString(warning);
    WeatherServerNote->setText(note);
    // Nothing that shapes the pictures changed since the last draw, so the tinting and the legend
    // are skipped and only the note above was updated.
    if (shown_.valid && shown_.revision == cache_.revision() && shown_.base == baseRevision_ &&
        shown_.rain == showRain)
        return;
    // Without a base the tint goes onto an empty image.
    WeatherView->picture() = Picture::FromImage(TintedMap(base_ ? *base_ : Image(), read.grid, showRain));
    LegendInfo info;
    info.rain = showRain;
    info.source = from;
    info.setCount = read.grid.countSet(showRain);
    // Names the file, so a wrong folder or box shows at a glance.
    const std::string name = nimbrel::BaseOf(path());
    // Any other outcome leaves the note empty.
    if (read.outcome == ini::ReadOutcome::Missing)
        info.note = name + ": not found";
    else if (read.outcome == ini::ReadOutcome::Unreadable)
        info.note = name + ": cannot be read";
    note_ = info.note;
    WeatherLegend->picture() = Picture::FromImage(DrawLegend(info, kMapWidth));
    // Records what was drawn, for the skip test above.
    shown_ = {true, cache_.revision(), baseRevision_, showRain};
    WeatherLegend->pictureChanged();
    if (!painting_)
        WeatherView->pictureChanged();
}

void WeatherPage::hover()
{
    refresh();
    // Global pointer position into the view, plus the scroll offset, gives the pixel on the whole
    // map picture.
    const QPoint local = WeatherView->mapFromGlobal(pointer_()) + WeatherView->scrollOffset();
    // Floor division keeps a pointer left of or above the map on a negative cell instead of
    // folding it into cell 0.
    const int c = FloorDiv(local.x(), kCellSize), r = FloorDiv(local.y(), kCellSize);
    const Sector s = SectorOfCell({c, r});
    WeatherSector->setText(QStringLiteral("Sector: ") + QString::number(s.x) + QStringLiteral(", ") +
                           QString::number(s.y));
    const SectorWeather& w = read().grid.at(c, r);
    WeatherRain->setText(QStringLiteral("Rain chance: ") + ChanceText(w.rain));
    WeatherCold->setText(QStringLiteral("Cold chance: ") + ChanceText(w.cold));
}
