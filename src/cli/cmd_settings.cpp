// nimbrel-cli apply | set | show: the settings operations of the window for
// a headless server. Paths are taken as given, relative to the current
// directory.
#include "cli.h"

#include "apply.h"
#include "backup.h"
#include "declared_maps.h"
#include "restore.h"
#include "sector_settings.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

namespace {

// Both defaults are relative to the current directory.
constexpr const char* kDefaultSettings = "nastaveni.scp";
constexpr const char* kDefaultWorld = "sphereworld.scp";
// A rectangle beyond this many sectors is a typing slip, not a map.
constexpr int64_t kMaxRectangleSectors = 1'000'000;

// Accepts an optional leading '+', which std::from_chars does not, and parses into int64 so that a
// value such as 3000000000 is refused rather than wrapped; "", "+", "12x" and " 12" all give
// nullopt.
std::optional<int32_t> ParseCoordinate(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

// A world position, snapped down to the sector that holds it (-1 is in -64).
std::optional<Sector> ParsePosition(std::string_view text)
{
    // The first comma splits X from Y; a second comma is left in the Y text, and ParseCoordinate
    // then refuses it as trailing characters.
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const auto x = ParseCoordinate(text.substr(0, comma));
    const auto y = ParseCoordinate(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    auto snap = [](int32_t v) {
        // Floor division done in int64 so negating INT32_MIN cannot overflow: -1 gives
        // -((1+63)/64) = -1, so -64; -64 stays -64; -65 gives -2, so -128; 130 gives 128.
        const int64_t cell = v >= 0 ? v / kSectorSize : -((-int64_t{v} + kSectorSize - 1) / kSectorSize);
        return static_cast<int32_t>(cell * kSectorSize);
    };
    return Sector{snap(*x), snap(*y)};
}

// "X,Y" or "X1,Y1:X2,Y2"; a rectangle is walked row by row, left to right,
// like the window's rectangle selection.
std::optional<std::vector<Sector>> ParseSectorArg(std::string_view text, std::string& why)
{
    // The first colon separates the two corners; without a colon the text is a single position.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        const auto s = ParsePosition(text);
        if (!s) {
            why = "expected X,Y or X1,Y1:X2,Y2";
            return std::nullopt;
        }
        return std::vector<Sector>{*s};
    }
    const auto a = ParsePosition(text.substr(0, colon));
    const auto b = ParsePosition(text.substr(colon + 1));
    if (!a || !b) {
        why = "expected X,Y or X1,Y1:X2,Y2";
        return std::nullopt;
    }
    // The corners are already snapped to multiples of kSectorSize, so these divisions are exact;
    // min and max let the corners come in any order.
    const int64_t c1 = std::min(a->x, b->x) / kSectorSize, c2 = std::max(a->x, b->x) / kSectorSize;
    const int64_t r1 = std::min(a->y, b->y) / kSectorSize, r2 = std::max(a->y, b->y) / kSectorSize;
    // All of this is computed in int64: each side spans at most 2^26 sectors, so the product
    // cannot overflow before the limit is checked.
    if ((c2 - c1 + 1) * (r2 - r1 + 1) > kMaxRectangleSectors) {
        why = "a rectangle of more than " + std::to_string(kMaxRectangleSectors) + " sectors";
        return std::nullopt;
    }
    std::vector<Sector> sectors;
    // Row by row, left to right: 0,0:130,70 snaps to 0,0 and 128,64, giving 0,0 64,0 128,0 0,64
    // 64,64 128,64.
    for (int64_t r = r1; r <= r2; ++r)
        for (int64_t c = c1; c <= c2; ++c)
            sectors.push_back({static_cast<int32_t>(c * kSectorSize), static_cast<int32_t>(r * kSectorSize)});
    return sectors;
}

// A chance from 0 to 100; CLI11 puts the option's name before the message.
CLI::Validator ChanceValidator()
{
    // Parses the whole text as an int, so "+5", " 5", "" and out-of-range values fail; "007"
    // passes as 7.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int v = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc{} && end == text.data() + text.size() && v >= 0 && v <= 100)
                return {};
            return "\"" + text + "\" is not a number from 0 to 100";
        },
        "0..100", "CHANCE");
}

// Runs the full ParseSectorArg, so a malformed or oversized rectangle is refused at parse time
// with its reason, which lets the set callback parse again and rely on the result.
CLI::Validator SectorValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string why;
            return ParseSectorArg(text, why) ? std::string() : why;
        },
        "SECTOR", "SECTOR");
}

