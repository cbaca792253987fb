#include "tform1.h"

#include "file_lock.h"
#include "server_settings.h"
#include "help_text.h"
#include "live_apply.h"
#include "live_apply_dialog.h"
#include "painting.h"
#include "picture_qt.h"
#include "program_path.h"
#include "program_title.h"
#include "raster.h"
#include "server_folder.h"
#include "user_error.h"
#include "weather_overview.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cmath>

using namespace nimbrel;

namespace {

std::string FileName(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString Decimal(int v) { return QString::number(v); }

QString Sectors(qsizetype n) { return QString::number(n) + (n == 1 ? QStringLiteral(" sector") : QStringLiteral(" sectors")); }

QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The strip under the notebook: the server folder row, then the status line.
constexpr int kNotebookHeight = 593;
constexpr int kStripHeight = 52;

// List box entries 13 pixels high, like the list box of the classic window.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

// Paints the selection step's marks on the map as they arise.
class MapMarks : public MarkSink {
public:
    MapMarks(TForm1& form, QPoint pointer, QPoint corner)
        : form_(form), pointer_(pointer), corner_(corner),
          pointerCell_(CellUnderPointer(pointer.x(), pointer.y(), corner.x(), corner.y()))
    {
    }
    void paint(const MarkRequest& r) override
    {
        if (r.kind == MarkRequest::Kind::Outline) {
            form_.ZakresliObdelnik(r.from.x, r.from.y, r.to.x, r.to.y, r.colour);
        } else if (r.cell == pointerCell_) {
            form_.ZakresliKrizek(pointer_.x(), pointer_.y(), corner_.x(), corner_.y(), r.colour);
        } else {
            PaintCross(form_.Img_view->picture(), r.cell, r.colour);
            form_.Img_view->pictureChanged();
        }
    }

private:
    TForm1& form_;
    QPoint pointer_;
    QPoint corner_;
    Cell pointerCell_;
};

// Shows a view's picture as a handler left it, whether it ended or failed.
class RepaintOnExit {
public:
    explicit RepaintOnExit(ImageView* view) : view_(view) {}
    ~RepaintOnExit() { view_->pictureChanged(); }
    RepaintOnExit(const RepaintOnExit&) = delete;
    RepaintOnExit& operator=(const RepaintOnExit&) = delete;

private:
    ImageView* view_;
};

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

// While the world save update runs, the window repaints but takes no input:
// input events are dropped, not queued for later. A box opened meanwhile (a
// held lock) takes its input.
class InputBlocker : public QObject {
public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override
    {
        const QWidget* modal = QApplication::activeModalWidget();
        const auto* widget = qobject_cast<const QWidget*>(target);
        if (modal && widget && (widget == modal || modal->isAncestorOf(widget)))
            return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            e->ignore();
            return true;
        default:
            return false;
        }
    }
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
    folder_ = QDir::cleanPath(env_.serverFolder.isEmpty() ? env_.programDir : env_.serverFolder);
    setObjectName(QStringLiteral("Form1"));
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
    QWidget* main = TabbedNotebook1->addPage(QStringLiteral("Main"));
    QWidget* exportPage = TabbedNotebook1->addPage(QStringLiteral("Export"));
    QWidget* mapPage = TabbedNotebook1->addPage(QStringLiteral("Map"));

    auto place = [](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, y, width, height);
    };
    // A label sizes itself to its text unless it is fixed; it never shrinks
    // below its place, and grows rather than cut its text when the font is
    // wider than the classic one.
    auto label = [&](QWidget* page, const char* name, const QString& text, int x, int y, int w, int h,
                     bool fixed) {
        auto* l = new QLabel(text, page);
        place(l, name, x, y, w, h);
        l->setProperty("fixedSize", fixed);
        if (!fixed && l->sizeHint().width() > w)
            l->resize(l->sizeHint().width(), h);
        return l;
    };
    auto button = [&](QWidget* page, const char* name, const QString& text, int x, int y, int w, int h) {
        auto* b = new QPushButton(text, page);
        b->setAutoDefault(false);
        place(b, name, x, y, w, h);
        return b;
    };
    auto edit = [&](QWidget* page, const char* name, const QString& text, int x, int y, int w, int h) {
        auto* e = new QLineEdit(text, page);
        place(e, name, x, y, w, h);
        return e;
    };
    auto check = [&](QWidget* page, const char* name, const QString& text, int x, int y, int w, int h,
                     bool ticked) {
        auto* c = new QCheckBox(text, page);
        c->setChecked(ticked);
        place(c, name, x, y, w, h);
        return c;
    };
    auto slider = [&](QWidget* page, const char* name, int x, int y, int w, int h) {
        auto* s = new QSlider(Qt::Horizontal, page);
        s->setRange(0, 100);
        s->setTickInterval(5);
        s->setTickPosition(QSlider::TicksBelow);
        s->setPageStep(20);
        s->setValue(50);
        place(s, name, x, y, w, h);
        return s;
    };

