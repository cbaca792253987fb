#pragma once
// What one line of a world save does as the game server reads it, decided
// either from the whole line or from its bytes as they come, with where a
// chance's value lies for apply to rewrite it. A save may hold a line of
// hundreds of MB (a long text item); fed piece by piece, a line costs a few
// hundred bytes of state however long it is, and the answer is the one the
// whole line gives.
#include "world_weather.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

inline bool operator==(const ServerSection& a, const ServerSection& b)
{
    return a.map == b.map && a.position == b.position;
}

// How much of a section's name and of a chance's value a line's answer
// keeps: enough to show it, and to tell the names apply writes (no longer
// than "Sector 65535,65535,0,255"); a longer one is cut short.
inline constexpr size_t kLineTextKept = 64;

struct ServerLine {
    enum class Kind : uint8_t {
        Other,   // changes nothing: a comment, another key, no section
        Eof,     // "[EOF]": the server reads no further
        Section, // any other section line: ends the section before it
        Rain,    // "Rainchance=…" under a sector's section
        Cold,    // "Coldchance=…" under a sector's section
    };
    Kind kind = Kind::Other;
    bool blank = false;                   // the line holds blanks only
    std::optional<ServerSection> section; // Section: the position it names, if it names a sector
    // Section naming a sector: its name, trimmed; when not nameWhole, its
    // first kLineTextKept bytes.
    std::string name;
    bool nameWhole = true;
    StoredChance chance; // Rain, Cold: as the server reads it; NotSet: a reset of both chances
    // Rain, Cold: where the trimmed value lies in the line's text (an empty
    // one at the text's end), and its first kLineTextKept bytes.
    uint64_t valueBegin = 0, valueEnd = 0;
    std::string written;

    // The name, marked where cut short.
    std::string shownName() const { return nameWhole ? name : name + "\u2026"; }
    friend bool operator==(const ServerLine&, const ServerLine&) = default;
};

// A line's text, its ending ("\n", "\r\n") left off. Keys count only
// inSector: under the section line of a sector.
ServerLine ReadServerLine(std::string_view text, bool inSector);

// The same, from the line's bytes in pieces of any size, in a few hundred
// bytes however long the line.
class ServerLineStream {
public:
    explicit ServerLineStream(bool inSector) : inSector_(inSector) {}
    // More of the line; never its "\n".
    void feed(std::string_view bytes);
    // The line ended (at "\n" or the end of the file); a "\r" right before
    // that is the line's ending, no part of it.
    ServerLine finish();

    // ServerNumber a byte at a time.
    class Number {
    public:
        void put(char ch);
        std::optional<int32_t> value() const;
        bool failed() const { return state_ == State::Failed; }
        bool empty() const { return state_ == State::Lead; }
        // Whether a blank (' ') or a zero ('0') now changes nothing.
        bool idleOn(char ch) const;

    private:
        enum class State : uint8_t { Lead, Sign, Zero, ZeroX, Hex, Dec, Trail, Failed };
        State state_ = State::Lead;
        bool negative_ = false;
        int64_t v_ = 0;
    };

private:
    // ValueTail: a value that no longer converts, read on only for where
    // its last non-blank byte lies.
    enum class Phase : uint8_t { Lead, Bracket, Key, Value, ValueTail, Done };
    size_t idleRun(std::string_view bytes) const;
    void skip(std::string_view run);
    void tail(std::string_view bytes);
    void put(char ch);
    void putName(char ch);
    void putKey(char ch);
    void putValue(char ch);
    void keepName(std::string_view bytes);
    void keepValue(std::string_view bytes);
    bool nameFailed() const { return eof_ == kEofFailed && word_ == kWordFailed; }

    bool inSector_;
    Phase phase_ = Phase::Lead;
    bool pendingCr_ = false; // a "\r" held back: the line's ending if the line ends next
    uint64_t at_ = 0;        // the line's bytes taken so far
    ServerLine answer_;      // once Done

    // Section line: the name after "[" so far, read both as "EOF" and as a
    // sector's name; the name ends at the last "]", so the reading at each
    // "]" is kept until a later one replaces it.
    static constexpr uint8_t kEofFailed = 4, kWordFailed = 0xFF, kFields = 7;
    uint8_t eof_ = 0;  // blanks (0), "e", "o", "f" (3: matched, blanks may follow); kEofFailed
    uint8_t word_ = 0; // blanks (0), letters of "sector" (1 … 6), the blank after it, then kFields
    int count_ = 0;    // sector fields read before the current one
    int32_t fields_[4] = {0, 0, 0, 0};
    Number field_;
    ServerLine atClose_; // the line as read up to the last "]"; Other before the first
    std::string name_;   // the name from its first non-blank byte, up to kLineTextKept bytes
    bool nameStarted_ = false;
    bool nameCut_ = false; // a non-blank byte of the name did not fit

    // Key line: which of the two names, and how much of it matched.
    int key_ = -1;
    uint8_t keyAt_ = 0;
    Number value_;
    std::optional<uint64_t> valueBegin_;
    uint64_t valueEnd_ = 0;
    std::string written_; // the value from its first non-blank byte, up to kLineTextKept bytes
};

} // namespace nimbrel
