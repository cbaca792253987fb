#pragma once
// The page "Map": the sector grid drawn over a map picture, and saved. A
// part of the window: TForm1 derives from it, so its controls and handlers
// are the window's members under their own names.
#include "controls.h"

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

private:
    TForm1& form();
};
