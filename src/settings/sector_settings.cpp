#include "sector_settings.h"

#include "file_state.h"
#include "ini_access.h"
#include "ini_document.h"
#include "replace_file.h"
#include "user_error.h"
#include "world_update.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

using namespace ini;

void SaveSectorSettings(const std::string& path, const std::vector<std::string>& entries, bool writeRain,
                        bool writeCold, int rain, int cold)
{
    IniAccess settings(path);
    for (const std::string& entry : entries) {
        const std::string section = "Sector " + entry;
        if (writeRain)
            settings.WriteInt(section, "RainChance", rain);
        if (writeCold)
            settings.WriteInt(section, "ColdChance", cold);
    }
    settings.Release();
}

struct SectorInspector::Cache {
    bool valid = false;
    bool suspect = false;
    std::string path;
    FileIdentity identity;
    IniDocument doc;
};

SectorInspector::SectorInspector() : cache_(std::make_unique<Cache>()) {}
SectorInspector::~SectorInspector() = default;

StoredTexts SectorInspector::StoredValueTexts(const std::string& settingsPath, Sector sector)
{
    Cache& c = *cache_;
    // One stat per call: the parsed copy is used only while the file on disk
    // is provably the one it was parsed from.
    const FileIdentity now = IdentityOf(settingsPath);
    if (!c.valid || c.suspect || c.path != settingsPath || now != c.identity) {
        FileContent content = ReadWholeFile(settingsPath);
        c.doc = content.outcome == ReadOutcome::Read ? IniDocument(content.bytes) : IniDocument();
        c.identity = content.outcome == ReadOutcome::Read ? content.identity : now;
        c.suspect = RecentlyChanged(c.identity);
        c.path = settingsPath;
        c.valid = true;
    }
    static const std::string kNotSet = "NOT SET";
    const std::string section = SectorSectionName(sector);
    if (!c.doc.HasSection(section))
        return {kNotSet, kNotSet};
    // A value that is there but does not convert shows as 0.
    auto text = [&](std::string_view key) {
        return c.doc.HasKey(section, key) ? std::to_string(c.doc.ReadInt(section, key, 0)) : kNotSet;
    };
    return {text("Rainchance"), text("Coldchance")};
}

namespace {

// The world save, read front to back once; a few bytes may be read again.
class FileSource : public UpdateSource {
public:
    FileSource(int fd, uint64_t size, std::string failure) : fd_(fd), size_(size), failure_(std::move(failure)) {}
    uint64_t size() const override { return size_; }

    size_t read(char* into, size_t max) override
    {
        if (fd_ < 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(fd_, into, max);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR)
                throw UserError(failure_);
        }
    }

    void readAt(uint64_t offset, char* into, size_t count) override
    {
        while (count > 0) {
            const ssize_t n = pread(fd_, into, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw UserError(failure_);
            into += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    uint64_t size_;
    std::string failure_;
};

class ReplaceSink : public UpdateSink {
public:
    explicit ReplaceSink(const std::string& path) : file(path) {}
    void write(std::string_view bytes) override { file.write(bytes); }
    ReplaceFile file;
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

void ApplyToWorldSave(const std::string& settingsPath, const std::string& worldSavePath,
                      const std::function<void(int)>& progress)
{
    progress(0);
    UpdatePlan plan;
    {
        // Reading does not fail: unreadable settings hold no sections.
        const FileContent settings = ReadWholeFile(settingsPath);
        if (settings.outcome == ReadOutcome::Read)
            plan = PlanFromSettings(IniDocument(settings.bytes));
    }
    if (plan.empty()) {
        for (int i = 0; i <= 96; ++i)
            progress(i);
        progress(97);
        return;
    }

    const std::string failure = "Unable to write to " + worldSavePath;
    Fd world;
    world.fd = open(worldSavePath.c_str(), O_RDONLY | O_CLOEXEC);
    // A world save that is there but cannot be read is never replaced by
    // the few sections this update would write.
    if (world.fd < 0 && errno != ENOENT)
        throw UserError(failure);
    struct stat before {};
    if (world.fd >= 0 && (fstat(world.fd, &before) != 0 || !S_ISREG(before.st_mode)))
        throw UserError(failure);
    if (world.fd >= 0)
        posix_fadvise(world.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    FileSource source(world.fd, world.fd >= 0 ? static_cast<uint64_t>(before.st_size) : 0, failure);
    std::optional<ReplaceSink> sink;
    try {
        const bool changed = StreamUpdate(
            plan, source,
            [&]() -> UpdateSink& {
                sink.emplace(worldSavePath);
                return *sink;
            },
            progress);
        if (changed) {
            // The game server (or anyone) changed the file while it was
            // read: replacing it now would throw that change away.
            struct stat after {};
            const bool existsNow = stat(worldSavePath.c_str(), &after) == 0;
            const bool same = world.fd >= 0
                                  ? existsNow && after.st_ino == before.st_ino && after.st_dev == before.st_dev &&
                                        after.st_size == before.st_size &&
                                        after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                                        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
                                  : !existsNow;
            if (!same)
                throw UserError(failure);
            sink->file.commit();
        }
    } catch (const ReplaceFileError&) {
        throw UserError(failure);
    }
    progress(97);
}

} // namespace nimbrel
