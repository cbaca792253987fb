/*
 * Turns a stat result into a FileIdentity, reads a file whole through the lower-level reader and
 * maps its status onto a ReadOutcome with a text reason, and judges whether an identity's time
 * stamps are too fresh to rely on. A successful read takes its identity from the stat the reader
 * returned. A failed one falls back to a fresh stat of the path, so an Unreadable file still has
 * an identity to compare against later.
 */
#include "file_state.h"

#include "read_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace nimbrel::ini {

FileIdentity IdentityOf(const FileStat& st)
{
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = platform::ModifiedNs(st);
    id.ctimeNs = platform::ChangedNs(st);
    return id;
}

FileIdentity IdentityOf(const std::string& path)
{
    FileStat st {};
    if (!platform::StatPath(path, st))
        return {};
    return IdentityOf(st);
}

FileContent ReadWholeFile(const std::string& path, int64_t maxBytes)
{
    WholeFile f = nimbrel::ReadWholeFile(path, static_cast<uint64_t>(maxBytes));
    FileContent result;
    if (f.status == WholeFile::Status::Read) {
        result.outcome = ReadOutcome::Read;
        result.identity = IdentityOf(f.st);
        result.bytes = std::move(f.bytes);
        return result;
    }
    // Only a Failed status with ENOENT counts as Missing; every other status that reaches here is
    // Unreadable.
    result.outcome = f.status == WholeFile::Status::Failed && f.error == ENOENT ? ReadOutcome::Missing
                                                                                 : ReadOutcome::Unreadable;
    switch (f.status) {
    case WholeFile::Status::NotRegular:
        result.reason = "Not a regular file";
        break;
    case WholeFile::Status::TooLarge:
        // maxBytes >> 20 gives whole MiB rounded down: the default 16 << 20 reads as 16.
        result.reason = "Larger than " + std::to_string(maxBytes >> 20) + " MiB: not a settings file";
        break;
    default:
        result.reason = std::strerror(f.error);
    }
    // A missing file keeps the default identity, with exists false; an unreadable one gets a fresh
    // stat, which is also empty when that stat fails.
    if (result.outcome == ReadOutcome::Unreadable)
        result.identity = IdentityOf(path);
    return result;
}

std::string TooLargeToWriteReason()
{
    return "the file would be larger than " + std::to_string(kMaxSettingsBytes >> 20) +
           " MiB, the most a settings file may hold";
}

bool IsUtf16Text(std::string_view bytes)
{
    // FF FE is the little-endian mark and FE FF the big-endian one; fewer than two bytes is never
    // UTF-16.
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

bool RecentlyChanged(const FileIdentity& id)
{
    // A missing file has no stamps to judge, so it is never recent.
    if (!id.exists)
        return false;
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Kernel time stamps advance in timer ticks (a few ms); a margin well
    // above that keeps a second write within the same tick from hiding.
    constexpr int64_t kMarginNs = 50'000'000;
    // Recent when either stamp lies within 50 ms before now; a stamp ahead of the clock gives a
    // negative difference and so counts as recent too.
    return nowNs - id.mtimeNs < kMarginNs || nowNs - id.ctimeNs < kMarginNs;
}

} // namespace nimbrel::ini
