#pragma once
// The page "Map": the sector grid drawn over a map picture, and saved. A
// part of the window: TForm1 derives from it, so its controls and handlers
// are the window's members under their own names.
#include "controls.h"
#include "placing.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

class TForm1;

class MapPage {
public:
    QLineEdit* EditMap = nullptr;
    QPushButton* BRaster = nullptr;
    QPushButton* BSaveRastred = nullptr;
    QLineEdit* EditRastred = nullptr;
    ImageView* Img_rastring = nullptr;

    void BRasterClick();
    void BSaveRastredClick();

    // A file button beside each file box.
    QToolButton* BChooseMap = nullptr;
    QToolButton* BChooseRastred = nullptr;

protected:
    MapPage() = default;
    // Makes the page's controls on `page`: the classic ones in their
    // creation order, then the new ones.
    void createMapPage(QWidget* page);
    // Lays the page out `growth` larger than its classic size: the picture
    // takes the growth, the row of boxes and buttons stays under it.
    void growMapPage(QSize growth) { mapAnchors_.grow(growth); }

private:
    TForm1& form();
    Anchors mapAnchors_;
};
