/*
 * Builds and runs the Main page: a map view where a click picks sectors into the chosen selection,
 * the list of those sectors, two sliders with number boxes, and buttons that write, reset or show
 * the selection. MainPage is a base of TForm1, and form() reaches the window for the selection,
 * settings paths, map number and status line. createMainPage places every control at fixed
 * coordinates and records anchor groups that growMainPage later moves. A map click either inspects
 * the stored values (view mode) or runs SelectAtPointer, which paints marks through MapMarks, then
 * refreshes the list. Reset, Show and the selection step all change Img_view's picture and then
 * notify the view.
 */
#include "main_page.h"

#include "painting.h"
#include "placing.h"
#include "tform1.h"

#include <QApplication>
#include <QFile>
#include <QStyledItemDelegate>

using namespace nimbrel;

namespace {

QString Decimal(int v) { return QString::number(v); }

// Plain digits with no grouping: 1 gives "1 sector" and 12 gives "12 sectors".
QString Sectors(qsizetype n) { return QString::number(n) + (n == 1 ? QStringLiteral(" sector") : QStringLiteral(" sectors")); }

QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// List box entries 13 pixels high, like the list box of the classic window.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Keeps the style's width but forces every row to 13 px; the view also declares uniform item
    // sizes.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

// Paints the selection step's marks on the map as they arise.
class MapMarks : public MarkSink {
public:
    // The pointer's cell is computed once from the click, then used to tell which cross belongs at
    // the pointer.
    MapMarks(MainPage& page, QPoint pointer, QPoint corner)
        : page_(page), pointer_(pointer), corner_(corner),
          pointerCell_(CellUnderPointer(pointer.x(), pointer.y(), corner.x(), corner.y()))
    {
    }
    // Outlines go to ZakresliObdelnik. A cross on the pointer's cell goes through ZakresliKrizek,
    // which recomputes that cell from the pointer and corner. Any other cross is painted straight
    // onto the picture. Each path ends with pictureChanged.
    void paint(const MarkRequest& r) override
    {
        if (r.kind == MarkRequest::Kind::Outline) {
            page_.ZakresliObdelnik(r.from.x, r.from.y, r.to.x, r.to.y, r.colour);
        } else if (r.cell == pointerCell_) {
            page_.ZakresliKrizek(pointer_.x(), pointer_.y(), corner_.x(), corner_.y(), r.colour);
        } else {
            PaintCross(page_.Img_view->picture(), r.cell, r.colour);
            page_.Img_view->pictureChanged();
        }
    }

private:
    MainPage& page_;
    QPoint pointer_;
    QPoint corner_;
    Cell pointerCell_;
};

} // namespace

// Valid only because TForm1 derives from MainPage, so each MainPage is part of a TForm1.
TForm1& MainPage::form() { return static_cast<TForm1&>(*this); }

