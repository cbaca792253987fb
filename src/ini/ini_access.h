#pragma once
// Reading and writing one INI file (the settings file or the world save)
// for the length of one operation.
//
// Names compare without regard to ASCII case. Reads see the file as it is
// on disk, plus this access's own writes. Writes are collected in memory and
// reach the disk only through Flush() (or Release()), all in one step: the
// new content replaces the file at once, so a failure or a crash leaves the
// old file whole. Equal content is not written at all.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrel {

class IniAccess {
public:
    // Reads nothing and cannot fail; a missing file reads as an empty one.
    explicit IniAccess(std::string path);
    // Releases unless an exception is passing through. A failure there
    // cannot be reported: call Release() to learn of it.
    ~IniAccess();
    IniAccess(const IniAccess&) = delete;
    IniAccess& operator=(const IniAccess&) = delete;

    // True when the section holds at least one key line.
    bool HasSection(std::string_view section);
    bool HasKey(std::string_view section, std::string_view key);
    // The key's value as a number, or fallback when it is missing or does
    // not convert.
    int32_t ReadInt(std::string_view section, std::string_view key, int32_t fallback);
    // Collects the write; it reaches the disk at Flush().
    void WriteInt(std::string_view section, std::string_view key, int32_t value);
    // Commits every collected write. Throws UserError "Unable to write to
    // <path>"; the file is then exactly as it was and the writes stay
    // collected.
    void Flush();
    // Flush(), then drop what was read.
    void Release();

    const std::string& path() const { return path_; }

private:
    struct State;
    void refresh();
    void load();

    std::string path_;
    std::unique_ptr<State> state_;
    int exceptionsAtOpen_;
};

} // namespace nimbrel
