#pragma once
// "Apply on worldsave -->": the settings file's sectors carried into the
// world save where the game server reads them. Failures throw UserError with
// the operator's text.
#include "apply_report.h"

#include <functional>
#include <string>

namespace nimbrel {

// What "Apply on worldsave -->" does with missing files. The window takes
// missing settings as empty and makes a missing world save; a script wants
// a mistyped name to fail instead.
struct ApplyOptions {
    bool settingsMustBeRead = false;
    bool createWorld = true;
    bool dryRun = false;        // report what would change, write nothing
    bool backup = false;        // keep the replaced file as NAME.bak
    bool allowNoBackup = false; // where no hard link can be made, go on without
    // The game server's settings file; empty: the one found beside the
    // world save, if exactly one is.
    std::string serverSettings;
    // Asked before a missing world save is made (with createWorld): a
    // mistyped name would otherwise become a new, empty world.
    std::function<bool()> confirmCreate;
    // Without createWorld: how the caller makes one, told in brackets when
    // the world save does not exist ("give --create to make a new one").
    std::string createAdvice;
};

// "Apply on worldsave -->": copies every sector of the update grid found in
// the settings file into the world save, where the game server reads it;
// with the server's settings, the sectors of its declared map 0 instead. progress gets 0, then 0 … 96, then
// 97. The world save is locked against other Nimbrel processes meanwhile,
// and a change by any other program since it was read fails the update.
// Returns what changed (or, in a dry run, what would), sector by sector.
ApplyReport ApplyToWorldSave(const std::string& settingsPath, const std::string& worldSavePath,
                             const std::function<void(int)>& progress, const ApplyOptions& options = {});

} // namespace nimbrel