    // Page "Main", in creation order.
    // At its own size: a larger map scrolls, a smaller one sits top-left.
    Img_view = new ImageView(main, false);
    place(Img_view, "Img_view", 5, 5, 768, 512);
    Img_view->setScrollable(true);
    tracker_ = new PointerTracker(Img_view);
    LabelRain = label(main, "LabelRain", QStringLiteral("RainChance"), 784, 296, 59, 13, false);
    LabelColdChance = label(main, "LabelColdChance", QStringLiteral("ColdChance"), 784, 376, 58, 13, false);
    LabelRainValue = label(main, "LabelRainValue", QStringLiteral("50"), 856, 296, 12, 13, false);
    LabelColdValue = label(main, "LabelColdValue", QStringLiteral("50"), 856, 376, 12, 13, false);
    SectorXY = label(main, "SectorXY", QStringLiteral("sectorXY"), 48, 520, 105, 13, true);
    RainchanceV = label(main, "RainchanceV", QString(), 376, 520, 57, 13, true);
    ColdchanceV = label(main, "ColdchanceV", QString(), 224, 520, 81, 13, true);
    SectorInfo = label(main, "SectorInfo", QStringLiteral("Sector:"), 8, 520, 34, 13, false);
    ColdInfo = label(main, "ColdInfo", QStringLiteral("ColdChance:"), 160, 520, 61, 13, false);
    RainInfo = label(main, "RainInfo", QStringLiteral("Rainchance:"), 312, 520, 61, 13, false);
    LabelShowClicked = label(main, "LabelShowClicked", QStringLiteral("Last Clicked Info"), 440, 520, 153, 13, true);
    LabelClickedCold = label(main, "LabelClickedCold", QString(), 600, 520, 57, 13, true);
    LabelClickedRain = label(main, "LabelClickedRain", QString(), 664, 520, 49, 13, true);
    BExit = button(main, "BExit", QStringLiteral("Exit"), 856, 536, 75, 25);
    LBSelSects = new QListView(main);
    place(LBSelSects, "LBSelSects", 776, 56, 153, 129);
    listModel_ = new SelectionListModel(chosenSelection().list, LBSelSects);
    LBSelSects->setModel(listModel_);
    LBSelSects->setUniformItemSizes(true);
    LBSelSects->setItemDelegate(new FixedRowDelegate(LBSelSects));
    LBSelSects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BSet = button(main, "BSet", QStringLiteral("Set !"), 776, 536, 75, 25);
    TBRain = slider(main, "TBRain", 776, 312, 153, 33);
    TBCold = slider(main, "TBCold", 776, 392, 150, 33);
    ChckBxKreslit = check(main, "ChckBxKreslit", QStringLiteral("Cross-mark (un)Selected"), 784, 456, 145, 17, true);
    BReset = button(main, "BReset", QStringLiteral("Reset !"), 776, 504, 75, 25);
    EditFilename = edit(main, "EditFilename", QStringLiteral("nastaveni.scp"), 776, 5, 153, 21);
    CBRainChance = check(main, "CBRainChance", QStringLiteral("RainChance"), 784, 352, 81, 17, true);
    CBColdChance = check(main, "CBColdChance", QStringLiteral("ColdChance"), 784, 432, 81, 17, true);
    RGSelect = new RadioGroup(QStringLiteral("Select"),
                              {QStringLiteral("Select One"), QStringLiteral("UnSelect One"),
                               QStringLiteral(".xx.Select"), QStringLiteral(".xx.UnSelect")},
                              main);
    place(RGSelect, "RGSelect", 776, 192, 153, 105);
    RGSelect->setItemIndex(0);
    BShow = button(main, "BShow", QStringLiteral("Show !"), 856, 504, 75, 25);
    CBView = check(main, "CBView", QStringLiteral("View mode only"), 785, 480, 136, 17, false);
    EditMapPath = edit(main, "EditMapPath", QStringLiteral("default.bmp"), 776, 32, 145, 21);