// Redraws one line on a terminal; positions that repeat are skipped.
class ProgressBar {
public:
    // Writes to the stream it is given; the apply command passes io.err.
    explicit ProgressBar(std::ostream& out) : out_(out) {}
    void show(int position)
    {
        // Skipping a repeated position avoids redrawing the same line for every step of the same
        // position.
        if (position == last_)
            return;
        last_ = position;
        constexpr int kWidth = 40;
        // For positions 0 to 97 the bar fills in proportion: position 48 gives 48*40/97 = 19 '#'
        // characters, and 97 gives all 40.
        const int filled = position * kWidth / 97;
        out_ << "\rApplying [" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(kWidth - filled), ' ') << "] " << position << "/97" << std::flush;
    }
    // A newline is written only after something was drawn, so stderr gets no blank line when the
    // bar never showed; resetting last_ lets a later show draw again.
    void end()
    {
        if (last_ >= 0)
            out_ << '\n' << std::flush;
        last_ = -1;
    }

private:
    std::ostream& out_;
    int last_ = -1;
};

// One instance is shared by every subcommand in this group, and only one subcommand runs per
// invocation, so the others leave their fields at these defaults; rain and cold are optional so
// that 0 can be told apart from not given.
struct SettingsArgs {
    std::string settings = kDefaultSettings;
    std::string world = kDefaultWorld;
    std::optional<int> rain, cold;
    std::vector<std::string> sectors;
    std::string position;
    bool create = false;
    bool dryRun = false;
    bool backup = false;
    bool allowNoBackup = false;
    std::string serverSettings;
    int map = 0;
};

} // namespace

