// The game server's maps in the window: which one Main and Weather show,
// its shape, and loading its picture.
#include "tform1.h"

#include "painting.h"
#include "server_folder.h"
#include "server_settings.h"
#include "weather_overview.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace nimbrel;

namespace {

QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

} // namespace

void TForm1::FormCreate()
{
    chosenSelection().anchor.set = false;
    maps_[mapNumber_].loaded = true; // a failed load leaves the view empty, as it is at start
    const std::string path = joined(EditMapPath);
    maps_[mapNumber_].shown = QStringLiteral("no picture shown"); // until one loads
    LoadedMap loaded = takeMap(path);
    Img_view->picture() = std::move(loaded.picture);
    maps_[mapNumber_].shown = showing(Decoded(path));
    QStringList notes;
    if (Decoded(path) != inFolder(EditMapPath->text()))
        notes << QStringLiteral("No %1 in the server folder: showing the installed sample map").arg(EditMapPath->text());
    notes << pictureLoaded(Decoded(path), std::move(loaded.base));
    notes.removeAll(QString());
    if (!notes.isEmpty())
        showStatus(notes.join(QStringLiteral("; ")));
}

TForm1::MapShape TForm1::shapeOf(int number) const
{
    MapShape shape{number, kCellColumns * kSectorSize, kCellRows * kSectorSize, kCellColumns, kCellRows,
                   WeatherGrid::kColumns, WeatherGrid::kRows, {}};
    for (const MapInUse& m : declared_) {
        if (m.number != number || m.width <= 0)
            continue;
        shape.width = m.width;
        shape.height = m.height;
        // Sectors that lie on the map, partly or wholly: the ones apply copies.
        shape.columns = shape.gridColumns = int((int64_t{m.width} + kSectorSize - 1) / kSectorSize);
        shape.rows = shape.gridRows = int((int64_t{m.height} + kSectorSize - 1) / kSectorSize);
    }
    constexpr int64_t unitsPerPixel = kSectorSize / kCellSize;
    shape.picture = QSize(int((shape.width + unitsPerPixel - 1) / unitsPerPixel),
                          int((shape.height + unitsPerPixel - 1) / unitsPerPixel));
    return shape;
}

MapBounds TForm1::boundsOf(const MapShape& shape)
{
    // A map the server does not declare is map 0 on the update grid, one
    // column and row beyond its cells: its size is not known.
    const bool declared = shape.gridColumns == shape.columns;
    return {shape.number, shape.gridColumns, shape.gridRows, declared ? shape.width : 0, declared ? shape.height : 0};
}

bool TForm1::onTheMap(Cell cell) const
{
    // A picture larger than its map shows cells beyond the map's sectors.
    return cell.c >= 0 && cell.r >= 0 && cell.c < shape_.columns && cell.r < shape_.rows;
}

void TForm1::showMaps()
{
    std::vector<MapInUse> maps;
    try {
        maps = DeclaredMaps(joined(EPathSWorld), "");
    } catch (const std::exception& e) {
        // A map Nimbrel cannot work with: the classic map alone, and why.
        showStatus(QString::fromStdString(e.what()));
        maps = {MapInUse{}};
    }
    const bool same = maps.size() == declared_.size() &&
                      std::equal(maps.begin(), maps.end(), declared_.begin(), [](const MapInUse& a, const MapInUse& b) {
                          return a.number == b.number && a.width == b.width && a.height == b.height;
                      });
    if (same && CBMapNumber->count() > 0)
        return;
    declared_ = std::move(maps);
    {
        const QSignalBlocker quiet(CBMapNumber);
        CBMapNumber->clear();
        for (const MapInUse& m : declared_) {
            const MapShape shape = shapeOf(m.number);
            CBMapNumber->addItem(QStringLiteral("%1 \u2014 %2 \u00d7 %3").arg(m.number).arg(shape.width).arg(shape.height),
                                 m.number);
        }
        const int at = CBMapNumber->findData(mapNumber_);
        CBMapNumber->setCurrentIndex(at >= 0 ? at : 0);
    }
    if (CBMapNumber->currentData().toInt() != mapNumber_)
        chooseMap(CBMapNumber->currentData().toInt()); // the chosen map is no longer declared
    else
        showMapShape();
}

void TForm1::showMapShape()
{
    const MapShape shape = shapeOf(mapNumber_);
    if (shape == shape_)
        return;
    const bool wasShown = shape_.picture.isValid();
    shape_ = shape;
    Weather->setMap(boundsOf(shape));
    // A picture already shown is checked against the new size.
    if (wasShown && maps_[mapNumber_].loaded)
        if (const QString warning = sizeWarning(Decoded(joined(EditMapPath))); !warning.isEmpty())
            showStatus(warning);
}

QString TForm1::sizeWarning(const QString& path) const
{
    const Picture& picture = Img_view->picture();
    if (picture.isNone() || QSize(picture.width(), picture.height()) == shape_.picture)
        return {};
    return QStringLiteral("%1 is %2 \u00d7 %3; map %4 (%5 \u00d7 %6) expects %7 \u00d7 %8")
        .arg(QFileInfo(path).fileName())
        .arg(picture.width())
        .arg(picture.height())
        .arg(shape_.number)
        .arg(shape_.width)
        .arg(shape_.height)
        .arg(shape_.picture.width())
        .arg(shape_.picture.height());
}