    // Page "Export".
    Progress = label(exportPage, "Progress", QStringLiteral("Progress:"), 8, 80, 44, 13, false);
    LInfo = label(exportPage, "LInfo", QStringLiteral("Apply pre-settings from file:"), 8, 16, 125, 13, false);
    EPathNastaveni = edit(exportPage, "EPathNastaveni", QStringLiteral("nastaveni.scp"), 144, 12, 121, 21);
    BApply = button(exportPage, "BApply", QStringLiteral("Apply on worldsave -->"), 8, 40, 129, 25);
    EPathSWorld = edit(exportPage, "EPathSWorld", QStringLiteral("sphereworld.scp"), 144, 44, 121, 21);
    PBLoad = new QProgressBar(exportPage);
    place(PBLoad, "PBLoad", 56, 80, 210, 16);
    PBLoad->setRange(0, 97);
    PBLoad->setValue(0);
    PBLoad->setTextVisible(false);
    BAbout = button(exportPage, "BAbout", QStringLiteral("About !"), 272, 8, 75, 25);
    MemHelp = new QPlainTextEdit(exportPage);
    place(MemHelp, "MemHelp", 672, 8, 257, 505);
    MemHelp->setPlainText(HelpLines().join(QLatin1Char('\n')));
    MemHelp->setReadOnly(true);
    MemHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Page "Map".
    Img_rastring = new ImageView(mapPage, false);
    place(Img_rastring, "Img_rastring", 8, 8, 768, 512);
    EditMap = edit(mapPage, "EditMap", QStringLiteral("map.bmp"), 112, 532, 121, 21);
    BRaster = button(mapPage, "BRaster", QStringLiteral("Raster the Map"), 8, 528, 97, 25);
    BSaveRastred = button(mapPage, "BSaveRastred", QStringLiteral("Save It!"), 256, 528, 75, 25);
    EditRastred = edit(mapPage, "EditRastred", QStringLiteral("rastred_map.bmp"), 336, 532, 121, 21);

    // Page "Weather", after the classic three; and the import under the
    // Export page's progress bar, clear of every classic control.
    QWidget* weatherPage = TabbedNotebook1->addPage(QStringLiteral("Weather"));
    Weather = new WeatherPage(
        weatherPage,
        [this](WeatherSource source) { return joined(source == WeatherSource::WorldSave ? EPathSWorld : EditFilename); },
        [this] {
            const QPointF global = mapToGlobal(pointerInWindow());
            return QPoint(int(std::floor(global.x())), int(std::floor(global.y())));
        });
    weatherTracker_ = new PointerTracker(Weather->WeatherView); // hover on the Weather page
    // Apply's preview, backup and last summary, in the Export page's free
    // space: right of the world save box, and under the progress bar.
    BPreview = button(exportPage, "BPreview", QStringLiteral("Preview"), 272, 40, 75, 25);
    CBBackup = check(exportPage, "CBBackup", QStringLiteral("Keep a backup (.bak)"), 352, 44, 150, 17, true);
    // The summary, after whatever the operator must know before the server
    // starts (weather off, a save without [EOF]): a few lines. It and the
    // server settings line name files: a long path wraps rather than run
    // out of sight.
    LApplySummary = new WrappingLabel(exportPage);
    place(LApplySummary, "LApplySummary", 8, 102, 656, 13);
    BImport = button(exportPage, "BImport", QStringLiteral("Import from worldsave"), 8, 124, 129, 25);
    BRestore = button(exportPage, "BRestore", QStringLiteral("Restore backup"), 144, 124, 121, 25);
    BLiveApply = button(exportPage, "BLiveApply", QStringLiteral("Apply to running server"), 272, 124, 150, 25);
    BLiveApply->setToolTip(QStringLiteral("Write the settings as files the running server loads with its console's "
                                          "LOAD command, and send them through its admin console"));
    LServerSettings = new WrappingLabel(exportPage);
    place(LServerSettings, "LServerSettings", 8, 160, 656, 30);

