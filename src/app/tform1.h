#pragma once
// The one window: the notebook with its pages, the strip under it (the
// server folder and the status line), and the wiring of every control's
// events to its handler. Each page's controls and handlers are a part of
// the window of their own (main_page.h, export_page.h, map_page.h), which
// the window derives from, so every control and handler is a member of
// TForm1 under its own name; the Weather page is weather_page.h.
#include "declared_maps.h"
#include "dialogs.h"
#include "export_page.h"
#include "main_page.h"
#include "map_page.h"
#include "selection.h"
#include "weather_page.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <future>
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

class TForm1 : public QWidget, public MainPage, public ExportPage, public MapPage {
    Q_OBJECT
public:
    explicit TForm1(FormEnvironment env = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TabbedNotebook* TabbedNotebook1;
    void FormCreate();

    // Beyond the three classic pages: the Weather page.
    WeatherPage* Weather;

    // The server folder, its button and the status line under the notebook.
    QPushButton* BServerFolder;
    QLabel* LServerFolder;
    QLabel* LStatus;
    void BServerFolderClick();
    const QString& serverFolder() const { return folder_; }
    void setServerFolder(const QString& folder);
    // The full path a box names: in the server folder unless absolute; a
    // picture missing there is taken from the installed samples if they
    // hold it.
    QString resolvedPath(const QLineEdit* box) const;
    // The same for a name typed in a picture box (picture) or another box.
    QString resolvedPath(const QString& typed, bool picture) const;
    // One line under the notebook: what the last action did.
    void showStatus(const QString& text);
    // The same from parts, warnings first: one line, and in its tool tip
    // one part a line, for what runs past the right edge.
    void showStatus(const QStringList& parts);
    // Writes what the next start restores (no-op without settings).
    void remember() const;
    // Runs `work` once the window has painted for the first time, from the
    // event loop: what the operator need not see at once waits until the
    // window is on the screen.
    void afterFirstPaint(std::function<void()> work);

    // The game server's maps ("0 — 7168 × 4096"), chosen on Main: the one
    // chosen is the one Main and Weather show, pick on, inspect and write
    // to. Each map keeps its selection, picture and picture name while
    // another is shown.
    void CBMapNumberChange();
    int mapNumber() const { return mapNumber_; }
    // Reads the maps the server declares again: the folder or the world
    // save box changed.
    void showMaps();

    // The chosen map's selection list and rectangle anchor.
    const nimbrel::Selection& selection() const { return maps_.at(mapNumber_).selection; }
    const QString& programTitle() const { return env_.programTitle; }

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
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The pages are parts of the window: their handlers reach its state.
    friend class MainPage;
    friend class ExportPage;
    friend class MapPage;

    void createControls();
    void bindEvents();
    // The pointer in logical pixels from the window's corner, at device
    // precision where the window system gave it so.
    QPointF pointerInWindow() const;
    std::string joined(const QLineEdit* edit) const;
    QString inFolder(const QString& typed) const; // the typed name in the server folder
    void restore();
    void chooseFile(QLineEdit* box);
    void updateTips();
    QList<QLineEdit*> fileBoxes() const;

    struct MapState {
        nimbrel::Selection selection;
        nimbrel::Picture picture; // with its marks, while another map is shown
        std::shared_ptr<const nimbrel::Image> base; // as loaded, without marks: the Weather page's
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
    // What follows a load: the Weather page's base (made from the view's
    // picture unless given) and the size check.
    QString pictureLoaded(const QString& path, std::shared_ptr<const nimbrel::Image> base = {});
    // The start-up map is read and decoded on a thread of its own while the
    // controls are made; FormCreate takes it when its box still names the
    // file read, and reads anew otherwise.
    struct LoadedMap {
        nimbrel::Picture picture;
        std::shared_ptr<const nimbrel::Image> base;
    };
    static LoadedMap LoadMap(const std::string& path);
    void startEarlyMap();
    LoadedMap takeMap(const std::string& path);
    std::string earlyMapPath_;
    std::future<LoadedMap> earlyMap_;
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
    PointerTracker* weatherTracker_ = nullptr;
    QString folder_;
    bool painted_ = false;
    std::vector<std::function<void()>> afterFirstPaint_;
};