TForm1::LoadedMap TForm1::LoadMap(const std::string& path)
{
    Picture picture = LoadPicture(path);
    auto base = std::make_shared<const Image>(picture.displayImage());
    return {std::move(picture), std::move(base)};
}

void TForm1::startEarlyMap()
{
    // The name restore() will put in the box, in the folder setServerFolder()
    // will keep.
    QString name = QString::fromLatin1(kDefaultMapPicture);
    if (env_.settings && env_.settings->contains(remembered::kMapPicture))
        name = env_.settings->value(remembered::kMapPicture).toString();
    earlyMapPath_ = QFile::encodeName(resolvedPath(name, true)).toStdString();
    earlyMap_ = std::async(std::launch::async, &TForm1::LoadMap, earlyMapPath_);
}

TForm1::LoadedMap TForm1::takeMap(const std::string& path)
{
    if (earlyMap_.valid()) {
        std::future<LoadedMap> early = std::move(earlyMap_);
        if (path == earlyMapPath_)
            return early.get(); // a failure is thrown here, as the read's own
    }
    return LoadMap(path);
}

QString TForm1::pictureLoaded(const QString& path, std::shared_ptr<const Image> base)
{
    MapState& map = maps_[mapNumber_];
    map.base = base ? std::move(base) : std::make_shared<const Image>(Img_view->picture().displayImage());
    Weather->setBase(map.base);
    Img_view->pictureChanged();
    return sizeWarning(path);
}

QString TForm1::loadMapPicture()
{
    Picture& map = Img_view->picture();
    const std::string path = joined(EditMapPath);
    if (mapNumber_ != 0 && !QFileInfo::exists(Decoded(path))) {
        // A map the folder has no picture for: plain white at its size, so
        // picking works all the same.
        const QSize size = shape_.picture;
        const bool fits = OverviewFits(size.width(), size.height());
        if (fits) {
            Image plain(size.width(), size.height(), Image::Format::Rgb32);
            plain.fill(ArgbOf(255, 255, 255));
            map = Picture::FromImage(std::move(plain));
        } else {
            map = Picture();
        }
        pictureLoaded(Decoded(path));
        const QString note = (fits ? QStringLiteral("No %1 in the server folder: showing a plain %2 \u00d7 %3 map")
                                   : QStringLiteral("No %1 in the server folder, and a plain %2 \u00d7 %3 map is "
                                                    "larger than a picture may be: none shown"))
                                 .arg(EditMapPath->text())
                                 .arg(size.width())
                                 .arg(size.height());
        maps_[mapNumber_].shown = note;
        return note;
    }
    map = LoadPicture(path);
    maps_[mapNumber_].shown = showing(Decoded(path));
    const QString warning = pictureLoaded(Decoded(path));
    return QStringLiteral("Loaded ") + Decoded(path) + (warning.isEmpty() ? QString() : QStringLiteral("; ") + warning);
}

void TForm1::CBMapNumberChange()
{
    const QVariant chosen = CBMapNumber->currentData();
    if (chosen.isValid())
        chooseMap(chosen.toInt());
}

void TForm1::chooseMap(int number)
{
    if (number == mapNumber_)
        return;
    MapState& was = maps_[mapNumber_];
    was.picture = std::move(Img_view->picture());
    Img_view->picture() = Picture();
    was.pictureName = EditMapPath->text();
    was.scroll = Img_view->scrollOffset();
    mapNumber_ = number;
    MapState& now = maps_[number];
    if (now.pictureName.isEmpty())
        now.pictureName = QStringLiteral("map%1.bmp").arg(number);
    EditMapPath->setText(now.pictureName);
    listModel_->setList(now.selection.list);
    showMapShape();
    for (QLabel* l : {SectorXY, RainchanceV, ColdchanceV})
        l->clear(); // they told of the other map
    // The status names the picture now shown, at its own size, on the first
    // visit and on every later one.
    if (now.loaded) {
        Img_view->picture() = std::move(now.picture);
        Weather->setBase(now.base);
        Img_view->pictureChanged();
        Img_view->scrollTo(now.scroll);
    } else {
        now.loaded = true;
        now.shown = QStringLiteral("no picture shown"); // until one loads
        try {
            loadMapPicture();
        } catch (...) {
            // The other map's picture must not stay under this map's sectors.
            Img_view->picture() = Picture();
            pictureLoaded(QString());
            throw;
        }
        Img_view->scrollTo({});
    }
    const QString warning = sizeWarning(Decoded(joined(EditMapPath)));
    showStatus(QStringLiteral("Map %1: ").arg(number) + now.shown +
               (warning.isEmpty() ? QString() : QStringLiteral("; ") + warning));
}

QString TForm1::showing(const QString& path) const
{
    const Picture& picture = Img_view->picture();
    return QStringLiteral("showing %1 (%2 \u00d7 %3)")
        .arg(path, QString::number(picture.width()), QString::number(picture.height()));
}
