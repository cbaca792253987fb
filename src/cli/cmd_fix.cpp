// nimbrel-cli fix-sector-names: a world save whose sector sections a faulty
// server build named by number, named by position again. Paths are taken as
// given, relative to the current directory.
#include "cli.h"

#include "sector_names.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace nimbrel {

void AddFixSectorNamesCommand(CLI::App& app, CliIo& io)
{
    // Options is held in a shared_ptr because the callback runs after this function has returned;
    // CLI11 writes each parsed value into these fields through the references given to add_option
    // and add_flag.
    struct Options {
        std::string world;
        FixOptions fix;
    };
    auto o = std::make_shared<Options>();
    CLI::App* fix = app.add_subcommand(
        "fix-sector-names",
        "Rewrite the sector section headers that a faulty server build wrote by number (column,row) by position (X "
        "and Y times 64), on each map whose headers are all so written; every other byte stays.");
    fix->add_option("--world", o->world, "world save file")->required()->check(NonEmptyPath());
    fix->add_flag("-n,--dry-run", o->fix.dryRun, "write nothing; list every header that would be rewritten");
    fix->add_flag("--backup", o->fix.backup,
                  "keep the replaced world save as FILE.bak (a hard link, or a copy where no link can be made)");
    fix->add_option("--server-settings", o->fix.serverSettings,
                    "the game server's settings file (declares MAPn=, and so each map's column and row counts); by "
                    "default the one *.ini beside the world save or one folder up that does")
        ->check(NonEmptyPath());
    AddWaitOption(fix, io);
    // io is captured by reference, so the CliIo passed in must outlive the parse that runs this
    // callback.
    fix->callback([o, &io] {
        const FixReport report = FixSectorNames(o->world, o->fix);
        for (const std::string& warning : report.warnings)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        // No section written by number was found, so nothing was written and no dry-run list or
        // backup line follows.
        if (report.sections.empty()) {
            io.out << o->world << " names its sectors by position: nothing to rewrite\n";
            return;
        }
        // A dry run lists each section's line and new name, then the count, and returns before the
        // "Rewrote" line.
        if (o->fix.dryRun) {
            for (const ini::NumberedSection& s : report.sections)
                io.out << "line " << s.line << ": " << EscapeControls(ini::RenamedName(s)) << '\n';
            io.out << "Would rewrite " << report.countText() << " in " << o->world << '\n';
            return;
        }
        io.out << "Rewrote " << report.countText() << " in " << o->world << '\n';
        // The backup line is printed only when --backup was given and no backupProblem was
        // reported; a backupProblem itself is not printed here.
        if (o->fix.backup && report.backupProblem.empty())
            io.out << "Backup kept as " << report.backupPath
                   << (report.backupCopied ? " (a copy: no hard link could be made)" : "") << '\n';
    });
}

} // namespace nimbrel