void MainPage::createMainPage(QWidget* main)
{
    // At its own size: a larger map scrolls, a smaller one sits top-left.
    Img_view = new ImageView(main, false);
    // Classic size 768×512; mainAnchors_ grows it with the window.
    Place(Img_view, "Img_view", 5, 5, 768, 512);
    Img_view->setScrollable(true);
    tracker_ = new PointerTracker(Img_view);
    LabelRain = MakeLabel(main, "LabelRain", QStringLiteral("RainChance"), 784, 296, 59, 13, false);
    LabelColdChance = MakeLabel(main, "LabelColdChance", QStringLiteral("ColdChance"), 784, 376, 58, 13, false);
    LabelRainValue = MakeLabel(main, "LabelRainValue", QStringLiteral("50"), 856, 296, 12, 13, false);
    LabelColdValue = MakeLabel(main, "LabelColdValue", QStringLiteral("50"), 856, 376, 12, 13, false);
    SectorXY = MakeLabel(main, "SectorXY", QStringLiteral("sectorXY"), 48, 520, 105, 13, true);
    RainchanceV = MakeLabel(main, "RainchanceV", QString(), 376, 520, 57, 13, true);
    ColdchanceV = MakeLabel(main, "ColdchanceV", QString(), 224, 520, 81, 13, true);
    SectorInfo = MakeLabel(main, "SectorInfo", QStringLiteral("Sector:"), 8, 520, 34, 13, false);
    ColdInfo = MakeLabel(main, "ColdInfo", QStringLiteral("ColdChance:"), 160, 520, 61, 13, false);
    RainInfo = MakeLabel(main, "RainInfo", QStringLiteral("Rainchance:"), 312, 520, 61, 13, false);
    LabelShowClicked = MakeLabel(main, "LabelShowClicked", QStringLiteral("Last Clicked Info"), 440, 520, 153, 13, true);
    LabelClickedCold = MakeLabel(main, "LabelClickedCold", QString(), 600, 520, 57, 13, true);
    LabelClickedRain = MakeLabel(main, "LabelClickedRain", QString(), 664, 520, 49, 13, true);
    BExit = MakeButton(main, "BExit", QStringLiteral("Exit"), 856, 536, 75, 25);
    LBSelSects = new QListView(main);
    Place(LBSelSects, "LBSelSects", 776, 56, 153, 129);
    // The model reads the chosen selection's list. It only reflects changes when showSelection
    // calls refresh.
    listModel_ = new SelectionListModel(form().chosenSelection().list, LBSelSects);
    LBSelSects->setModel(listModel_);
    LBSelSects->setUniformItemSizes(true);
    LBSelSects->setItemDelegate(new FixedRowDelegate(LBSelSects));
    LBSelSects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BSet = MakeButton(main, "BSet", QStringLiteral("Set !"), 776, 536, 75, 25);
    TBRain = MakeSlider(main, "TBRain", 776, 312, 153, 33);
    TBCold = MakeSlider(main, "TBCold", 776, 392, 150, 33);
    ChckBxKreslit = MakeCheck(main, "ChckBxKreslit", QStringLiteral("Cross-mark (un)Selected"), 784, 456, 145, 17, true);
    BReset = MakeButton(main, "BReset", QStringLiteral("Reset !"), 776, 504, 75, 25);
    EditFilename = MakeEdit(main, "EditFilename", QStringLiteral("nastaveni.scp"), 776, 5, 153, 21);
    CBRainChance = MakeCheck(main, "CBRainChance", QStringLiteral("RainChance"), 784, 352, 81, 17, true);
    CBColdChance = MakeCheck(main, "CBColdChance", QStringLiteral("ColdChance"), 784, 432, 81, 17, true);
    RGSelect = new RadioGroup(QStringLiteral("Select"),
                              {QStringLiteral("Select One"), QStringLiteral("UnSelect One"),
                               QStringLiteral(".xx.Select"), QStringLiteral(".xx.UnSelect")},
                              main);
    Place(RGSelect, "RGSelect", 776, 192, 153, 105);
    // Starts on "Select One"; the index is passed as the mode to SelectAtPointer.
    RGSelect->setItemIndex(0);
    BShow = MakeButton(main, "BShow", QStringLiteral("Show !"), 856, 504, 75, 25);
    CBView = MakeCheck(main, "CBView", QStringLiteral("View mode only"), 785, 480, 136, 17, false);
    EditMapPath = MakeEdit(main, "EditMapPath", QString::fromLatin1(kDefaultMapPicture), 776, 32, 145, 21);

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
    // Every control gets its text as the "hint" property and a "hintShown" flag. Only shown hints
    // also become tooltips, so CBView and EditMapPath get none.
    for (const auto& h : hints) {
        h.control->setProperty("hint", QString::fromLatin1(h.hint));
        if (h.shown)
            h.control->setToolTip(QString::fromLatin1(h.hint));
        h.control->setProperty("hintShown", h.shown);
    }

    // A number box beside each slider, under it right of its check box.
    auto number = [&](const char* name, QSlider* slider, int y) {
        auto* box = new QSpinBox(main);
        box->setRange(slider->minimum(), slider->maximum());
        box->setValue(slider->value());
        Place(box, name, 872, y, 57, 22);
        QObject::connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
        return box;
    };
    SERain = number("SERain", TBRain, 348);
    SECold = number("SECold", TBCold, 429);
    BChooseFilename = MakeChooser(main, "BChooseFilename", 929, 5);
    BChooseMapPath = MakeChooser(main, "BChooseMapPath", 929, 32);

    // The map choice, in the free strip under the hover line.
    LMapNumber = MakeLabel(main, "LMapNumber", QStringLiteral("Map:"), 8, 541, 26, 13, false);
    CBMapNumber = new QComboBox(main);
    Place(CBMapNumber, "CBMapNumber", 40, 537, 170, 22);
    CBMapNumber->setToolTip(QStringLiteral("The game server's map that Main and Weather show, and Set ! writes to"));

    // Img_view is anchored on all sides and takes the whole growth. The other groups keep their
    // distance to the edges named.
    mainAnchors_.add({Img_view}, kAnchorAll);
    mainAnchors_.add({SectorInfo, SectorXY, ColdInfo, ColdchanceV, RainInfo, RainchanceV, LabelShowClicked,
                      LabelClickedCold, LabelClickedRain, LMapNumber, CBMapNumber},
                     AnchorLeft | AnchorBottom);
    mainAnchors_.add({EditFilename, BChooseFilename, EditMapPath, BChooseMapPath}, AnchorRight | AnchorTop);
    mainAnchors_.add({LBSelSects}, AnchorRight | AnchorTop | AnchorBottom);
    mainAnchors_.add({RGSelect, LabelRain, LabelRainValue, TBRain, SERain, CBRainChance, LabelColdChance, LabelColdValue,
                      TBCold, SECold, CBColdChance, ChckBxKreslit, CBView, BReset, BShow, BSet, BExit},
                     AnchorRight | AnchorBottom);
}