void AddSettingsCommands(CLI::App& app, CliIo& io)
{
    // The shared_ptr keeps the arguments alive for the callbacks, which run after this function
    // returns.
    auto args = std::make_shared<SettingsArgs>();

    CLI::App* apply = app.add_subcommand("apply", "Carry every sector of the settings file into the world save.");
    apply->add_option("--settings", args->settings, "settings file; it must exist")
        ->capture_default_str()
        ->check(NonEmptyPath());
    apply->add_option("--world", args->world, "world save file")->capture_default_str()->check(NonEmptyPath());
    apply->add_flag("--create", args->create, "make the world save when it does not exist");
    apply->add_flag("-n,--dry-run", args->dryRun,
                    "write nothing; list every sector that would change, with old and new values");
    apply->add_flag("--backup", args->backup,
                    "keep the replaced world save as FILE.bak (a hard link: no copy, no extra space; a copy where no link can be made)");
    apply->add_flag("--allow-no-backup", args->allowNoBackup,
                    "with --backup: where neither a hard link nor a copy can be made, go on without a backup");
    apply->add_option("--server-settings", args->serverSettings,
                      "the game server's settings file (declares MAPn= and NoWeather); by default the one *.ini "
                      "beside the world save or one folder up that does")
        ->check(NonEmptyPath());
    AddWaitOption(apply, io);
    apply->callback([args, &io] {
        ProgressBar bar(io.err);
        ApplyReport report;
        try {
            ApplyOptions options;
            options.settingsMustBeRead = true;
            options.createWorld = args->create;
            options.dryRun = args->dryRun;
            options.backup = args->backup;
            options.allowNoBackup = args->allowNoBackup;
            options.serverSettings = args->serverSettings;
            options.createAdvice = "give --create to make a new one";
            report = ApplyToWorldSave(
                args->settings, args->world,
                [&](int position) {
                    // The bar is drawn only when stderr is a terminal and not in a dry run, so
                    // redirected output and previews stay free of carriage returns.
                    if (io.errIsTerminal && !args->dryRun)
                        bar.show(position);
                },
                options);
        } catch (...) {
            bar.end();
            throw;
        }
        bar.end();
        // Warnings on stderr; the notes and each sector's change are the
        // preview's, the lines an apply does not repeat.
        for (const ReportLine& line : ReportLines(report)) {
            if (line.kind == ReportLine::Kind::Warning)
                io.err << "nimbrel-cli: warning: " << EscapeControls(line.text) << '\n';
            else if (args->dryRun)
                io.out << line.text << '\n';
        }
        if (args->dryRun) {
            io.out << "Would change: " << report.summary.line() << '\n';
            return;
        }
        io.out << "Update completed !\n";
        if (!report.nothingWritten.empty())
            io.out << EscapeControls(report.nothingWritten) << '\n';
        io.out << report.summary.line() << '\n';
        // The backup line needs sections to have been added or updated and no reported backup
        // problem.
        if (args->backup && report.backupProblem.empty() && report.summary.sectionsAdded + report.summary.sectionsUpdated > 0)
            io.out << "Backup kept as " << report.backupPath
                   << (report.backupCopied ? " (a copy: no hard link could be made)" : "") << '\n';
        // A backup problem is warned about even when --allow-no-backup let the apply go on.
        if (!report.backupProblem.empty())
            io.err << "nimbrel-cli: warning: no backup kept (" << report.backupProblem << ")\n";
    });

    CLI::App* restore = app.add_subcommand(
        "restore", "Put FILE.bak back as the world save in one step; the replaced file becomes the new FILE.bak.");
    restore->add_option("--world", args->world, "world save file")->capture_default_str()->check(NonEmptyPath());
    AddWaitOption(restore, io);
    // SettleBackup runs first, and the time is read before RestoreBackup, so it describes the
    // FILE.bak that is about to be restored.
    restore->callback([args, &io] {
        SettleBackup(args->world);
        const std::string when = BackupTimeText(args->world);
        const bool swapped = RestoreBackup(args->world);
        io.out << "Restored " << args->world << " from " << BackupPathOf(args->world) << " (last changed " << when
               << ")";
        if (swapped) // no world save was there: nothing was replaced
            io.out << "; the replaced file is now " << BackupPathOf(args->world);
        io.out << '\n';
    });

    CLI::App* set = app.add_subcommand(
        "set", "Save rain and/or cold chances for sectors, like \"Set !\".");
    set->add_option("--settings", args->settings, "settings file")->capture_default_str()->check(NonEmptyPath());
    set->add_option("--rain", args->rain, "rain chance to write, 0 to 100")->check(ChanceValidator());
    set->add_option("--cold", args->cold, "cold chance to write, 0 to 100")->check(ChanceValidator());
    set->add_option("SECTOR", args->sectors,
                    "X,Y (the sector holding that position) or X1,Y1:X2,Y2 (every sector of the rectangle)")
        ->required()
        ->type_name("")
        ->check(SectorValidator());
    set->add_option("--map-number", args->map, "the server's map: 0 writes \"Sector X,Y\", M writes \"Sector X,Y,0,M\"")
        ->capture_default_str()
        ->check(CLI::Range(0, 255));
    AddWaitOption(set, io);
    set->callback([args, &io] {
        // Thrown as a CLI11 ValidationError, so it is reported as a usage error rather than as a
        // failed operation.
        if (!args->rain && !args->cold)
            throw CLI::ValidationError("--rain/--cold", "give at least one value to write");
        std::vector<std::string> entries;
        // entries keeps every key in argument order, duplicates included, for SaveSectorSettings;
        // distinct counts each sector once, so overlapping rectangles are not counted twice.
        std::set<std::string> distinct;
        size_t outside = 0;
        // The map as the server beside the default world save declares it,
        // if it does: what apply will copy.
        std::optional<ini::MapBounds> bounds;
        std::vector<std::string> unread;
        std::string refused; // why apply will refuse the server's settings file
        try {
            // set has no --world option, so args->world here is the default world save; passing an
            // empty server-settings path makes FindDeclaredMap look for the file beside it.
            bounds = FindDeclaredMap(args->world, "", args->map, &unread);
        } catch (const UserError& e) {
            refused = e.what();
        }
        // A sector counts as inside only when bounds is known: with 3 columns, X 0, 64 and 128 are
        // inside and 192 is not.
        auto inside = [&](const Sector& s) {
            return bounds && s.x >= 0 && s.y >= 0 && s.x / kSectorSize < bounds->columns &&
                   s.y / kSectorSize < bounds->rows;
        };
        for (const std::string& text : args->sectors) {
            std::string why;
            const auto sectors = ParseSectorArg(text, why); // checked while parsing
            // value() has a value here because SectorValidator already accepted every text.
            for (const Sector& s : sectors.value()) {
                entries.push_back(SectorKey(s));
                // A sector is counted as outside only on its first occurrence, matching
                // distinct.size().
                if (distinct.insert(entries.back()).second && bounds && !inside(s))
                    ++outside;
            }
        }
        // The has_value flags say which chance to write; value_or(0) only fills the value that is
        // not written.
        SaveSectorSettings(args->settings, entries, args->rain.has_value(), args->cold.has_value(),
                           args->rain.value_or(0), args->cold.value_or(0), args->map);
        io.out << "Wrote " << distinct.size() << (distinct.size() == 1 ? " sector" : " sectors") << " to "
               << args->settings << '\n';
        // Written all the same, as the window would; apply reads only the grid.
        for (const std::string& warning : unread)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        if (!refused.empty())
            io.err << "nimbrel-cli: warning: apply will fail: " << EscapeControls(refused) << '\n';
        else if (!bounds)
            io.err << "nimbrel-cli: warning: map " << args->map
                   << " is not declared by the game server's settings file; apply will not copy these sectors\n";
        // outside is only ever increased while bounds is set, so bounds can be dereferenced here.
        if (outside > 0) {
            // Bounds one larger than the update grid in both directions are reported as the update
            // grid rather than as a numbered map.
            const bool grid = bounds->columns == kCellColumns + 1 && bounds->rows == kCellRows + 1;
            io.err << "nimbrel-cli: warning: " << outside << " of them " << (outside == 1 ? "lies" : "lie")
                   << " outside the " << (grid ? "update grid" : "declared map " + std::to_string(args->map))
                   << " (X 0 to " << (bounds->columns - 1) * kSectorSize << ", Y 0 to "
                   << (bounds->rows - 1) * kSectorSize << "); apply will not copy " << (outside == 1 ? "it" : "them")
                   << '\n';
        }
    });

    CLI::App* maps = app.add_subcommand(
        "maps", "List the maps the game server declares, with the number of sectors the settings file sets on each.");
    maps->add_option("--settings", args->settings, "settings file")->capture_default_str()->check(NonEmptyPath());
    // --world and --server-settings exclude each other here, because the server settings are
    // either named directly or looked for beside the world save.
    auto* serverOpt = maps->add_option("--server-settings", args->serverSettings, "the game server's settings file")
                          ->check(NonEmptyPath());
    maps->add_option("--world", args->world, "world save: its server settings file is looked for beside it")
        ->capture_default_str()
        ->check(NonEmptyPath())
        ->excludes(serverOpt);
    maps->callback([args, &io] {
        std::vector<std::string> told;
        bool noSettingsFile = false;
        const std::vector<MapInUse> declared =
            MapsInUse(args->settings, args->world, args->serverSettings, &told, &noSettingsFile);
        for (const std::string& warning : told)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        if (noSettingsFile)
            io.err << "nimbrel-cli: no settings file yet: " << EscapeControls(args->settings) << " does not exist\n";
        for (const MapInUse& m : declared) {
            io.out << m.number << "  ";
            // A width of 0 means the map is shown with the update grid's extent instead of a
            // declared size.
            if (m.width > 0)
                io.out << m.width << " \u00d7 " << m.height;
            else
                io.out << "update grid (X 0 to " << kCellColumns * kSectorSize << ", Y 0 to " << kCellRows * kSectorSize
                       << ")";
            io.out << "  " << m.sectorsSet << (m.sectorsSet == 1 ? " sector set\n" : " sectors set\n");
        }
    });

    CLI::App* show = app.add_subcommand("show", "Print the values stored for the sector holding X,Y.");
    show->add_option("--settings", args->settings, "settings file")->capture_default_str()->check(NonEmptyPath());
    show->add_option("POSITION", args->position, "X,Y: a world position")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return ParsePosition(text) ? std::string() : std::string("expected X,Y");
            },
            "X,Y", "POSITION"));
    show->add_option("--map-number", args->map, "the server's map")->capture_default_str()->check(CLI::Range(0, 255));
    show->callback([args, &io] {
        std::string reason;
        // The validator has already accepted POSITION, so ParsePosition returns a value here and
        // again below.
        const auto texts = StoredValueTextsOnce(args->settings, *ParsePosition(args->position), reason, args->map);
        // "NOT SET" from a file that is not there would be a false answer.
        if (!texts)
            throw UserError("Cannot read the settings file " + args->settings, args->settings, reason);
        // The section name is built from the map number and the snapped sector, so "70,-1" prints
        // the section of sector 64,-64.
        io.out << ini::MapSectorSectionName(args->map, *ParsePosition(args->position)) << "\nRainchance: " << texts->rain
               << "\nColdchance: " << texts->cold << '\n';
    });
}

} // namespace nimbrel
