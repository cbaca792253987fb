#pragma once
// Replacing a file's whole content in one step: the new bytes go to a hidden
// temporary file beside it, are synced, and are renamed over the file, so a
// crash or a failure leaves either the old file or the new one, never half.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel {

// A failed step of replacing a file; reason() is the system's text.
class ReplaceFileError : public std::runtime_error {
public:
    explicit ReplaceFileError(const std::string& reason) : std::runtime_error(reason) {}
    std::string reason() const { return what(); }
};

class ReplaceFile {
public:
    // Prepares to replace `path` (a symbolic link is followed and its target
    // replaced). Throws ReplaceFileError when no new content can be made.
    explicit ReplaceFile(const std::string& path);
    ~ReplaceFile(); // without commit(): nothing changes, nothing is left behind
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    void write(std::string_view bytes);
    // Makes the written bytes the file's content, keeping its permission
    // bits. Throws ReplaceFileError; the file is then as it was.
    void commit();
    // The path actually replaced, after following links.
    const std::string& target() const { return target_; }
    // True when the file's directory admits no new file and the content will
    // be rewritten in place at commit (not atomic, but the only way left).
    bool inPlace() const { return inPlace_; }

    // Test hook: called with a step's name ("create", "write", "sync",
    // "chmod", "link", "rename", "rewrite") before that step; a non-zero
    // errno value makes the step fail as if the system had refused it.
    static int (*failureHook)(const char* step);

private:
    void step(const char* name);
    static int injected(const char* name);
    void cleanup() noexcept;

    std::string target_;
    std::string tempName_; // set once the temporary file has a name
    int fd_ = -1;
    unsigned mode_ = 0;
    bool existed_ = false;
    bool anonymous_ = false; // O_TMPFILE: no name until commit
    bool inPlace_ = false;
    bool committed_ = false;
};

} // namespace nimbrel
