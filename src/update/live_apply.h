#pragma once
// Weather into a running game server, without a restart. The server reads
// its world save only at start and overwrites it at every save, but its
// console command LOAD reads a file of sector sections (relative to its
// working folder, the folder of its settings file) and changes each
// sector's weather at once; its next save keeps the new values when
// weather is on.
//
// The server caches every file name it has loaded for as long as it runs:
// loading a name again re-applies the old content. So every live apply
// writes new files, into nimbrel/ in the server's folder, and they stay
// there until the server restarts (a resync logs an error for each loaded
// file since deleted). The next live apply then removes those older than
// the server's start; an apply into the stopped server's world save
// removes them all.
#include "admin_console.h"
#include "grid.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// The folder in the server's folder that holds Nimbrel's load files.
inline constexpr const char* kLoadFolder = "nimbrel";
// The server skips script files larger than 5,000,000 bytes; each load
// file stays well under that, whatever the server counts.
inline constexpr std::size_t kMaxLoadFileBytes = 4'000'000;
// Sectors whose values are read back through the console after a load.
inline constexpr std::size_t kCheckedSectors = 20;

struct LiveOptions {
    // The game server's settings file; empty: the one found beside the
    // world save or one folder up.
    std::string serverSettings;
    // Told when no server settings file is found: how the caller names
    // one ("name it with --server-settings FILE").
    std::string serverSettingsAdvice;
    std::size_t maxFileBytes = kMaxLoadFileBytes;
    // The time in the files' names; 0: now.
    std::time_t now = 0;
};

// One sector as a load file sets it.
struct LiveSector {
    int map = 0;
    Sector sector;
    std::optional<int32_t> rain, cold;
};

struct LoadFile {
    std::string name;     // "weather-20261216-091200.scp"
    std::string path;     // in the load folder
    std::string loadPath; // "nimbrel/weather-20261216-091200.scp": what LOAD takes
    std::size_t first = 0, count = 0; // the plan's sectors it holds
    std::size_t bytes = 0;
    std::string loadLine() const { return "LOAD " + loadPath; }
};

struct LivePlan {
    std::string serverSettingsPath;
    std::string serverFolder; // the folder of the server's settings file
    std::string loadFolder;   // serverFolder/nimbrel
    std::vector<LiveSector> sectors;
    // Named as they would be now; WriteLiveFiles names them as written.
    std::vector<LoadFile> files;
    // Warnings stand first wherever the plan is shown; notes name single
    // sectors left out.
    std::vector<std::string> warnings, notes;
    // Load files of an earlier server start, which the write removes.
    int staleFiles = 0;
    std::size_t maxFileBytes = kMaxLoadFileBytes;
    std::time_t when = 0;
};

// What a live apply would write. Throws UserError when the server's
// settings file is not found or cannot be used, when weather is off there
// (NoWeather=1 or no such key: the values would be dropped at the next
// save), and when the settings file cannot be read. Only sectors inside a
// map the server declares are taken (a position outside lands on the map's
// sector 0,0); map 0 undeclared is the server's default 6144 × 4096. An
// empty plan has no files.
LivePlan PlanLiveApply(const std::string& settingsPath, const std::string& worldSavePath,
                       const LiveOptions& options = {});

// The load files' contents: [SECTOR X,Y,0,M] sections with RAINCHANCE and
// COLDCHANCE in decimal, each file ending with [EOF] and at most maxBytes
// long (one sector at least).
std::vector<std::string> LoadFileTexts(const std::vector<LiveSector>& sectors, std::size_t maxBytes,
                                       std::vector<std::size_t>* counts = nullptr);

struct LiveWritten {
    int removed = 0;          // load files of an earlier server start
    std::string sweepProblem; // why some could not be removed
};

// Writes the plan's files into the load folder (made when missing), each
// under a name no file there has, durably and without replacing anything;
// then removes the load files older than the running server's start.
// Renames plan.files as written. Throws UserError; files already written
// by a failed call are removed again.
LiveWritten WriteLiveFiles(LivePlan& plan);

// Which sectors are read back after a load: all of up to `most`, else one
// of each map (up to `most` maps) and the rest spread evenly over the
// list, in list order.
std::vector<std::size_t> CheckSample(const std::vector<LiveSector>& sectors, std::size_t most = kCheckedSectors);

struct LiveLoaded {
    int sectors = 0;
    int checked = 0;
    std::vector<std::string> differences; // "Sector 1280,704 of map 0 shows RAINCHANCE 7, not 55"
    // "Loaded 6,404 sectors into the running server (20 checked: all as set)"
    std::string text() const;
};

// Sends each LOAD line through the server's remote admin console, then
// reads a sample of the sectors back with SHOW. Throws ConsoleError with
// the cause (a file the server cannot find among them); a failure after
// the first file says how many were loaded, and filesLoaded (when given)
// counts them. Differences are returned, not thrown.
LiveLoaded LoadThroughConsole(const LivePlan& plan, const ConsoleAddress& address, const std::string& account,
                              const PasswordAsker& askPassword, const ConsoleOptions& options = {},
                              std::size_t* filesLoaded = nullptr);

// When the server running from its folder started: the start of the live
// process a *.pid file there names, provided that the pid file was
// written after it started (else the number now belongs to another
// process). nullopt when no such process is found, or several.
std::optional<std::time_t> ServerStartTime(const std::string& serverFolder);

struct LoadFileSweep {
    int removed = 0;
    std::string folder;  // where they were
    std::string problem; // why some could not be removed
    // "Removed 3 files of earlier live applies from /srv/shard/nimbrel";
    // empty when none was removed.
    std::string summary() const;
};

// After an apply into the world save (the server stopped): removes every
// load file in the server's folder of this world save, or only those
// older than its start where a running server is found. Nothing where no
// server settings file is found. Never throws.
LoadFileSweep RemoveLoadFilesAfterApply(const std::string& worldSavePath, const std::string& serverSettings);

// Whether name is one of the names a live apply gives its files.
bool IsLoadFileName(const std::string& name);

} // namespace nimbrel
