#pragma once
// The page "Export": the settings carried into the world save, with its
// preview, backup, summary, restore and import; the game server's settings
// in use; the About box and the help text. A part of the window: TForm1
// derives from it, so its controls and handlers are the window's members
// under their own names.
#include "controls.h"
#include "placing.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

class TForm1;

class ExportPage {
public:
    QLineEdit* EPathNastaveni = nullptr;
    QPushButton* BApply = nullptr;
    QLineEdit* EPathSWorld = nullptr;
    QProgressBar* PBLoad = nullptr;
    QLabel* Progress = nullptr;
    QLabel* LInfo = nullptr;
    QPushButton* BAbout = nullptr;
    QPlainTextEdit* MemHelp = nullptr;

    void BAboutClick();
    void BApplyClick();
    // The text the "About !" box shows.
    static QString AboutText();

    // Beyond the classic page: the import of the world save's weather into
    // the settings file.
    QPushButton* BImport = nullptr;
    void BImportClick();
    // The apply made legible: what it would change, what it did, a backup.
    QPushButton* BPreview = nullptr;
    QCheckBox* CBBackup = nullptr;
    WrappingLabel* LApplySummary = nullptr;
    void BPreviewClick();
    // The game server's side: its settings file in use, and the backup put
    // back.
    WrappingLabel* LServerSettings = nullptr;
    void showServerSettings();
    QPushButton* BRestore = nullptr;
    void BRestoreClick();
    // The settings into the running server, through its console's LOAD.
    QPushButton* BLiveApply = nullptr;
    void BLiveApplyClick();
    // A file button at the end of each file box's row.
    QPushButton* BChooseNastaveni = nullptr;
    QPushButton* BChooseSWorld = nullptr;

protected:
    ExportPage() = default;
    // Makes the page's controls on `page`: the classic ones in their
    // creation order, then the new ones.
    void createExportPage(QWidget* page);
    // Lays the page out `growth` larger than its classic size: the help
    // text stays at the right, as tall as the page; the summary and the
    // server settings line take the width between.
    void growExportPage(QSize growth);

private:
    void layoutApplySummary();
    // The server settings line as tall as its wrapped text.
    void fitServerSettings();
    TForm1& form();
    Anchors exportAnchors_;
};