    // Hints: shown as tooltips where the control shows them; two controls
    // carry a hint that the window's hint display keeps hidden.
    const struct {
        QWidget* control;
        const char* hint;
        bool shown;
    } hints[] = {
        {BSet, "Save current settings in file", true},
        {TBRain, "RaineChance in percents", true},
        {TBCold, "SnowChance in percents", true},
        {ChckBxKreslit, "Create Blue/Yellow cross in Un/Selected sector", true},
        {BReset, "Clean Up !", true},
        {EditFilename, "Name of edited file (or where are the changes saved)", true},
        {CBRainChance, "Set! will set RainChance in selected sectors", true},
        {CBColdChance, "Set! will set ColdChance in selected sectors", true},
        {BShow, "Show selected", true},
        {CBView, "Shows setting in current file", false},
        {EditMapPath, "name of file with map, if changed press reset", false},
    };
    for (const auto& h : hints) {
        h.control->setProperty("hint", QString::fromLatin1(h.hint));
        if (h.shown)
            h.control->setToolTip(QString::fromLatin1(h.hint));
    }

    for (const auto& h : hints)
        h.control->setProperty("hintShown", h.shown);
    createFolderControls(main, exportPage, mapPage);

    // The map choice, in the free strip under the hover line.
    LMapNumber = label(main, "LMapNumber", QStringLiteral("Map:"), 8, 541, 26, 13, false);
    CBMapNumber = new QComboBox(main);
    place(CBMapNumber, "CBMapNumber", 40, 537, 170, 22);
    CBMapNumber->setToolTip(QStringLiteral("The game server's map that Main and Weather show, and Set ! writes to"));
    maps_[0].pictureName = EditMapPath->text();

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
    resize(953, kNotebookHeight + kStripHeight);
    setMinimumSize(953, kNotebookHeight + kStripHeight);
    move(189, 105);
}

void TForm1::createFolderControls(QWidget* main, QWidget* exportPage, QWidget* mapPage)
{
    auto place = [](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, y, width, height);
    };
    // Under the notebook, on every page: the server folder in full, and
    // what the last action did.
    BServerFolder = new QPushButton(QStringLiteral("Server folder…"), this);
    BServerFolder->setAutoDefault(false);
    place(BServerFolder, "BServerFolder", 4, kNotebookHeight + 3, 97, 25);
    BServerFolder->setToolTip(QStringLiteral("Choose the folder where relative file names are taken"));
    LServerFolder = new QLabel(this);
    place(LServerFolder, "LServerFolder", 108, kNotebookHeight + 3, width() - 112, 25);
    LServerFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LStatus = new QLabel(this);
    place(LStatus, "LStatus", 8, kNotebookHeight + 31, width() - 16, 16);
    LStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // A number box beside each slider, under it right of its check box.
    auto number = [&](const char* name, QSlider* slider, int y) {
        auto* box = new QSpinBox(main);
        box->setRange(slider->minimum(), slider->maximum());
        box->setValue(slider->value());
        place(box, name, 872, y, 57, 22);
        connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
        return box;
    };
    SERain = number("SERain", TBRain, 348);
    SECold = number("SECold", TBCold, 429);

    // A file button beside each file box; on Export the boxes have no room
    // beside them, so the buttons end their rows, named.
    auto chooser = [&](QWidget* page, const char* name, int x, int y) {
        auto* b = new QToolButton(page);
        b->setText(QStringLiteral("…"));
        place(b, name, x, y, 16, 21);
        return b;
    };
    auto namedChooser = [&](QWidget* page, const char* name, const QString& text, int x, int y) {
        auto* b = new QPushButton(text, page);
        b->setAutoDefault(false);
        place(b, name, x, y, 100, 25);
        return b;
    };
    BChooseFilename = chooser(main, "BChooseFilename", 929, 5);
    BChooseMapPath = chooser(main, "BChooseMapPath", 929, 32);
    BChooseNastaveni = namedChooser(exportPage, "BChooseNastaveni", QStringLiteral("Settings file…"), 508, 8);
    BChooseSWorld = namedChooser(exportPage, "BChooseSWorld", QStringLiteral("World save…"), 508, 40);
    BChooseMap = chooser(mapPage, "BChooseMap", 236, 532);
    BChooseRastred = chooser(mapPage, "BChooseRastred", 460, 532);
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
    LServerFolder->resize(width() - 112, LServerFolder->height());
    LStatus->resize(width() - 16, LStatus->height());
}

