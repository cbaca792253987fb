// The Export page's additions around apply: the preview list, the summary
// of the last apply, and the backup check box.
#include "form_fixture.h"

#include <QFileInfo>

namespace {

class ApplyPageTest : public FormTest {};

TEST_F(ApplyPageTest, PreviewApplyBackup)
{
    WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=50\nColdChance=30\n[Sector 64,0]\nRainChance=5\n");
    const QByteArray world = "[SECTOR 64,0,0,0]\nRAINCHANCE=9\n[Sector 1280,704]\nRainchance=10\n[EOF]\n";
    WriteText(path("sphereworld.scp"), world);
    TForm1& f = form();
    EXPECT_TRUE(f.CBBackup->isChecked()); // a backup unless declined
    EXPECT_EQ(f.LApplySummary->text(), "");

    f.BPreview->click();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "list");
    EXPECT_EQ(dialogs_.shown[0].title, "Preview");
    EXPECT_EQ(dialogs_.shown[0].text,
              "Apply would change: 1 section updated, 1 section added, 1 key replaced, 2 keys added, "
              "0 sectors already as the server reads them\n"
              "Sector 64,0 (new section): Rainchance 9 -> 5\n"
              "Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30");
    EXPECT_EQ(ReadFile(path("sphereworld.scp")), QString::fromUtf8(world)); // the preview writes nothing
    EXPECT_EQ(f.PBLoad->value(), 0);

    f.CBBackup->setChecked(true);
    f.BApply->click();
    EXPECT_EQ(dialogs_.shown.back().text, "Update completed !");
    EXPECT_EQ(f.LApplySummary->text(),
              "Last apply: 1 section updated, 1 section added, 1 key replaced, 2 keys added, 0 sectors already as the server reads them"
              "; backup kept as " + path("sphereworld.scp.bak"));
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), QString::fromUtf8(world));
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

} // namespace
