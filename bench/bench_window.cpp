// The window on the offscreen platform: start-up to a shown window, a
// whole-map rectangle selection with list and map brought up to date, one
// hover over a full settings file, the Weather page brought up to date
// with a full settings file, and a switch between two of the server's maps.
#include "tform1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

namespace {

struct NoDialogs : Dialogs {
    bool confirm(const QString&) override { return false; }
    void information(const QString&) override {}
    void error(const QString&, const QString& text) override { qFatal("unexpected error: %s", qPrintable(text)); }
    void list(const QString&, const QString&, const QStringList&) override {}
    QString chooseFile(const QString&, const QString&, const QString&, bool) override { return {}; }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    bool waitForLock(const QString&, const std::function<bool()>&) override { return false; }
};

struct Folder {
    QTemporaryDir dir;
    Folder()
    {
        QDir::setCurrent(dir.path());
        QImage map(768, 512, QImage::Format_RGB888);
        map.fill(QColor(30, 90, 160));
        map.save(dir.filePath("default.bmp"), "BMP");
        // Every sector of the update grid, as a long-used settings file holds them.
        std::ofstream out(dir.filePath("nastaveni.scp").toStdString());
        for (int x = 0; x <= 6144; x += 64)
            for (int y = 0; y <= 4096; y += 64)
                out << "[Sector " << x << ',' << y << "]\nRainChance=" << (x / 64) % 101
                    << "\nColdChance=" << (y / 64) % 101 << '\n';
    }
};

Folder& TheFolder()
{
    static Folder folder;
    return folder;
}

NoDialogs g_dialogs;
QPoint g_pointer;

FormEnvironment Env()
{
    FormEnvironment env;
    env.dialogs = &g_dialogs;
    env.pointerPos = [] { return g_pointer; };
    env.programDir = TheFolder().dir.path() + '/';
    env.programTitle = "Nimbrel";
    return env;
}

void PointAt(TForm1& f, int c, int r) { g_pointer = f.Img_view->mapToGlobal(QPoint(8 * c + 4, 8 * r + 4)); }

void BM_StartUpToShownWindow(benchmark::State& state)
{
    TheFolder();
    for (auto _ : state) {
        TForm1 form(Env());
        form.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(form.isVisible());
    }
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond);

void BM_WholeMapRectangleInTheWindow(benchmark::State& state)
{
    TheFolder();
    TForm1 form(Env());
    form.show();
    QCoreApplication::processEvents();
    form.RGSelect->setItemIndex(2);
    for (auto _ : state) {
        PointAt(form, 0, 0);
        form.dispatch([&] { form.Img_viewClick(); });
        PointAt(form, 95, 63);
        form.dispatch([&] { form.Img_viewClick(); });
        QCoreApplication::processEvents(); // list box and map repainted
        state.PauseTiming();
        form.RGSelect->setItemIndex(3);
        PointAt(form, 0, 0);
        form.dispatch([&] { form.Img_viewClick(); });
        PointAt(form, 95, 63);
        form.dispatch([&] { form.Img_viewClick(); });
        form.RGSelect->setItemIndex(2);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WholeMapRectangleInTheWindow)->Unit(benchmark::kMillisecond);

void BM_HoverWithAFullSettingsFile(benchmark::State& state)
{
    TheFolder();
    TForm1 form(Env());
    form.show();
    int i = 0;
    for (auto _ : state) {
        PointAt(form, i % 96, (i / 96) % 64);
        form.Img_viewMouseMove();
        ++i;
    }
    benchmark::DoNotOptimize(form.RainchanceV->text());
}
BENCHMARK(BM_HoverWithAFullSettingsFile)->Unit(benchmark::kMicrosecond);

// The Weather page repainted after its settings file changed: the file read
// and parsed again, every sector tinted, the legend drawn, the view painted.
// Two files of the same size alternate, so every round sees a changed file.
void BM_WeatherPageRefreshAfterAChange(benchmark::State& state)
{
    TheFolder();
    const QString other = TheFolder().dir.filePath("nastaveni2.scp");
    QFile::remove(other);
    QFile::copy(TheFolder().dir.filePath("nastaveni.scp"), other);
    TForm1 form(Env());
    form.show();
    form.TabbedNotebook1->setPageIndex(3);
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        form.EditFilename->setText(++i % 2 ? QStringLiteral("nastaveni2.scp") : QStringLiteral("nastaveni.scp"));
        form.Weather->WeatherView->repaint();
    }
    state.counters["sectors"] = form.Weather->grid().countSet(true);
}
BENCHMARK(BM_WeatherPageRefreshAfterAChange)->Unit(benchmark::kMillisecond);

// The same repaint when nothing changed: one stat, no tint.
void BM_WeatherPageRepaintUnchanged(benchmark::State& state)
{
    TheFolder();
    TForm1 form(Env());
    form.show();
    form.TabbedNotebook1->setPageIndex(3);
    QCoreApplication::processEvents();
    for (auto _ : state)
        form.Weather->WeatherView->repaint();
}
BENCHMARK(BM_WeatherPageRepaintUnchanged)->Unit(benchmark::kMillisecond);

// A server with a 7168 x 4096 map 0 and a 1448 x 1024 map 1, each with its
// picture, and a settings file with every sector of both.
struct MapsFolder {
    QTemporaryDir dir;
    MapsFolder()
    {
        QImage wide(896, 512, QImage::Format_RGB888);
        wide.fill(QColor(30, 90, 160));
        wide.save(dir.filePath("default.bmp"), "BMP");
        QImage small(181, 128, QImage::Format_RGB888);
        small.fill(QColor(60, 140, 60));
        small.save(dir.filePath("map1.bmp"), "BMP");
        std::ofstream(dir.filePath("sphere.ini").toStdString()) << "[SPHERE]\nMAP0=7168,4096,64,0,0\nMAP1=1448,1024,64,0,0\n";
        std::ofstream out(dir.filePath("nastaveni.scp").toStdString());
        for (int x = 0; x < 7168; x += 64)
            for (int y = 0; y < 4096; y += 64)
                out << "[Sector " << x << ',' << y << "]\nRainChance=" << (x / 64) % 101 << '\n';
        for (int x = 0; x < 1448; x += 64)
            for (int y = 0; y < 1024; y += 64)
                out << "[Sector " << x << ',' << y << ",0,1]\nRainChance=" << (y / 64) % 101 << '\n';
    }
};

FormEnvironment MapsEnv(const MapsFolder& folder)
{
    FormEnvironment env = Env();
    env.programDir = folder.dir.path() + '/';
    return env;
}

// Choosing the other map in the window, once both were shown: each keeps
// its picture and list, so a switch swaps them and repaints Main. The
// Weather page, when in front, reads and tints the chosen map's sectors.
void BM_SwitchMap(benchmark::State& state)
{
    static MapsFolder folder;
    const bool weather = state.range(0) != 0;
    TForm1 form(MapsEnv(folder));
    form.show();
    if (weather)
        form.TabbedNotebook1->setPageIndex(3);
    form.CBMapNumber->setCurrentIndex(1);
    form.CBMapNumber->setCurrentIndex(0);
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        form.CBMapNumber->setCurrentIndex(++i % 2);
        if (weather)
            form.Weather->WeatherView->repaint();
        else
            form.Img_view->repaint();
    }
    state.SetLabel(weather ? "Weather page in front" : "Main in front");
}
BENCHMARK(BM_SwitchMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first switch to a map: its picture file read, the list box emptied.
void BM_SwitchMapFirstVisit(benchmark::State& state)
{
    static MapsFolder folder;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TForm1>(MapsEnv(folder));
        form->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        form->CBMapNumber->setCurrentIndex(1);
        form->Img_view->repaint();
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchMapFirstVisit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