void TForm1::layoutApplySummary()
{
    // Wrapped lines push the import button down rather than run under the
    // help panel or over the button.
    const int h = std::max(13, LApplySummary->heightForWidth(656));
    LApplySummary->setGeometry(8, 102, 656, h);
    const int y = std::max(124, 102 + h + 9);
    BImport->move(8, y);
    BRestore->move(144, y);
    BLiveApply->move(272, y);
    LServerSettings->move(8, y + 36);
}

void TForm1::showStatus(const QString& text) { showStatus(QStringList{text}); }

void TForm1::showStatus(const QStringList& parts)
{
    LStatus->setText(parts.join(QStringLiteral("; ")));
    LStatus->setToolTip(parts.join(QLatin1Char('\n')));
}

QString TForm1::inFolder(const QLineEdit* box) const
{
    return QFile::decodeName(JoinProgramDir(FileName(folder_), FileName(box->text())).c_str());
}

QString TForm1::resolvedPath(const QLineEdit* box) const
{
    const QString typed = box->text();
    const QString path = inFolder(box);
    // A folder without its own map shows the installed sample, not an error.
    if ((box == EditMapPath || box == EditMap) && !typed.isEmpty() && !typed.contains(QLatin1Char('/')) &&
        !QFileInfo::exists(path)) {
        const QString sample = env_.sampleDir + QLatin1Char('/') + typed;
        if (QFileInfo(sample).isFile())
            return sample;
    }
    return path;
}

void TForm1::setServerFolder(const QString& folder)
{
    folder_ = QDir::cleanPath(QDir(folder).absolutePath());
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
    s.setValue(remembered::kPage, TabbedNotebook1->pageIndex());
    s.sync();
}

void TForm1::bindEvents()
{
    auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { dispatch([this, handler] { (this->*handler)(); }); });
    };
    bind(Img_view, &ImageView::clicked, &TForm1::Img_viewClick);
    bind(Img_view, &ImageView::pointerMoved, &TForm1::Img_viewMouseMove);
    bind(BExit, &QPushButton::clicked, &TForm1::BExitClick);
    bind(BSet, &QPushButton::clicked, &TForm1::BSetClick);
    bind(TBRain, &QSlider::valueChanged, &TForm1::TBRainChange);
    bind(TBCold, &QSlider::valueChanged, &TForm1::TBColdChange);
    bind(BReset, &QPushButton::clicked, &TForm1::BResetClick);
    bind(BShow, &QPushButton::clicked, &TForm1::BShowClick);
    bind(CBView, &QCheckBox::toggled, &TForm1::CBViewClick);
    bind(BApply, &QPushButton::clicked, &TForm1::BApplyClick);
    bind(BAbout, &QPushButton::clicked, &TForm1::BAboutClick);
    bind(BRaster, &QPushButton::clicked, &TForm1::BRasterClick);
    bind(BSaveRastred, &QPushButton::clicked, &TForm1::BSaveRastredClick);
    bind(BImport, &QPushButton::clicked, &TForm1::BImportClick);
    bind(BPreview, &QPushButton::clicked, &TForm1::BPreviewClick);
    bind(BRestore, &QPushButton::clicked, &TForm1::BRestoreClick);
    bind(BLiveApply, &QPushButton::clicked, &TForm1::BLiveApplyClick);
    connect(EPathSWorld, &QLineEdit::textChanged, this, [this] { showServerSettings(); });
    showServerSettings();
    bind(BServerFolder, &QPushButton::clicked, &TForm1::BServerFolderClick);
    bind(CBMapNumber, &QComboBox::currentIndexChanged, &TForm1::CBMapNumberChange);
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

void TForm1::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    tracker_->attach(); // the native window exists from here on
    weatherTracker_->attach();
}

std::string TForm1::joined(const QLineEdit* edit) const { return FileName(resolvedPath(edit)); }

void TForm1::showSelection() { listModel_->refresh(); }

