// Replacing a file on Windows. The new content goes to a hidden file beside
// the old one, is flushed, and ReplaceFileW puts it under the name: that
// keeps the old file's ACL, attributes and streams, and moves the old file
// to a hidden name of ours, which is then checked to be the version read (a
// server that saved meanwhile gets its file back). A new file is named with
// MoveFileExW, which never replaces. There is no exchange and no folder to
// sync; owners are the ACL's business, which ReplaceFileW keeps.
#include "hidden_names.h"
#include "replace_file.h"

#include "path_parts.h"
#include "win32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace nimbrel {

using namespace nimbrel::win32;
using namespace nimbrel::detail;

int (*ReplaceFile::failureHook)(const char*) = nullptr;
void (*ReplaceFile::observer)(const char*, long long) = nullptr;

class ReplaceFile::Syncer {};

namespace {

std::string ReasonOf(int err)
{
    if (err == EBUSY)
        return "In use by another program";
    return std::strerror(err);
}

[[noreturn]] void Fail(int err) { throw ReplaceFileError(ReasonOf(err), err); }
[[noreturn]] void FailLast() { Fail(ErrnoOf(GetLastError())); }
[[noreturn]] void FailChanged() { throw ReplaceFileError(kChangedReason); }

void Observed(const char* call, long long offset = -1)
{
    if (ReplaceFile::observer)
        ReplaceFile::observer(call, offset);
}

bool SameVersion(const FileStat& a, const FileStat& b)
{
    return platform::SameFile(a, b) && a.st_size == b.st_size && platform::ModifiedNs(a) == platform::ModifiedNs(b);
}

// The name beside place's file.
std::string Beside(const WritePlace& place, const std::string& name)
{
    const std::string& path = place.path();
    return path.substr(0, path.size() - place.name().size()) + name;
}

bool Move(const std::string& from, const std::string& to, DWORD flags)
{
    const std::wstring a = SystemPath(from), b = SystemPath(to);
    return Retrying([&] { return MoveFileExW(a.c_str(), b.c_str(), flags) != 0; });
}

bool Remove(const std::string& path)
{
    const std::wstring name = SystemPath(path);
    return DeleteFileW(name.c_str()) != 0;
}

// Ctrl+C, Ctrl+Break and closing the console wait while a commit runs, as
// signals are held on other systems: a commit cut short may leave the file
// rewritten halfway.
std::atomic<int> committing{0};

BOOL WINAPI WaitForCommit(DWORD)
{
    while (committing.load() > 0)
        Sleep(10);
    return FALSE; // then whatever would have happened happens
}

class CommitGuard {
public:
    CommitGuard()
    {
        if (committing.fetch_add(1) == 0)
            SetConsoleCtrlHandler(WaitForCommit, TRUE);
    }
    ~CommitGuard()
    {
        if (committing.fetch_sub(1) == 1)
            SetConsoleCtrlHandler(WaitForCommit, FALSE);
    }
    CommitGuard(const CommitGuard&) = delete;
    CommitGuard& operator=(const CommitGuard&) = delete;
};

void WriteAll(HANDLE h, const char* data, size_t size)
{
    while (size > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, DWORD(1) << 30));
        if (!WriteFile(h, data, chunk, &done, nullptr))
            FailLast();
        data += done;
        size -= done;
    }
}

