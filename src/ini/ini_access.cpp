#include "ini_access.h"

#include "file_state.h"
#include "ini_document.h"
#include "replace_file.h"
#include "user_error.h"

#include <exception>
#include <sys/stat.h>
#include <vector>

namespace nimbrel {

using namespace ini;

struct IniAccess::State {
    bool loaded = false;
    bool suspect = false; // the identity may not tell the next change
    ReadOutcome outcome = ReadOutcome::Missing;
    std::string reason; // why it could not be read
    FileIdentity identity;
    std::string base; // the bytes on disk, to tell whether a flush changes anything
    IniDocument doc;
    struct Write {
        std::string section, key;
        int32_t value;
    };
    std::vector<Write> pending; // collected since the last flush, replayed onto a changed file
};

IniAccess::IniAccess(std::string path)
    : path_(std::move(path)), state_(std::make_unique<State>()), exceptionsAtOpen_(std::uncaught_exceptions())
{
}

IniAccess::~IniAccess()
{
    if (std::uncaught_exceptions() > exceptionsAtOpen_)
        return; // unwinding: the operation failed, so its writes must not land
    try {
        Flush();
    } catch (...) {
    }
}

void IniAccess::load()
{
    State& s = *state_;
    FileContent content = ReadWholeFile(path_);
    s.outcome = content.outcome;
    s.reason = std::move(content.reason);
    s.identity = content.identity;
    s.suspect = RecentlyChanged(content.identity);
    s.base = std::move(content.bytes);
    s.doc = IniDocument(s.base);
    for (const auto& w : s.pending)
        s.doc.WriteInt(w.section, w.key, w.value);
    s.loaded = true;
}

// Every read sees the file as it is now: another access may have written it.
void IniAccess::refresh()
{
    State& s = *state_;
    if (!s.loaded || s.suspect || IdentityOf(path_) != s.identity)
        load();
}

bool IniAccess::HasSection(std::string_view section)
{
    refresh();
    return state_->doc.HasSection(section);
}

bool IniAccess::HasKey(std::string_view section, std::string_view key)
{
    refresh();
    return state_->doc.HasKey(section, key);
}

int32_t IniAccess::ReadInt(std::string_view section, std::string_view key, int32_t fallback)
{
    refresh();
    return state_->doc.ReadInt(section, key, fallback);
}

void IniAccess::WriteInt(std::string_view section, std::string_view key, int32_t value)
{
    State& s = *state_;
    if (!s.loaded)
        load();
    s.pending.push_back({std::string(section), std::string(key), value});
    s.doc.WriteInt(section, key, value);
}

void IniAccess::Flush()
{
    State& s = *state_;
    if (s.pending.empty())
        return;
    refresh();
    const std::string failure = "Unable to write to " + path_;
    // A file that exists but cannot be read must not be replaced by the few
    // lines written here.
    if (s.outcome == ReadOutcome::Unreadable)
        throw UserError(failure, path_, s.reason);
    // Lines of single bytes appended to UTF-16 text would garble it.
    if (IsUtf16Text(s.base))
        throw UserError(failure, path_, "the file is UTF-16 text");
    std::string bytes = s.doc.Serialize();
    if (s.outcome == ReadOutcome::Read && bytes == s.base) {
        s.pending.clear();
        return;
    }
    // Written, it could never be read again.
    if (bytes.size() > static_cast<uint64_t>(kMaxSettingsBytes))
        throw UserError(failure, path_, TooLargeToWriteReason());
    try {
        ReplaceFile file(path_);
        // Whatever another program wrote since the read must not be lost.
        if (s.outcome == ReadOutcome::Read) {
            FileStat version {};
            version.st_dev = static_cast<decltype(version.st_dev)>(s.identity.device);
            version.st_ino = static_cast<decltype(version.st_ino)>(s.identity.inode);
            version.st_size = static_cast<decltype(version.st_size)>(s.identity.size);
            version.st_mtim.tv_sec = static_cast<time_t>(s.identity.mtimeNs / 1'000'000'000);
            version.st_mtim.tv_nsec = static_cast<long>(s.identity.mtimeNs % 1'000'000'000);
            file.expect(version);
        } else {
            file.expectMissing();
        }
        file.write(bytes);
        file.commit();
    } catch (const ReplaceFileError& e) {
        throw WriteFailure(failure, path_, e);
    }
    s.pending.clear();
    s.base = std::move(bytes);
    s.outcome = ReadOutcome::Read;
    s.identity = IdentityOf(path_);
    s.suspect = true;
}

void IniAccess::Release()
{
    Flush();
    state_ = std::make_unique<State>();
}

} // namespace nimbrel