void TForm1::FormCreate()
{
    chosenSelection().anchor.set = false;
    maps_[mapNumber_].loaded = true; // a failed load leaves the view empty, as it is at start
    const std::string path = joined(EditMapPath);
    maps_[mapNumber_].shown = QStringLiteral("no picture shown"); // until one loads
    Img_view->picture() = LoadPicture(path);
    maps_[mapNumber_].shown = showing(Decoded(path));
    QStringList notes;
    if (Decoded(path) != inFolder(EditMapPath))
        notes << QStringLiteral("No %1 in the server folder: showing the installed sample map").arg(EditMapPath->text());
    notes << pictureLoaded(Decoded(path));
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

QString TForm1::pictureLoaded(const QString& path)
{
    MapState& map = maps_[mapNumber_];
    map.base = Img_view->picture().displayImage();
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

void TForm1::Img_viewClick()
{
    const auto [p, corner] = pointerOnMap();
    const Cell cell = CellUnderPointer(p.x(), p.y(), corner.x(), corner.y());
    if (!onTheMap(cell))
        return;
    if (CBView->isChecked()) {
        const Sector s = SectorOfCell(cell);
        const StoredTexts texts = inspector_.StoredValueTexts(joined(EPathNastaveni), s, mapNumber_);
        LabelClickedRain->setText(QString::fromStdString(texts.rain));
        LabelClickedCold->setText(QString::fromStdString(texts.cold));
        LabelShowClicked->setText(QStringLiteral("X,Y,Rain,Cold: ") + Decimal(s.x) + QStringLiteral(", ") +
                                  Decimal(s.y));
        return;
    }
    // The list box follows the list whether the step ends or fails.
    struct Refresh {
        TForm1* form;
        ~Refresh() { form->showSelection(); }
    } refresh{this};
    MapMarks marks(*this, p, corner);
    SelectAtPointer(chosenSelection(), p.x(), p.y(), corner.x(), corner.y(), RGSelect->itemIndex(),
                    ChckBxKreslit->isChecked(), marks);
}

void TForm1::Img_viewMouseMove()
{
    const auto [p, corner] = pointerOnMap();
    const Cell cell = CellUnderPointer(p.x(), p.y(), corner.x(), corner.y());
    if (!onTheMap(cell))
        return;
    const Sector s = SectorOfCell(cell);
    SectorXY->setText(Decimal(s.x) + QStringLiteral(", ") + Decimal(s.y));
    const StoredTexts texts = inspector_.StoredValueTexts(joined(EPathNastaveni), s, mapNumber_);
    RainchanceV->setText(QString::fromStdString(texts.rain));
    ColdchanceV->setText(QString::fromStdString(texts.cold));
}

void TForm1::BExitClick()
{
    if (!env_.dialogs->confirm(QStringLiteral("Exit now?")))
        return;
    if (env_.requestEnd)
        env_.requestEnd();
    else
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::BSetClick()
{
    const std::string path = joined(EditFilename);
    const auto& entries = chosenSelection().list.entries();
    SaveSectorSettings(path, entries, CBRainChance->isChecked(), CBColdChance->isChecked(), TBRain->value(),
                       TBCold->value(), mapNumber_);
    if (entries.empty())
        showStatus(QStringLiteral("No sectors listed: nothing written"));
    else if (!CBRainChance->isChecked() && !CBColdChance->isChecked())
        showStatus(QStringLiteral("Neither RainChance nor ColdChance ticked: nothing written"));
    else
        showStatus(QStringLiteral("Wrote %1 to %2").arg(Sectors(qsizetype(entries.size())), Decoded(path)) +
                   (mapNumber_ != 0 ? QStringLiteral(" (map %1)").arg(mapNumber_) : QString()));
}

void TForm1::TBRainChange()
{
    LabelRainValue->setText(Decimal(TBRain->value()));
    LabelRainValue->adjustSize();
}

void TForm1::TBColdChange()
{
    LabelColdValue->setText(Decimal(TBCold->value()));
    LabelColdValue->adjustSize();
}

void TForm1::BResetClick()
{
    if (!env_.dialogs->confirm(QStringLiteral("Reset? - Stiskl jsi Set!?")))
        return;
    Picture& map = Img_view->picture();
    const RepaintOnExit repaint(Img_view);
    FillMapWhite(map);
    const QString loaded = loadMapPicture();
    ClearSelection(chosenSelection());
    showSelection();
    showStatus(loaded);
}

void TForm1::BShowClick() { ShowSelected(); }

void TForm1::ShowSelected()
{
    const RepaintOnExit repaint(Img_view);
    // One column and row beyond the map, as the classic map's 97 × 65.
    nimbrel::ShowSelected(Img_view->picture(), chosenSelection().list.entries(), shape_.columns + 1, shape_.rows + 1);
}

void TForm1::ZakresliKrizek(int px, int py, int left, int top, Rgb colour)
{
    PaintCross(Img_view->picture(), CellUnderPointer(px, py, left, top), colour);
    Img_view->pictureChanged();
}

void TForm1::ZakresliObdelnik(int x1, int y1, int x2, int y2, Rgb colour)
{
    PaintOutline(Img_view->picture(), {x1, y1}, {x2, y2}, colour);
    Img_view->pictureChanged();
}

void TForm1::CBViewClick()
{
    if (CBView->isChecked())
        return;
    LabelShowClicked->setText(QString());
    LabelClickedCold->setText(QString());
    LabelClickedRain->setText(QString());
}

void TForm1::BApplyClick()
{
    const std::string settings = joined(EPathNastaveni);
    const std::string world = joined(EPathSWorld);
    ApplyOptions options;
    options.backup = CBBackup->isChecked();
    options.confirmCreate = [&] {
        return env_.dialogs->confirm(QString::fromStdString(world) +
                                     QStringLiteral(" does not exist. Create a new world save?"));
    };
    ApplyReport report;
    {
        InputBlocker noInput;
        report = ApplyToWorldSave(
            settings, world,
            [this](int position) {
                PBLoad->setValue(position);
                QCoreApplication::processEvents(); // paints the bar; input is dropped
            },
            options);
    }
    if (report.cancelled)
        return;
    // Warnings first, under the bar and in the status line: what the
    // operator must act on before the server starts.
    QStringList warnings;
    for (const std::string& warning : report.warnings)
        warnings << QStringLiteral("Warning: ") + QString::fromStdString(warning);
    const QString nothing = QString::fromStdString(report.nothingWritten);
    QString summary = QStringLiteral("Last apply: ") + (nothing.isEmpty() ? QString() : nothing + QStringLiteral("; ")) +
                      QString::fromStdString(report.summary.line());
    if (options.backup && report.backupProblem.empty() &&
        report.summary.sectionsAdded + report.summary.sectionsUpdated > 0)
        summary += QStringLiteral("; backup kept as ") + QString::fromStdString(report.backupPath) +
                   (report.backupCopied ? QStringLiteral(" (a copy)") : QString());
    if (!report.backupProblem.empty())
        summary += QStringLiteral("; no backup kept (") + QString::fromStdString(report.backupProblem) +
                   QStringLiteral(")");
    // The server, stopped for this apply, no longer needs what its live
    // applies wrote.
    if (const QString removed = QString::fromStdString(RemoveLoadFilesAfterApply(world, {}).summary());
        !removed.isEmpty())
        summary += QStringLiteral("; ") + removed.left(1).toLower() + removed.mid(1);
    LApplySummary->setText((warnings + QStringList{summary}).join(QLatin1Char('\n')));
    showServerSettings();
    layoutApplySummary();
    // Only a file written is "Updated".
    const QString done = report.written ? QStringLiteral("Updated %1: %2")
                                              .arg(Decoded(world), QString::fromStdString(report.summary.line()))
                                        : nothing;
    showStatus(warnings + QStringList{done});
    env_.dialogs->information(QStringLiteral("Update completed !"));
}

void TForm1::BPreviewClick()
{
    ApplyOptions options;
    options.dryRun = true;
    const ApplyReport report = ApplyToWorldSave(joined(EPathNastaveni), joined(EPathSWorld), [](int) {}, options);
    // The summary heads the list; the warnings lead it.
    QStringList lines;
    for (const ReportLine& line : ReportLines(report))
        lines << (line.kind == ReportLine::Kind::Warning ? QStringLiteral("Warning: ") : QString()) +
                     QString::fromStdString(line.text);
    showServerSettings();
    env_.dialogs->list(QStringLiteral("Preview"),
                       QStringLiteral("Apply would change: ") + QString::fromStdString(report.summary.line()),
                       lines);
}

void TForm1::showServerSettings()
{
    QString text;
    try {
        const ServerSettingsSearch search = FindServerSettings(joined(EPathSWorld));
        if (search.settings && !search.settings->refusal.empty()) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.settings->refusal);
        } else if (search.settings) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.settings->path);
            if (const MapDeclaration* map0 = search.settings->map(0))
                text += QStringLiteral(" (map 0: %1 \u00d7 %2)").arg(map0->width).arg(map0->height);
            if (const std::string warning = search.settings->weatherOffWarning(); !warning.empty())
                text += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
        } else if (!search.note().empty()) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.note());
        } else if (!search.unread.empty()) {
            text = QStringLiteral("Server settings: none read (the update grid is used)");
        } else {
            text = QStringLiteral("Server settings: none found beside the world save (the update grid is used)");
        }
        for (const std::string& warning : search.warnings())
            text += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
    } catch (const std::exception& e) {
        text = QStringLiteral("Server settings: ") + QString::fromStdString(e.what());
    }
    LServerSettings->setText(text);
    // Long paths wrap: the label grows into the free space below it.
    LServerSettings->resize(LServerSettings->width(), std::max(30, LServerSettings->heightForWidth(LServerSettings->width())));
    if (Weather)
        Weather->setServerWarning(text.contains(QStringLiteral("\nWarning: "))
                                      ? text.section(QStringLiteral("\nWarning: "), 1)
                                      : QString());
    showMaps();
}

