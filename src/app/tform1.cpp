#include "tform1.h"

#include "file_lock.h"
#include "picture_qt.h"
#include "placing.h"
#include "program_path.h"
#include "program_title.h"
#include "server_folder.h"
#include "user_error.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QShortcut>

#include <cmath>

using namespace nimbrel;

namespace {

std::string FileName(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The server folder as the window keeps it: absolute, clean.
QString FolderPath(const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

// The strip under the notebook: the server folder row, then the status line.
constexpr int kNotebookHeight = 593;
constexpr int kStripHeight = 52;
// The size the pages are laid out for, and the window's least.
constexpr QSize kClassicSize(953, kNotebookHeight + kStripHeight);

// A file another program holds locked: the operator is told at once who
// holds it, and the window waits with a box that can be cancelled, never
// frozen.
class DialogLockWaiter : public nimbrel::LockWaiter {
public:
    explicit DialogLockWaiter(Dialogs*& dialogs) : dialogs_(dialogs) {}
    bool wait(const std::string& path, const std::string& holder, const std::function<bool()>& tryLock) override
    {
        return dialogs_->waitForLock(QStringLiteral("%1 is locked by %2. Waiting until it is free; Cancel gives up.")
                                         .arg(QString::fromStdString(path), QString::fromStdString(holder)),
                                     tryLock);
    }

private:
    Dialogs*& dialogs_;
};

} // namespace

TForm1::TForm1(FormEnvironment env, QWidget* parent) : QWidget(parent), env_(std::move(env))
{
    UseQtIcons(); // a map may be an icon
    if (!env_.dialogs)
        env_.dialogs = &realDialogs_;
    if (env_.programDir.isEmpty())
        env_.programDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    if (env_.programTitle.isEmpty())
        env_.programTitle = ProgramTitle(QCoreApplication::applicationFilePath());
    lockWaiter_ = std::make_unique<DialogLockWaiter>(env_.dialogs);
    if (env_.sampleDir.isEmpty())
        env_.sampleDir = InstalledDataDir(QCoreApplication::applicationDirPath());
    folder_ = FolderPath(env_.serverFolder.isEmpty() ? env_.programDir : env_.serverFolder);
    setObjectName(QStringLiteral("Form1"));
    startEarlyMap();
    createControls();
    bindEvents();
    restore();
    setServerFolder(folder_);
    dispatch([this] { FormCreate(); });
}

TForm1::~TForm1() { remember(); }

void TForm1::createControls()
{
    setWindowTitle(QStringLiteral("Nimbrel v1.1"));
    // Where the classic font is missing, a face with its proportions keeps
    // every caption inside its control.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setToolTipDuration(-1);

    TabbedNotebook1 = new TabbedNotebook(this);
    TabbedNotebook1->setObjectName(QStringLiteral("TabbedNotebook1"));
    TabbedNotebook1->setGeometry(0, 0, 953, 593);
    createMainPage(TabbedNotebook1->addPage(QStringLiteral("Main")));
    maps_[0].pictureName = EditMapPath->text();
    createExportPage(TabbedNotebook1->addPage(QStringLiteral("Export")));
    createMapPage(TabbedNotebook1->addPage(QStringLiteral("Map")));

    // Page "Weather", after the classic three.
    QWidget* weatherPage = TabbedNotebook1->addPage(QStringLiteral("Weather"));
    Weather = new WeatherPage(
        weatherPage,
        [this](WeatherSource source) { return joined(source == WeatherSource::WorldSave ? EPathSWorld : EditFilename); },
        [this] {
            const QPointF global = mapToGlobal(pointerInWindow());
            return QPoint(int(std::floor(global.x())), int(std::floor(global.y())));
        });
    weatherTracker_ = new PointerTracker(Weather->WeatherView); // hover on the Weather page

    // Under the notebook, on every page: the server folder in full, and
    // what the last action did.
    BServerFolder = MakeButton(this, "BServerFolder", QStringLiteral("Server folder…"), 4, kNotebookHeight + 3, 97, 25);
    BServerFolder->setToolTip(QStringLiteral("Choose the folder where relative file names are taken"));
    LServerFolder = new QLabel(this);
    Place(LServerFolder, "LServerFolder", 108, kNotebookHeight + 3, width() - 112, 25);
    LServerFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LStatus = new QLabel(this);
    Place(LStatus, "LStatus", 8, kNotebookHeight + 31, width() - 16, 16);
    LStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Keyboard order: the notebook's tabs, then each page's controls. All
    // four options follow one another, so Tab reaches the chosen one, where
    // the first would be, whichever it is.
    QList<QWidget*> order{TabbedNotebook1->tabBar(),
                          BExit, LBSelSects, BSet, TBRain, SERain, TBCold, SECold, ChckBxKreslit, BReset,
                          EditFilename, BChooseFilename, CBRainChance, CBColdChance, RGSelect->item(0),
                          RGSelect->item(1), RGSelect->item(2), RGSelect->item(3), BShow, CBView, EditMapPath,
                          BChooseMapPath, CBMapNumber, EPathNastaveni, BApply, EPathSWorld, PBLoad, BAbout, MemHelp,
                          BChooseNastaveni, BChooseSWorld, EditMap, BChooseMap, BRaster, BSaveRastred, EditRastred,
                          BChooseRastred, BServerFolder};
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    PBLoad->setFocusPolicy(Qt::TabFocus);

    TabbedNotebook1->setPageIndex(0);
    resize(kClassicSize);
    setMinimumSize(kClassicSize);
    move(189, 105);

    const std::pair<QAbstractButton*, QLineEdit*> pairs[] = {
        {BChooseFilename, EditFilename}, {BChooseMapPath, EditMapPath}, {BChooseNastaveni, EPathNastaveni},
        {BChooseSWorld, EPathSWorld},    {BChooseMap, EditMap},         {BChooseRastred, EditRastred}};
    for (const auto& [button, box] : pairs) {
        button->setToolTip(QStringLiteral("Choose the file with a dialog"));
        connect(button, &QAbstractButton::clicked, this, [this, box = box] { dispatch([this, box] { chooseFile(box); }); });
        connect(box, &QLineEdit::textChanged, this, [this] { updateTips(); });
    }
}

QList<QLineEdit*> TForm1::fileBoxes() const
{
    return {EditFilename, EditMapPath, EPathNastaveni, EPathSWorld, EditMap, EditRastred};
}

void TForm1::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The notebook takes what the window has beyond its classic size; the
    // strip stays under it.
    const QSize growth = (size() - kClassicSize).expandedTo(QSize(0, 0));
    TabbedNotebook1->resize(QSize(953, kNotebookHeight) + growth);
    const int stripTop = kNotebookHeight + growth.height();
    BServerFolder->move(4, stripTop + 3);
    LServerFolder->setGeometry(108, stripTop + 3, width() - 112, LServerFolder->height());
    LStatus->setGeometry(8, stripTop + 31, width() - 16, LStatus->height());
    growMainPage(growth);
    growExportPage(growth);
    growMapPage(growth);
    Weather->grow(growth);
}

void TForm1::showStatus(const QString& text) { showStatus(QStringList{text}); }

void TForm1::showStatus(const QStringList& parts)
{
    LStatus->setText(parts.join(QStringLiteral("; ")));
    LStatus->setToolTip(parts.join(QLatin1Char('\n')));
}

QString TForm1::inFolder(const QString& typed) const
{
    return QFile::decodeName(JoinProgramDir(FileName(folder_), FileName(typed)).c_str());
}

QString TForm1::resolvedPath(const QLineEdit* box) const
{
    return resolvedPath(box->text(), box == EditMapPath || box == EditMap);
}

QString TForm1::resolvedPath(const QString& typed, bool picture) const
{
    const QString path = inFolder(typed);
    // A folder without its own map shows the installed sample, not an error.
    if (picture && !typed.isEmpty() && !typed.contains(QLatin1Char('/')) && !QFileInfo::exists(path)) {
        const QString sample = env_.sampleDir + QLatin1Char('/') + typed;
        if (QFileInfo(sample).isFile())
            return sample;
    }
    return path;
}

void TForm1::setServerFolder(const QString& folder)
{
    folder_ = FolderPath(folder);
    LServerFolder->setText(QStringLiteral("Server folder: ") + folder_);
    LServerFolder->setToolTip(folder_);
    updateTips();
    if (Weather->WeatherView->isVisible())
        Weather->WeatherView->update();
    showServerSettings(); // the world save, and so the server's maps, are taken from the folder
}

void TForm1::updateTips()
{
    for (QLineEdit* box : fileBoxes()) {
        QString tip = resolvedPath(box);
        if (box->property("hintShown").toBool())
            tip = box->property("hint").toString() + QLatin1Char('\n') + tip;
        box->setToolTip(tip);
    }
}

void TForm1::BServerFolderClick()
{
    const QString chosen = env_.dialogs->chooseFolder(QStringLiteral("Server folder"), folder_);
    if (chosen.isEmpty())
        return;
    setServerFolder(chosen);
    env_.rememberFolder = true;
    remember();
    showStatus(QStringLiteral("Server folder: ") + folder_ + QStringLiteral(" (press Reset ! to load its map)"));
}

void TForm1::chooseFile(QLineEdit* box)
{
    const QString settings = QStringLiteral("Settings (*.scp);;All files (*)");
    const QString pictures = QStringLiteral("Pictures (*.bmp *.ico *.emf *.wmf);;All files (*)");
    struct Kind {
        QString title, filter;
        bool save;
    } kind;
    if (box == EditFilename)
        kind = {QStringLiteral("Settings file that Set ! writes"), settings, true};
    else if (box == EPathNastaveni)
        kind = {QStringLiteral("Settings file to apply"), settings, false};
    else if (box == EPathSWorld)
        kind = {QStringLiteral("World save"), settings, false};
    else if (box == EditRastred)
        kind = {QStringLiteral("Rastered map to save"), pictures, true};
    else
        kind = {QStringLiteral("Map picture"), pictures, false};
    const QString chosen = env_.dialogs->chooseFile(kind.title, resolvedPath(box), kind.filter, kind.save);
    if (!chosen.isEmpty())
        box->setText(NameInFolder(folder_, chosen));
}

void TForm1::restore()
{
    if (!env_.settings)
        return;
    QSettings& s = *env_.settings;
    for (QLineEdit* box : fileBoxes()) {
        const QString key = box == EditMapPath ? QString::fromLatin1(remembered::kMapPicture)
                                               : QLatin1String(remembered::kBoxes) + box->objectName();
        if (s.contains(key))
            box->setText(s.value(key).toString());
    }
    maps_[0].pictureName = EditMapPath->text();
    // The other maps' picture names, for when they are chosen.
    s.beginGroup(QStringLiteral("maps"));
    const QStringList numbers = s.childGroups();
    s.endGroup();
    for (const QString& n : numbers) {
        bool ok = false;
        const int number = n.toInt(&ok);
        if (ok && number > 0 && s.contains(remembered::MapPictureKey(number)))
            maps_[number].pictureName = s.value(remembered::MapPictureKey(number)).toString();
    }
    if (s.contains(remembered::kWindowPosition)) {
        const QPoint at = s.value(remembered::kWindowPosition).toPoint();
        if (QGuiApplication::screenAt(at)) // a screen that is gone would hide the window
            move(at);
    }
    if (s.contains(remembered::kWindowSize)) // never below the size the pages are laid out for
        resize(s.value(remembered::kWindowSize).toSize().expandedTo(kClassicSize));
    if (s.value(remembered::kWindowMaximized).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    if (s.contains(remembered::kPage)) {
        const int page = s.value(remembered::kPage).toInt();
        if (page >= 0 && page < TabbedNotebook1->tabBar()->count())
            TabbedNotebook1->setPageIndex(page);
    }
}

void TForm1::remember() const
{
    if (!env_.settings)
        return;
    QSettings& s = *env_.settings;
    if (env_.rememberFolder)
        s.setValue(remembered::kServerFolder, folder_);
    for (const QLineEdit* box : fileBoxes()) {
        const QString key = box == EditMapPath ? remembered::MapPictureKey(mapNumber_)
                                               : QLatin1String(remembered::kBoxes) + box->objectName();
        s.setValue(key, box->text());
    }
    for (const auto& [number, map] : maps_)
        if (number != mapNumber_ && !map.pictureName.isEmpty())
            s.setValue(remembered::MapPictureKey(number), map.pictureName);
    s.setValue(remembered::kWindowPosition, pos());
    // Maximised, the window keeps the size it returns to, not the screen's.
    const bool maximized = isMaximized() || isFullScreen();
    s.setValue(remembered::kWindowSize, maximized && normalGeometry().isValid() ? normalGeometry().size() : size());
    s.setValue(remembered::kWindowMaximized, maximized);
    s.setValue(remembered::kPage, TabbedNotebook1->pageIndex());
    s.sync();
}

void TForm1::bindEvents()
{
    // Handlers as lambdas, not member pointers: most live in a page's part
    // of the window, and a pointer to such a member taken as TForm1's trips
    // the sanitizer's check of the object's type.
    auto bind = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this, [this, handler] { dispatch(handler); });
    };
    bind(Img_view, &ImageView::clicked, [this] { Img_viewClick(); });
    bind(Img_view, &ImageView::pointerMoved, [this] { Img_viewMouseMove(); });
    bind(BExit, &QPushButton::clicked, [this] { BExitClick(); });
    bind(BSet, &QPushButton::clicked, [this] { BSetClick(); });
    bind(TBRain, &QSlider::valueChanged, [this] { TBRainChange(); });
    bind(TBCold, &QSlider::valueChanged, [this] { TBColdChange(); });
    bind(BReset, &QPushButton::clicked, [this] { BResetClick(); });
    bind(BShow, &QPushButton::clicked, [this] { BShowClick(); });
    bind(CBView, &QCheckBox::toggled, [this] { CBViewClick(); });
    bind(BApply, &QPushButton::clicked, [this] { BApplyClick(); });
    bind(BAbout, &QPushButton::clicked, [this] { BAboutClick(); });
    bind(BRaster, &QPushButton::clicked, [this] { BRasterClick(); });
    bind(BSaveRastred, &QPushButton::clicked, [this] { BSaveRastredClick(); });
    bind(BImport, &QPushButton::clicked, [this] { BImportClick(); });
    bind(BPreview, &QPushButton::clicked, [this] { BPreviewClick(); });
    bind(BRestore, &QPushButton::clicked, [this] { BRestoreClick(); });
    bind(BLiveApply, &QPushButton::clicked, [this] { BLiveApplyClick(); });
    connect(EPathSWorld, &QLineEdit::textChanged, this, [this] { showServerSettings(); });
    showServerSettings();
    bind(BServerFolder, &QPushButton::clicked, [this] { BServerFolderClick(); });
    bind(CBMapNumber, &QComboBox::currentIndexChanged, [this] { CBMapNumberChange(); });
    // Ctrl+Tab and Ctrl+Shift+Tab step through the pages, round.
    auto step = [this](int by) {
        const int n = TabbedNotebook1->tabBar()->count();
        TabbedNotebook1->setPageIndex((TabbedNotebook1->pageIndex() + by + n) % n);
    };
    auto* next = new QShortcut(this);
    next->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab)});
    connect(next, &QShortcut::activated, this, [step] { step(1); });
    auto* previous = new QShortcut(this);
    previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    connect(previous, &QShortcut::activated, this, [step] { step(-1); });
    connect(Weather->WeatherView, &ImageView::pointerMoved, this, [this] { dispatch([this] { Weather->hover(); }); });
}