void MainPage::showSelection() { listModel_->refresh(); }

void MainPage::Img_viewClick()
{
    TForm1& f = form();
    const auto [p, corner] = f.pointerOnMap();
    const Cell cell = CellUnderPointer(p.x(), p.y(), corner.x(), corner.y());
    if (!f.onTheMap(cell))
        return;
    // In view mode a click only reports the sector's stored values from the EPathNastaveni file
    // and leaves the selection alone. Example: sector 12, 7 shows "X,Y,Rain,Cold: 12, 7", with
    // rain and cold in their own labels.
    if (CBView->isChecked()) {
        const Sector s = SectorOfCell(cell);
        const StoredTexts texts = inspector_.StoredValueTexts(f.joined(f.EPathNastaveni), s, f.mapNumber());
        LabelClickedRain->setText(QString::fromStdString(texts.rain));
        LabelClickedCold->setText(QString::fromStdString(texts.cold));
        LabelShowClicked->setText(QStringLiteral("X,Y,Rain,Cold: ") + Decimal(s.x) + QStringLiteral(", ") +
                                  Decimal(s.y));
        return;
    }
    // The list box follows the list whether the step ends or fails.
    struct Refresh {
        MainPage* page;
        ~Refresh() { page->showSelection(); }
    } refresh{this};
    MapMarks marks(*this, p, corner);
    // Passes the mode chosen in RGSelect and the cross-mark tick; any marks reach the map through
    // MapMarks.
    SelectAtPointer(f.chosenSelection(), p.x(), p.y(), corner.x(), corner.y(), RGSelect->itemIndex(),
                    ChckBxKreslit->isChecked(), marks);
}

void MainPage::Img_viewMouseMove()
{
    TForm1& f = form();
    const auto [p, corner] = f.pointerOnMap();
    const Cell cell = CellUnderPointer(p.x(), p.y(), corner.x(), corner.y());
    // Pointers off the map leave the hover line showing the last sector.
    if (!f.onTheMap(cell))
        return;
    const Sector s = SectorOfCell(cell);
    SectorXY->setText(Decimal(s.x) + QStringLiteral(", ") + Decimal(s.y));
    const StoredTexts texts = inspector_.StoredValueTexts(f.joined(f.EPathNastaveni), s, f.mapNumber());
    RainchanceV->setText(QString::fromStdString(texts.rain));
    ColdchanceV->setText(QString::fromStdString(texts.cold));
}