void TForm1::BRestoreClick()
{
    const std::string world = joined(EPathSWorld);
    SettleBackup(world); // a restore a power loss interrupted has its backup named again
    const std::string when = BackupTimeText(world);
    if (when.empty()) {
        RestoreBackup(world); // fails with the reason: there is none
        return;
    }
    if (!env_.dialogs->confirm(QStringLiteral("Put the backup %1 (last changed %2) back as %3? The current world save "
                                              "becomes the new backup.")
                                   .arg(QString::fromStdString(BackupPathOf(world)), QString::fromStdString(when),
                                        QString::fromStdString(world))))
        return;
    const bool swapped = RestoreBackup(world);
    const QString text = QStringLiteral("Restored %1 from its backup of %2").arg(Decoded(world), QString::fromStdString(when)) +
                         (swapped ? QStringLiteral("; the replaced file is now the backup") : QString());
    LApplySummary->setText(text);
    layoutApplySummary();
    showStatus(text);
}

void TForm1::BLiveApplyClick()
{
    showStatus(RunLiveApply(joined(EPathNastaveni), joined(EPathSWorld), *env_.dialogs, env_.settings));
}

QString TForm1::AboutText()
{
    return QStringLiteral("Nimbrel by the Nimbrel developers, 1.0, https://nimbrel.example.org, 15 December 2026");
}

