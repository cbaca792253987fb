#pragma once
// Restore: the world save's backup put back in one step.
#include <string>

namespace nimbrel {

// Completes, under the world save's lock, what a power loss left of an
// earlier write beside it: a restore between its two renames leaves the
// replaced save under a hidden name, which becomes NAME.bak. Called before
// the backup is shown for a restore, so that the one shown is the one it
// takes. Throws UserError where the lock cannot be had.
void SettleBackup(const std::string& worldSavePath);

// Puts NAME.bak back as NAME in one step; the file it replaces becomes the
// new NAME.bak, so a restore can be undone the same way. True when there was
// such a file (false: NAME was missing, and no NAME.bak is left). Throws
// UserError.
bool RestoreBackup(const std::string& worldSavePath);

} // namespace nimbrel