void TForm1::dispatch(const std::function<void()>& handler)
{
    std::string text;
    QString line;
    try {
        const nimbrel::ScopedLockWaiter asking(lockWaiter_.get());
        handler();
        return;
    } catch (const UserError& e) {
        text = WindowMessage(e);
        line = QString::fromStdString(OneLineMessage(e)); // the box keeps its text; the line adds the reason
    } catch (const std::exception& e) {
        text = WindowMessage(e);
        line = QString::fromStdString(text);
    }
    showStatus(QStringLiteral("Failed: ") + line.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    env_.dialogs->error(env_.programTitle, QString::fromStdString(text));
}

QPointF TForm1::pointerInWindow() const
{
    if (env_.pointerPos)
        return env_.pointerPos() - mapToGlobal(QPointF(0, 0));
    // QCursor::pos() is in whole logical pixels; the last pointer event over
    // the window has the device pixel. Take it while the pointer is still
    // where that event saw it.
    const QPoint now = QCursor::pos();
    if (tracker_->seen()) {
        const QPointF seen = tracker_->lastInWindow();
        const QPointF delta = mapToGlobal(seen) - QPointF(now);
        if (std::abs(delta.x()) <= 1 && std::abs(delta.y()) <= 1)
            return seen;
    }
    return mapFromGlobal(QPointF(now));
}

TForm1::PointerAndCorner TForm1::pointerOnMap() const
{
    // The classic frame's outer corner lies at the fixed offsets from the
    // map view's corner; the pointer is placed on the picture pixel shown
    // under it, as if the picture were not scrolled. So a rectangle's first
    // corner stays on its cell when the map scrolls before the second click.
    const QPoint mapCorner = Img_view->mapToGlobal(QPoint(0, 0));
    const QPoint onMap = Img_view->pictureAt(pointerInWindow());
    return {mapCorner + onMap, mapCorner - QPoint(kPointerOffsetX, kPointerOffsetY)};
}

void TForm1::afterFirstPaint(std::function<void()> work)
{
    if (painted_)
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    else
        afterFirstPaint_.push_back(std::move(work));
}

void TForm1::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    if (painted_)
        return;
    painted_ = true;
    // Queued: the first frame reaches the screen before any of it runs.
    for (std::function<void()>& work : std::exchange(afterFirstPaint_, {}))
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TForm1::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    tracker_->attach(); // the native window exists from here on
    weatherTracker_->attach();
}

std::string TForm1::joined(const QLineEdit* edit) const { return FileName(resolvedPath(edit)); }