void TForm1::BAboutClick() { env_.dialogs->information(AboutText()); }

void TForm1::BRasterClick()
{
    const RepaintOnExit repaint(Img_rastring);
    const std::string path = joined(EditMap);
    RasterTheMap(Img_rastring->picture(), path);
    showStatus(QStringLiteral("Rastered ") + Decoded(path));
}

void TForm1::BSaveRastredClick()
{
    if (Img_rastring->picture().isNone()) {
        showStatus(QStringLiteral("Nothing to save yet: press Raster the Map first"));
        return;
    }
    const std::string path = joined(EditRastred);
    SavePicture(Img_rastring->picture(), path);
    showStatus(QStringLiteral("Saved ") + Decoded(path));
}

void TForm1::BImportClick()
{
    if (!env_.dialogs->confirm(QStringLiteral("The weather of map %1 in %2 overwrites the values %3 holds for the "
                                              "same sectors. Import?")
                                   .arg(mapNumber_)
                                   .arg(EPathSWorld->text(), EPathNastaveni->text())))
        return;
    std::vector<std::string> warnings, notes;
    ImportFound found;
    const int n = ImportFromWorldSave(joined(EPathSWorld), joined(EPathNastaveni), boundsOf(shape_), &warnings, &notes,
                                      &found);
    QString about; // how the server reads the save
    for (const std::string& warning : warnings)
        about += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
    for (const std::string& note : notes)
        about += QStringLiteral("\n") + QString::fromStdString(note);
    if (n == 0) { // nothing written: the settings file may not exist
        const QString text = QString::fromStdString(NothingImportedText(found));
        showStatus(text);
        env_.dialogs->information(text + about);
        return;
    }
    const QString done = QStringLiteral("Imported %1 of map %2 into %3").arg(Sectors(n)).arg(mapNumber_);
    showStatus(done.arg(Decoded(joined(EPathNastaveni))));
    env_.dialogs->information(done.arg(EPathNastaveni->text()) + about);
}
