#pragma once
// The one window: three pages of controls, the handlers bound to their
// events, and the three painting operations of the map view.
#include "controls.h"
#include "dialogs.h"
#include "apply.h"
#include "backup.h"
#include "declared_maps.h"
#include "import.h"
#include "restore.h"
#include "sector_settings.h"
#include "selection.h"
#include "weather_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nimbrel {
class LockWaiter;
}

class QSettings;

// What the window takes from its surroundings; tests replace the parts that
// would block or read the real pointer.
struct FormEnvironment {
    Dialogs* dialogs = nullptr;             // null: real message boxes
    std::function<QPointF()> pointerPos;    // null: the real pointer (global, logical)
    std::function<void()> requestEnd;       // null: a queued quit of the event loop
    QString programDir;                     // ends with '/'; empty: the binary's directory
    QString programTitle;                   // empty: from the binary's name
    QString serverFolder;                   // relative names are taken here; empty: programDir
    QString sampleDir;                      // installed sample maps; empty: ../share/nimbrel beside the binary
    QSettings* settings = nullptr;          // what is remembered between runs; null: nothing
    bool rememberFolder = false;            // the folder was chosen (argument, remembered), so keep it
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(FormEnvironment env = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TabbedNotebook* TabbedNotebook1;
    ImageView* Img_view;
    QPushButton* BExit;
    QListView* LBSelSects;
    QPushButton* BSet;
    QSlider* TBRain;
    QSlider* TBCold;
    QLabel* LabelRain;
    QLabel* LabelColdChance;
    QLabel* LabelRainValue;
    QLabel* LabelColdValue;
    QCheckBox* ChckBxKreslit;
    QPushButton* BReset;
    QLineEdit* EditFilename;
    QLineEdit* EPathNastaveni;
    QPushButton* BApply;
    QLineEdit* EPathSWorld;
    QProgressBar* PBLoad;
    QLabel* Progress;
    QLabel* LInfo;
    QCheckBox* CBRainChance;
    QCheckBox* CBColdChance;
    RadioGroup* RGSelect;
    QPushButton* BShow;
    QPushButton* BAbout;
    QPlainTextEdit* MemHelp;
    QCheckBox* CBView;
    QLabel* SectorXY;
    QLabel* RainchanceV;
    QLabel* ColdchanceV;
    QLabel* SectorInfo;
    QLabel* ColdInfo;
    QLabel* RainInfo;
    QLabel* LabelShowClicked;
    QLabel* LabelClickedCold;
    QLabel* LabelClickedRain;
    QLineEdit* EditMapPath;
    QLineEdit* EditMap;
    QPushButton* BRaster;
    QPushButton* BSaveRastred;
    QLineEdit* EditRastred;
    ImageView* Img_rastring;

    void Img_viewClick();
    void BExitClick();
    void BSetClick();
    void TBRainChange();
    void TBColdChange();
    void BResetClick();
    void FormCreate();
    void BAboutClick();
    void BApplyClick();
    void ZakresliKrizek(int px, int py, int left, int top, nimbrel::Rgb colour);
    void ZakresliObdelnik(int x1, int y1, int x2, int y2, nimbrel::Rgb colour);
    void ShowSelected();
    void BShowClick();
    void Img_viewMouseMove();
    void CBViewClick();
    void BRasterClick();
    void BSaveRastredClick();

    // Beyond the three classic pages: the Weather page, and on Export the
    // import of the world save's weather into the settings file.
    WeatherPage* Weather;
    QPushButton* BImport;
    void BImportClick();
    // The apply made legible: what it would change, what it did, a backup.
    QPushButton* BPreview;
    QCheckBox* CBBackup;
    WrappingLabel* LApplySummary;
    void BPreviewClick();
    // The game server's side: its settings file in use, and the backup put
    // back.
    WrappingLabel* LServerSettings;
    void showServerSettings();
    QPushButton* BRestore;
    void BRestoreClick();

    // The server folder, its button and the status line under the notebook,
    // a file button beside each file box, a number box beside each slider.
    QPushButton* BServerFolder;
    QLabel* LServerFolder;
    QLabel* LStatus;
    QSpinBox* SERain;
    QSpinBox* SECold;
    QToolButton* BChooseFilename;
    QToolButton* BChooseMapPath;
    QPushButton* BChooseNastaveni;
    QPushButton* BChooseSWorld;
    QToolButton* BChooseMap;
    QToolButton* BChooseRastred;
    void BServerFolderClick();
    const QString& serverFolder() const { return folder_; }
    void setServerFolder(const QString& folder);
    // The full path a box names: in the server folder unless absolute; a
    // picture missing there is taken from the installed samples if they
    // hold it.
    QString resolvedPath(const QLineEdit* box) const;
    // One line under the notebook: what the last action did.
    void showStatus(const QString& text);
    // The same from parts, warnings first: one line, and in its tool tip
    // one part a line, for what runs past the right edge.
    void showStatus(const QStringList& parts);
    // Writes what the next start restores (no-op without settings).
    void remember() const;

    // The game server's maps ("0 — 7168 × 4096"): the one chosen is the one
    // Main and Weather show, pick on, inspect and write to. Each map keeps
    // its selection, picture and picture name while another is shown.
    QLabel* LMapNumber;
    QComboBox* CBMapNumber;
    void CBMapNumberChange();
    int mapNumber() const { return mapNumber_; }
    // Reads the maps the server declares again: the folder or the world
    // save box changed.
    void showMaps();

    // The chosen map's selection list and rectangle anchor.
    const nimbrel::Selection& selection() const { return maps_.at(mapNumber_).selection; }
    const QString& programTitle() const { return env_.programTitle; }
    // The text the "About !" box shows.
    static QString AboutText();

    // The pointer's screen position and the window's outer corner as the
    // cell arithmetic takes them: whole pixels, with the map's top-left pixel
    // at the fixed offsets from the corner, and the pointer on the map pixel
    // drawn under it, whatever the display's scale.
    struct PointerAndCorner {
        QPoint pointer;
        QPoint corner;
    };
    PointerAndCorner pointerOnMap() const;

    // Runs a handler; a failure it throws is shown in the error box and the
    // window goes on as the handler left it. Every bound event comes here.
    void dispatch(const std::function<void()>& handler);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void createControls();
    void bindEvents();
    // The pointer in logical pixels from the window's corner, at device
    // precision where the window system gave it so.
    QPointF pointerInWindow() const;
    std::string joined(const QLineEdit* edit) const;
    QString inFolder(const QLineEdit* box) const; // the typed name in the server folder
    void showSelection();
    void createFolderControls(QWidget* main, QWidget* exportPage, QWidget* mapPage);
    void restore();
    void chooseFile(QLineEdit* box);
    void updateTips();
    void layoutApplySummary();
    QList<QLineEdit*> fileBoxes() const;

    struct MapState {
        nimbrel::Selection selection;
        nimbrel::Picture picture; // with its marks, while another map is shown
        nimbrel::Image base;      // as loaded, without marks: the Weather page's
        QString pictureName;      // EditMapPath's text for this map
        QString shown;            // what the view shows: "showing /srv/shard/map1.bmp (896 × 512)"
        QPoint scroll;
        bool loaded = false;
    };
    // A map's size in world units, its cells (sectors from 0,0 that lie on
    // it, partly or wholly), the grid apply and the weather readers use, and
    // the picture size it expects: one pixel per 8 units.
    struct MapShape {
        int number = 0;
        int width = 0, height = 0;
        int columns = 0, rows = 0;
        int gridColumns = 0, gridRows = 0;
        QSize picture;
        friend bool operator==(const MapShape&, const MapShape&) = default;
    };
    MapShape shapeOf(int number) const;
    static nimbrel::MapBounds boundsOf(const MapShape& shape);
    bool onTheMap(nimbrel::Cell cell) const;
    nimbrel::Selection& chosenSelection() { return maps_[mapNumber_].selection; }
    void chooseMap(int number);
    // Loads the chosen map's picture named in EditMapPath into the view.
    // A missing file of a map other than 0 shows a plain picture of the
    // map's size instead. Returns the status line's text.
    QString loadMapPicture();
    // What follows a load: the Weather page's base and the size check.
    QString pictureLoaded(const QString& path);
    void showMapShape();
    QString sizeWarning(const QString& path) const;
    // "showing /srv/shard/map1.bmp (896 × 512)": the picture in the view.
    QString showing(const QString& path) const;

    std::map<int, MapState> maps_;
    std::vector<nimbrel::MapInUse> declared_;
    MapShape shape_; // of the chosen map, as last shown
    int mapNumber_ = 0;

    FormEnvironment env_;
    MessageBoxDialogs realDialogs_{this};
    std::unique_ptr<nimbrel::LockWaiter> lockWaiter_; // asks the operator while a handler runs
    nimbrel::SectorInspector inspector_;
    SelectionListModel* listModel_ = nullptr;
    PointerTracker* tracker_ = nullptr;
    PointerTracker* weatherTracker_ = nullptr;
    QString folder_;
};
