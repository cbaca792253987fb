/*
 * Builds the Map page's picture view, two file boxes with their "…" buttons and two action
 * buttons, then handles the buttons. Rastering draws into the view's picture from the file that
 * EditMap names. Saving writes that same picture to the file that EditRastred names. Both report
 * on the form's status line.
 */
#include "map_page.h"

#include "placing.h"
#include "raster.h"
#include "tform1.h"

#include <QFile>

using namespace nimbrel;

namespace {

QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

} // namespace

// This cast is valid only because TForm1 derives from MapPage.
TForm1& MapPage::form() { return static_cast<TForm1&>(*this); }

void MapPage::createMapPage(QWidget* mapPage)
{
    Img_rastring = new ImageView(mapPage, false);
    Place(Img_rastring, "Img_rastring", 8, 8, 768, 512);
    EditMap = MakeEdit(mapPage, "EditMap", QStringLiteral("map.bmp"), 112, 532, 121, 21);
    BRaster = MakeButton(mapPage, "BRaster", QStringLiteral("Raster the Map"), 8, 528, 97, 25);
    BSaveRastred = MakeButton(mapPage, "BSaveRastred", QStringLiteral("Save It!"), 256, 528, 75, 25);
    EditRastred = MakeEdit(mapPage, "EditRastred", QStringLiteral("rastred_map.bmp"), 336, 532, 121, 21);
    BChooseMap = MakeChooser(mapPage, "BChooseMap", 236, 532);
    BChooseRastred = MakeChooser(mapPage, "BChooseRastred", 460, 532);

    // The picture stretches both ways with the window. The row under it keeps its left edge and
    // moves down by the vertical growth.
    mapAnchors_.add({Img_rastring}, kAnchorAll);
    mapAnchors_.add({EditMap, BChooseMap, BRaster, BSaveRastred, EditRastred, BChooseRastred}, AnchorLeft | AnchorBottom);
}

void MapPage::BRasterClick()
{
    const RepaintOnExit repaint(Img_rastring);
    const std::string path = form().joined(EditMap);
    // The raster works in the view's own picture, so Save It! later writes exactly what is shown.
    RasterTheMap(Img_rastring->picture(), path);
    form().showStatus(QStringLiteral("Rastered ") + Decoded(path));
}

void MapPage::BSaveRastredClick()
{
    // The view holds no picture before the first raster, so there is nothing to write yet.
    if (Img_rastring->picture().isNone()) {
        form().showStatus(QStringLiteral("Nothing to save yet: press Raster the Map first"));
        return;
    }
    const std::string path = form().joined(EditRastred);
    SavePicture(Img_rastring->picture(), path);
    form().showStatus(QStringLiteral("Saved ") + Decoded(path));
}
