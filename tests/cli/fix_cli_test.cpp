// nimbrel-cli fix-sector-names, and the warning apply and import give of a
// world save named by sector number, run in-process on string streams.
#include "cli_run.h"
#include "holder.h"
#include "scratch.h"

#include <gtest/gtest.h>

using namespace nimbrel::testing;

namespace {

// A fixture with only the temporary folder of TempDirTest; each row below writes its own save into
// it before running the command.
class FixCli : public TempDirTest {};

// A save of map 0 whose two headers name sectors by column,row, with CRLF line ends and an [EOF]
// marker. The expected outputs multiply each number by 64: 20,11 becomes 1280,704 and 1,0 becomes
// 64,0, and a fourth number 0 stays as the map.
const std::string kNumbers = "[SECTOR 20,11,0,0]\r\nRainchance=40\r\n[SECTOR 1,0,0,0]\r\nColdchance=5\r\n[EOF]\r\n";

TEST_F(FixCli, RewritesListsAndRefuses)
{
    // The warning quotes this file by its bare name, while the outputs of the rows quote the full
    // path.
    const std::string world = path("sphereworld.scp");
    const std::string warning =
        "nimbrel-cli: warning: sphereworld.scp names its sectors by number (column,row), not by position, as a "
        "faulty server build writes them; the server will put all of them on sector 0,0 at its next start. "
        "`nimbrel-cli fix-sector-names` rewrites them.\n";
    // One row per run: the save written first, the extra arguments, the exit status, the exact
    // stdout and stderr, and the save expected afterwards. A position header after [EOF] (fourth
    // row) still lets the two numbered headers be rewritten, while one before [EOF] (last row)
    // makes the map mixed and the command refuses with status 1.
    const struct {
        std::string save;
        std::vector<std::string> args;
        int status;
        std::string out, err, after; // after: the save afterwards ("": as before)
    } rows[] = {
        {kNumbers, {"--dry-run"}, 0,
         "line 1: [SECTOR 20,11,0,0] -> [SECTOR 1280,704,0,0]\nline 3: [SECTOR 1,0,0,0] -> [SECTOR 64,0,0,0]\n"
         "Would rewrite 2 sector headers of map 0 in " + world + "\n",
         "", ""},
        {kNumbers, {"--backup"}, 0,
         "Rewrote 2 sector headers of map 0 in " + world + "\nBackup kept as " + world + ".bak\n", "",
         "[SECTOR 1280,704,0,0]\r\nRainchance=40\r\n[SECTOR 64,0,0,0]\r\nColdchance=5\r\n[EOF]\r\n"},
        {"[Sector 1280,704]\nRainchance=1\n", {}, 0, world + " names its sectors by position: nothing to rewrite\n", "",
         ""},
        {kNumbers + "[Sector 1280,704]\n", {}, 0, "Rewrote 2 sector headers of map 0 in " + world + "\n", "",
         "[SECTOR 1280,704,0,0]\r\nRainchance=40\r\n[SECTOR 64,0,0,0]\r\nColdchance=5\r\n[EOF]\r\n[Sector 1280,704]\n"},
        {"[SECTOR 20,11,0,0]\nRainchance=40\n[SECTOR 6080,0]\n", {}, 1, "",
         "nimbrel-cli: " + world + " names the sectors of map 0 both by number and by position (SECTOR 20,11,0,0 on "
         "line 1, SECTOR 6080,0 on line 3): fix-sector-names rewrites only a map named wholly by number, and changed "
         "nothing.\n",
         ""},
    };
    // The command is always fix-sector-names on the same world path, so each row's result depends
    // only on its save and its extra arguments.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.save + " " + (r.args.empty() ? "" : r.args[0]));
        // A fresh save and no .bak before each row, so the backup made by the --backup row cannot
        // satisfy the existence check of a later row.
        WriteFile(world, r.save);
        std::filesystem::remove(world + ".bak");
        std::vector<std::string> args{"fix-sector-names", "--world", world};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const CliRun run = RunCliArgs(args);
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(WithoutUninspectedWarning(run.err), r.err);
        EXPECT_EQ(ReadFile(world), r.after.empty() ? r.save : r.after);
        // A .bak exists exactly when the row passed --backup alone; --dry-run and plain rewrites
        // leave none.
        EXPECT_EQ(std::filesystem::exists(world + ".bak"), r.args == std::vector<std::string>{"--backup"});
    }
    // A missing --world is a usage error (2), while a named save that does not exist is a failure
    // (1).
    EXPECT_EQ(RunCliArgs({"fix-sector-names"}).status, 2) << "--world is required";
    EXPECT_EQ(RunCliArgs({"fix-sector-names", "--world", path("none.scp")}).status, 1);

    // Apply and import say so before the save is read as it is.
    WriteFile(world, kNumbers);
    // One sector in the settings, so apply has something to do and reaches its reading of the
    // world save.
    WriteFile(path("nastaveni.scp"), "[Sector 0,0]\nRainChance=5\n");
    // Even a dry run of apply gives the warning; its stderr is filtered like the rows above, while
    // import's is compared as it stands.
    const CliRun apply =
        RunCliArgs({"apply", "--dry-run", "--settings", path("nastaveni.scp"), "--world", world});
    EXPECT_EQ(WithoutUninspectedWarning(apply.err), warning);
    const CliRun import = RunCliArgs({"import", "--world", world, "--settings", path("imported.scp")});
    EXPECT_EQ(import.err, warning);
}

} // namespace