void RemoveLeftovers(const WritePlace& place)
{
    const std::string folder = DirOf(place.path());
    for (const std::string& base : {place.name(), place.name() + ".bak"}) {
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = SystemPath(folder + "\\." + base + ".*");
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::string name = Utf8(found.cFileName);
            Hidden kind = Hidden::Temp;
            if (!IsOurTempName(name, base, kind))
                continue;
            const std::string path = Beside(place, name);
            // A file still open in a run that is writing it was opened
            // without delete sharing, and stays.
            if (kind == Hidden::Temp) {
                Remove(path);
                continue;
            }
            if (base != place.name())
                continue;
            // A second name of the save or its backup only goes: a kept name
            // after a crash before the save moved or once the backup was
            // named, a swap name once the backup holds the replaced file.
            // Alone, a kept name holds the replaced save, which becomes the
            // backup where that name is free; a swap name may hold another
            // program's save, and stays.
            const std::string backup = Beside(place, base + ".bak");
            FileStat hidden{}, other{};
            if (!platform::StatLink(path, hidden))
                continue;
            const auto sameAs = [&](const std::string& otherName) {
                return platform::StatLink(otherName, other) && platform::SameFile(other, hidden);
            };
            if (sameAs(place.path()) || sameAs(backup))
                Remove(path);
            else if (kind == Hidden::Kept)
                MoveFileExW(SystemPath(path).c_str(), SystemPath(backup).c_str(), MOVEFILE_WRITE_THROUGH);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

} // namespace

ReplaceFileError ReplacedMeanwhile(const std::string& name)
{
    return ReplaceFileError(BaseOf(name) + " was replaced by another program meanwhile: run again", 0, true);
}

// Links are the system's business here: creating one takes a privilege
// most accounts lack, and the file's ACL, not a path's owner, decides who
// may write it.
WritePlace::WritePlace(const std::string& path, Links)
{
    if (path.empty())
        Fail(ENOENT);
    name_ = BaseOf(path);
    path_ = path;
    if (name_.empty())
        Fail(EISDIR);
    const DWORD attributes = GetFileAttributesW(SystemPath(DirOf(path)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        FailLast();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(ENOTDIR);
}

WritePlace::~WritePlace() = default;

WritePlace::WritePlace(WritePlace&& other) noexcept
    : dir_(-1), name_(std::move(other.name_)), path_(std::move(other.path_))
{
}

WritePlace& WritePlace::operator=(WritePlace&& other) noexcept
{
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    return *this;
}

int WritePlace::openFolder() const
{
    errno = ENOSYS;
    return -1;
}

// No folder descriptors here: names beside the file are reached by their
// paths, and links are the system's business.
int WritePlace::openBeside(const std::string& name) const { return platform::OpenForReading(Beside(*this, name)); }

bool WritePlace::statBeside(const std::string& name, FileStat& st) const
{
    return platform::StatLink(Beside(*this, name), st);
}

bool CanKeepOwner(const FileStat&) { return true; }

// The read-only attribute is the owner's word; then a trial open for
// writing asks the ACL, closed at once.
void CheckMayReplace(int fd, const FileStat& st)
{
    if ((st.st_mode & 0222) == 0)
        Fail(EACCES);
    HANDLE trial = INVALID_HANDLE_VALUE;
    const bool opened = Retrying([&] {
        trial = ReOpenFile(HandleOf(fd), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        return trial != INVALID_HANDLE_VALUE;
    });
    if (!opened)
        FailLast();
    CloseHandle(trial);
}

void TakeOwnerAndMode(int, const FileStat&) {}

void ExchangeFiles(const WritePlace& place, const std::string& a, int fdA, const std::string& b, int fdB)
{
    CommitGuard guard;
    if (const int err = ReplaceFile::failureHook ? ReplaceFile::failureHook("exchange") : 0)
        Fail(err);
    const std::string pathA = Beside(place, a), pathB = Beside(place, b);
    FileStat heldB{};
    if (!platform::StatFd(fdB, heldB))
        Fail(errno);
    if (fdA < 0) {
        if (!Move(pathB, pathA, MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                throw ReplacedMeanwhile(pathA);
            FailLast();
        }
        Observed("rename");
        return;
    }
    FileStat heldA{};
    if (!platform::StatFd(fdA, heldA))
        Fail(errno);
    // ReplaceFileW wants the replacement open nowhere else, and the caller
    // holds both; renames do not mind open handles (shared for delete). a's
    // file gets a second, hidden name first, so the name a is never empty:
    // b's file is renamed over it, then the hidden name becomes b. A crash
    // in between leaves a's file under the hidden name, which the next sweep
    // names b.
    const std::string kept = Beside(place, HiddenName(place.name(), Hidden::Kept));
    const std::wstring wa = SystemPath(pathA), wk = SystemPath(kept);
    if (!CreateHardLinkW(wk.c_str(), wa.c_str(), nullptr))
        FailLast();
    FileStat linked{};
    if (!platform::StatPath(kept, linked) || !platform::SameFile(linked, heldA)) {
        Remove(kept);
        throw ReplacedMeanwhile(pathA);
    }
    if (!Move(pathB, pathA, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int err = ErrnoOf(GetLastError());
        Remove(kept);
        Fail(err);
    }
    Observed("exchange");
    if (!Move(kept, pathB, MOVEFILE_WRITE_THROUGH))
        throw ReplaceFileError(BaseOf(pathB) + " could not be named again: the file is kept as " + kept,
                               ErrnoOf(GetLastError()), true);
    Observed("rename");
}

void ReplaceWithNeighbour(const WritePlace& place, const std::string& a, const FileStat& heldA, const std::string& b,
                          const FileStat& heldB)
{
    CommitGuard guard;
    if (const int err = ReplaceFile::failureHook ? ReplaceFile::failureHook("exchange") : 0)
        Fail(err);
    const std::string pathA = Beside(place, a), pathB = Beside(place, b);
    FileStat now{};
    if (!platform::StatLink(pathB, now) || !SameVersion(now, heldB))
        throw ReplacedMeanwhile(pathB);
    const std::string kept = Beside(place, HiddenName(place.name(), Hidden::Kept));
    const std::wstring wa = SystemPath(pathA), wb = SystemPath(pathB), wk = SystemPath(kept);
    if (!Retrying([&] { return ReplaceFileW(wa.c_str(), wb.c_str(), wk.c_str(), 0, nullptr, nullptr) != 0; })) {
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) // a's file went to the kept name: back
            MoveFileExW(wk.c_str(), wa.c_str(), MOVEFILE_WRITE_THROUGH);
        if (error == ERROR_FILE_NOT_FOUND)
            throw ReplacedMeanwhile(pathA);
        Fail(ErrnoOf(error));
    }
    Observed("exchange");
    FileStat out{}, in{};
    const bool same = platform::StatLink(kept, out) && platform::SameFile(out, heldA) &&
                      platform::StatLink(pathA, in) && platform::SameFile(in, heldB);
    if (!same) {
        // Each file back under its own name: the one now under a first goes
        // back to b, which nothing holds now.
        if (Move(pathA, pathB, MOVEFILE_WRITE_THROUGH) && Move(kept, pathA, MOVEFILE_WRITE_THROUGH))
            throw ReplacedMeanwhile(pathA);
        throw ReplaceFileError(BaseOf(pathA) +
                                   " was replaced by another program meanwhile, and the files could not be put "
                                   "back: the file replaced is kept as " +
                                   kept,
                               ErrnoOf(GetLastError()), true);
    }
    if (!Move(kept, pathB, MOVEFILE_WRITE_THROUGH))
        throw ReplaceFileError(BaseOf(pathB) + " could not be named again: the file is kept as " + kept,
                               ErrnoOf(GetLastError()), true);
    Observed("rename");
}

ReplaceFile::ReplaceFile(const std::string& path, Links links)
{
    try {
        open(path, links);
    } catch (...) {
        cleanup();
        platform::CloseFile(origFd_);
        origFd_ = -1;
        throw;
    }
}

void ReplaceFile::open(const std::string& path, Links links)
{
    place_ = WritePlace(path, links);
    target_ = place_.path();
    // The file as found, held open for reading (never for writing: the
    // check for other writers would count it) and shared in every way, so
    // the server and the replace itself go on around it.
    HANDLE orig = OpenFile(target_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS);
    if (orig != INVALID_HANDLE_VALUE) {
        origFd_ = DescriptorOf(orig, false);
        FileStat st{};
        if (origFd_ < 0 || !platform::StatFd(origFd_, st))
            Fail(errno);
        if (S_ISDIR(st.st_mode))
            Fail(EISDIR);
        if (!S_ISREG(st.st_mode))
            throw ReplaceFileError(kNotRegularReason);
        CheckMayReplace(origFd_, st);
        existed_ = true;
        found_ = st;
        old_ = st;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        FailLast();
    } else {
        expectMissing_ = true;
    }
    RemoveLeftovers(place_);
    int err = injected("create");
    if (err == 0) {
        // No delete sharing while it is ours: a sweep by another run
        // cannot take it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = HiddenName(place_.name());
            HANDLE h = OpenFile(Beside(place_, name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL);
            if (h != INVALID_HANDLE_VALUE) {
                tempName_ = std::move(name);
                fd_ = DescriptorOf(h, true);
                if (fd_ < 0)
                    Fail(errno);
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        err = ErrnoOf(GetLastError());
    }
    if (!existed_ || err != EACCES)
        Fail(err);
    // No new file can be made beside it: the content is rewritten in place
    // at commit, from a file in the temporary folder that goes when closed.
    WCHAR folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        Fail(err);
    const std::string temp = Utf8(std::wstring_view(folder, n)) + "nimbrel." + RandomSuffix() + ".tmp";
    HANDLE h = OpenFile(temp, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    if (h == INVALID_HANDLE_VALUE)
        Fail(err);
    fd_ = DescriptorOf(h, true);
    inPlace_ = true;
}

ReplaceFile::~ReplaceFile()
{
    cleanup();
    platform::CloseFile(origFd_);
}

void ReplaceFile::expect(const FileStat& version)
{
    old_.st_dev = version.st_dev;
    old_.st_ino = version.st_ino;
    old_.st_size = version.st_size;
    old_.st_mtim = version.st_mtim;
    expectMissing_ = false;
}

void ReplaceFile::expectMissing() { expectMissing_ = true; }

void ReplaceFile::keepBackup(bool optional)
{
    backup_ = true;
    backupOptional_ = optional;
}

void SweepLeftovers(const std::string& path, Links links) noexcept
{
    try {
        RemoveLeftovers(WritePlace(path, links));
    } catch (...) { // a name that cannot be resolved has nothing beside it to sweep
    }
}

namespace {

std::string NoLinkText(const std::string& why) { return "No backup can be kept: " + why; }

// A flushed copy of the file open as from under a new hidden name beside
// place's `beside`; the name, or "" with err set.
std::string CopyBeside(int from, const WritePlace& place, const std::string& beside, int& err)
{
    const std::string name = HiddenName(beside);
    HANDLE out = OpenFile(Beside(place, name), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (out == INVALID_HANDLE_VALUE) {
        err = ErrnoOf(GetLastError());
        return {};
    }
    std::string buffer(size_t(1) << 20, '\0');
    bool ok = true;
    for (uint64_t at = 0; ok;) {
        const long long n = platform::ReadAt(from, buffer.data(), buffer.size(), at);
        if (n <= 0) {
            ok = n == 0;
            err = errno;
            break;
        }
        DWORD done = 0;
        ok = WriteFile(out, buffer.data(), static_cast<DWORD>(n), &done, nullptr) && done == n;
        at += static_cast<uint64_t>(n);
        if (!ok)
            err = ErrnoOf(GetLastError());
    }
    if (ok && !FlushFileBuffers(out)) {
        ok = false;
        err = ErrnoOf(GetLastError());
    }
    CloseHandle(out);
    if (!ok) {
        Remove(Beside(place, name));
        return {};
    }
    return name;
}

} // namespace

// The old file stays reachable as the backup: a hard link, no bytes copied;
// made from the name, so it is checked to be the file held open. Where no
// link can be made (FAT, a share without links), a flushed copy of the file
// held open.
void ReplaceFile::linkBackup()
{
    if (!backup_ || !existed_)
        return;
    auto problem = [&](const std::string& why) {
        if (!backupOptional_)
            throw ReplaceFileError(NoLinkText(why));
        backupProblem_ = NoLinkText(why);
    };
    step("backup");
    const std::string backup = place_.name() + ".bak";
    FileStat there{};
    if (platform::StatPath(Beside(place_, backup), there) && platform::SameFile(there, found_))
        return;
    std::string name;
    int err = 0;
    if (!inPlace_) {
        name = HiddenName(backup);
        const std::wstring link = SystemPath(Beside(place_, name)), file = SystemPath(target_);
        if (CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) {
            FileStat linked{};
            if (!platform::StatPath(Beside(place_, name), linked) || !platform::SameFile(linked, found_)) {
                Remove(Beside(place_, name));
                failReplaced();
            }
        } else {
            err = ErrnoOf(GetLastError());
            name.clear();
        }
    }
    if (name.empty()) {
        const std::string why = inPlace_ ? std::string("the file is rewritten in place") : std::strerror(err);
        int copyErr = 0;
        name = CopyBeside(origFd_, place_, backup, copyErr);
        if (name.empty())
            return problem(why + ", and no copy can be made: " + std::strerror(copyErr));
        backupCopied_ = true;
    }
    if (!Move(Beside(place_, name), Beside(place_, backup), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = ErrnoOf(GetLastError());
        Remove(Beside(place_, name));
        backupCopied_ = false;
        return problem(std::strerror(err));
    }
    Observed("backup");
}

int ReplaceFile::injected(const char* name) { return failureHook ? failureHook(name) : 0; }

void ReplaceFile::step(const char* name)
{
    if (const int err = injected(name))
        Fail(err);
}

void ReplaceFile::write(std::string_view bytes)
{
    step("write");
    WriteAll(HandleOf(fd_), bytes.data(), bytes.size());
    wrote(bytes.size());
}

void ReplaceFile::writeGathered(const std::string_view* pieces, size_t count)
{
    step("write");
    for (size_t i = 0; i < count; ++i) {
        WriteAll(HandleOf(fd_), pieces[i].data(), pieces[i].size());
        wrote(pieces[i].size());
    }
}

void ReplaceFile::restart()
{
    step("write");
    const HANDLE h = HandleOf(fd_);
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
        FailLast();
    written_ = 0;
}

void ReplaceFile::wrote(size_t bytes) { written_ += bytes; }

void ReplaceFile::stopSyncing() noexcept {}

void ReplaceFile::checkUnchanged(const FileStat* now) const
{
    FileStat st{};
    const bool exists = now ? true : platform::StatPath(target_, st);
    if (now)
        st = *now;
    if (expectMissing_) {
        if (exists)
            FailChanged();
        return;
    }
    if (!exists || !platform::SameFile(st, old_))
        failReplaced();
    if (!SameVersion(st, old_))
        FailChanged();
}

void ReplaceFile::failReplaced() const { throw ReplacedMeanwhile(target_); }

void ReplaceFile::checkOriginal() const
{
    if (expectMissing_) {
        if (existed_)
            FailChanged();
        checkUnchanged(nullptr);
        return;
    }
    if (!existed_)
        failReplaced();
    FileStat held{};
    if (!platform::StatFd(origFd_, held) || !SameVersion(held, old_))
        FailChanged();
    checkUnchanged(nullptr);
}

void ReplaceFile::commit()
{
    CommitGuard guard;
    step("sync");
    if (inPlace_) {
        if (beforeReplace_)
            beforeReplace_();
        linkBackup(); // cannot keep one: fails unless optional
        rewriteInPlace();
        cleanup();
        return;
    }
    // ReplaceFileW has no write-through: the new bytes are on the disk
    // before the name points at them.
    if (durable_ && !FlushFileBuffers(HandleOf(fd_)))
        FailLast();
    Observed("fsync");
    // Named files move only when no handle of ours keeps them from it.
    platform::CloseFile(fd_);
    fd_ = -1;
    step("rename");
    if (beforeReplace_)
        beforeReplace_();
    checkOriginal();
    linkBackup();
    step("exchange"); // tests put another program's save here
    swapIn();
    cleanup();
}

void ReplaceFile::swapIn()
{
    const std::string temp = Beside(place_, tempName_);
    if (expectMissing_) {
        if (!Move(temp, target_, MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                FailChanged();
            FailLast();
        }
        Observed("rename");
        tempName_.clear();
        return;
    }
    // Always with a name for the file replaced: without one, a failure to
    // move the new file can leave no file under the name at all.
    swapName_ = HiddenName(place_.name(), Hidden::Swap);
    const std::string swap = Beside(place_, swapName_);
    const std::wstring wt = SystemPath(target_), wn = SystemPath(temp), ws = SystemPath(swap);
    if (!Retrying([&] { return ReplaceFileW(wt.c_str(), wn.c_str(), ws.c_str(), 0, nullptr, nullptr) != 0; })) {
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) // the old file went to the swap name: back
            MoveFileExW(ws.c_str(), wt.c_str(), MOVEFILE_WRITE_THROUGH);
        swapName_.clear();
        if (error == ERROR_FILE_NOT_FOUND) // the server between removing its old save and naming the new one
            failReplaced();
        Fail(ErrnoOf(error));
    }
    tempName_.clear();
    Observed("exchange");
    FileStat out{}, held{};
    const bool same = platform::StatPath(swap, out) && platform::SameFile(out, found_) &&
                      platform::StatFd(origFd_, held) && SameVersion(held, old_);
    if (!same) {
        int err = injected("undo");
        if (err == 0 && Move(swap, target_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            swapName_.clear();
            failReplaced();
        }
        if (err == 0)
            err = ErrnoOf(GetLastError());
        swapName_.clear();
        throw ReplaceFileError(BaseOf(target_) +
                                   " was replaced by another program meanwhile, and its new file could not be "
                                   "put back: it is kept as " +
                                   swap,
                               err, true);
    }
    // The old file goes; a backup still holds it. Closed first, so that its
    // name goes at once.
    platform::CloseFile(origFd_);
    origFd_ = -1;
    if (Remove(swap))
        Observed("unlink");
    swapName_.clear();
}

// Copies the new content over the old file's bytes, from the first byte
// that differs. The space it needs is reserved first, so a full disk fails
// before the first byte changes.
void ReplaceFile::rewriteInPlace()
{
    HANDLE to = OpenFile(target_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING);
    if (to == INVALID_HANDLE_VALUE)
        FailLast();
    const int toFd = DescriptorOf(to, true);
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{toFd};
    FileStat now{};
    if (!platform::StatFd(toFd, now))
        Fail(errno);
    checkUnchanged(&now);
    const int64_t size = static_cast<int64_t>(written_);
    step("reserve");
    if (size > now.st_size) {
        LARGE_INTEGER end{};
        end.QuadPart = size;
        if (!SetFilePointerEx(to, end, nullptr, FILE_BEGIN) || !SetEndOfFile(to))
            FailLast();
    }
    std::string a(size_t(1) << 20, '\0'), b(a.size(), '\0');
    uint64_t at = 0;
    for (; at < written_;) {
        const long long n = platform::ReadAt(fd_, a.data(), a.size(), at);
        if (n <= 0)
            Fail(n < 0 ? errno : EIO);
        const long long m = at < static_cast<uint64_t>(now.st_size) ? platform::ReadAt(toFd, b.data(), size_t(n), at) : 0;
        if (m < 0)
            Fail(errno);
        // The bytes that are already right stay untouched: a crash in the
        // middle tears as little of the file as it can.
        const size_t comparable = std::min(size_t(std::max(m, 0LL)), size_t(n));
        const size_t same = size_t(std::mismatch(a.begin(), a.begin() + comparable, b.begin()).first - a.begin());
        if (same == size_t(n)) {
            at += static_cast<uint64_t>(n);
            continue;
        }
        at += same;
        const DWORD count = static_cast<DWORD>(size_t(n) - same);
        step("rewrite");
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD done = 0;
        if (!WriteFile(to, a.data() + same, count, &done, &place) || done != count)
            FailLast();
        Observed("rewrite", static_cast<long long>(at));
        at += count;
    }
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (!SetFilePointerEx(to, end, nullptr, FILE_BEGIN) || !SetEndOfFile(to))
        FailLast();
    if (durable_ && !FlushFileBuffers(to))
        FailLast();
}

void ReplaceFile::cleanup() noexcept
{
    platform::CloseFile(fd_);
    fd_ = -1;
    if (!tempName_.empty())
        Remove(Beside(place_, tempName_));
    tempName_.clear();
}

} // namespace nimbrel