void MainPage::BExitClick()
{
    TForm1& f = form();
    if (!f.env_.dialogs->confirm(QStringLiteral("Exit now?")))
        return;
    // An environment-supplied end takes precedence. Otherwise quit is queued, so it runs after
    // this handler returns.
    if (f.env_.requestEnd)
        f.env_.requestEnd();
    else
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void MainPage::BSetClick()
{
    TForm1& f = form();
    const std::string path = f.joined(EditFilename);
    const int map = f.mapNumber();
    const auto& entries = f.chosenSelection().list.entries();
    // Always called. The status below then tells the cases apart from the list and the two ticks.
    SaveSectorSettings(path, entries, CBRainChance->isChecked(), CBColdChance->isChecked(), TBRain->value(),
                       TBCold->value(), map);
    // Example: five sectors on map 2 read "Wrote 5 sectors to /x/nastaveni.scp (map 2)"; map 0
    // adds no suffix.
    if (entries.empty())
        f.showStatus(QStringLiteral("No sectors listed: nothing written"));
    else if (!CBRainChance->isChecked() && !CBColdChance->isChecked())
        f.showStatus(QStringLiteral("Neither RainChance nor ColdChance ticked: nothing written"));
    else
        f.showStatus(QStringLiteral("Wrote %1 to %2").arg(Sectors(qsizetype(entries.size())), Decoded(path)) +
                     (map != 0 ? QStringLiteral(" (map %1)").arg(map) : QString()));
}

void MainPage::TBRainChange()
{
    LabelRainValue->setText(Decimal(TBRain->value()));
    // Resized so the label's width follows the number of digits.
    LabelRainValue->adjustSize();
}

void MainPage::TBColdChange()
{
    LabelColdValue->setText(Decimal(TBCold->value()));
    LabelColdValue->adjustSize();
}

void MainPage::BResetClick()
{
    TForm1& f = form();
    if (!f.env_.dialogs->confirm(QStringLiteral("Reset? - Stiskl jsi Set!?")))
        return;
    Picture& map = Img_view->picture();
    // Held across every step below: the map is whitened, the picture reloaded, the selection
    // cleared and the list refreshed, then the load message goes to the status line.
    const RepaintOnExit repaint(Img_view);
    FillMapWhite(map);
    const QString loaded = f.loadMapPicture();
    ClearSelection(f.chosenSelection());
    showSelection();
    f.showStatus(loaded);
}

void MainPage::BShowClick() { ShowSelected(); }

void MainPage::ShowSelected()
{
    const RepaintOnExit repaint(Img_view);
    // One column and row beyond the map, as the classic map's 97 × 65.
    TForm1& f = form();
    // A map of 96 × 64 columns and rows is passed as 97 × 65.
    nimbrel::ShowSelected(Img_view->picture(), f.chosenSelection().list.entries(), f.shape_.columns + 1, f.shape_.rows + 1);
}

void MainPage::ZakresliKrizek(int px, int py, int left, int top, Rgb colour)
{
    // Converts the pointer and view corner into the cell to cross.
    PaintCross(Img_view->picture(), CellUnderPointer(px, py, left, top), colour);
    Img_view->pictureChanged();
}

void MainPage::ZakresliObdelnik(int x1, int y1, int x2, int y2, Rgb colour)
{
    PaintOutline(Img_view->picture(), {x1, y1}, {x2, y2}, colour);
    Img_view->pictureChanged();
}

void MainPage::CBViewClick()
{
    // Ticking view mode keeps the last clicked values, while unticking clears all three labels.
    if (CBView->isChecked())
        return;
    LabelShowClicked->setText(QString());
    LabelClickedCold->setText(QString());
    LabelClickedRain->setText(QString());
}
