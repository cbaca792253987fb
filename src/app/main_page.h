#pragma once
// The page "Main": the map view where sectors are picked, their list, the
// two values and the buttons that write them into the settings file, and
// the three painting operations of the map view. A part of the window:
// TForm1 derives from it, so its controls and handlers are the window's
// members under their own names.
#include "controls.h"
#include "placing.h"
#include "sector_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

class TForm1;

class MainPage {
public:
    // The map picture's name at start.
    static constexpr const char* kDefaultMapPicture = "default.bmp";

    ImageView* Img_view = nullptr;
    QPushButton* BExit = nullptr;
    QListView* LBSelSects = nullptr;
    QPushButton* BSet = nullptr;
    QSlider* TBRain = nullptr;
    QSlider* TBCold = nullptr;
    QLabel* LabelRain = nullptr;
    QLabel* LabelColdChance = nullptr;
    QLabel* LabelRainValue = nullptr;
    QLabel* LabelColdValue = nullptr;
    QCheckBox* ChckBxKreslit = nullptr;
    QPushButton* BReset = nullptr;
    QLineEdit* EditFilename = nullptr;
    QCheckBox* CBRainChance = nullptr;
    QCheckBox* CBColdChance = nullptr;
    RadioGroup* RGSelect = nullptr;
    QPushButton* BShow = nullptr;
    QCheckBox* CBView = nullptr;
    QLabel* SectorXY = nullptr;
    QLabel* RainchanceV = nullptr;
    QLabel* ColdchanceV = nullptr;
    QLabel* SectorInfo = nullptr;
    QLabel* ColdInfo = nullptr;
    QLabel* RainInfo = nullptr;
    QLabel* LabelShowClicked = nullptr;
    QLabel* LabelClickedCold = nullptr;
    QLabel* LabelClickedRain = nullptr;
    QLineEdit* EditMapPath = nullptr;

    void Img_viewClick();
    void BExitClick();
    void BSetClick();
    void TBRainChange();
    void TBColdChange();
    void BResetClick();
    void ZakresliKrizek(int px, int py, int left, int top, nimbrel::Rgb colour);
    void ZakresliObdelnik(int x1, int y1, int x2, int y2, nimbrel::Rgb colour);
    void ShowSelected();
    void BShowClick();
    void Img_viewMouseMove();
    void CBViewClick();

    // A number box beside each slider, a file button beside each file box,
    // and the choice of the game server's map under the hover line.
    QSpinBox* SERain = nullptr;
    QSpinBox* SECold = nullptr;
    QToolButton* BChooseFilename = nullptr;
    QToolButton* BChooseMapPath = nullptr;
    QLabel* LMapNumber = nullptr;
    QComboBox* CBMapNumber = nullptr;

protected:
    MainPage() = default;
    // Makes the page's controls on `page`: the classic ones in their
    // creation order, then the new ones.
    void createMainPage(QWidget* page);
    // Lays the page out `growth` larger than its classic size: the map
    // view takes the growth, the hover line and the map choice stay under
    // it, the column right of it stays at its right, with the list box
    // taking the height.
    void growMainPage(QSize growth) { mainAnchors_.grow(growth); }
    // The list box shows the chosen map's list anew.
    void showSelection();

    nimbrel::SectorInspector inspector_;
    SelectionListModel* listModel_ = nullptr;
    PointerTracker* tracker_ = nullptr;

private:
    TForm1& form();
    Anchors mainAnchors_;
};
