#pragma once
// The world save's backup, as apply keeps it and restore takes it.
#include <string>

namespace nimbrel {

// Where a world save's backup is kept.
std::string BackupPathOf(const std::string& worldSavePath);

// When the backup was last changed, as local time "2026-12-15 18:04:05",
// or an empty text when there is none.
std::string BackupTimeText(const std::string& worldSavePath);

} // namespace nimbrel
