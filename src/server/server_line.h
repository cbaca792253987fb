#pragma once
// What one line of a world save does as the game server reads it, decided
// either from the whole line or from its bytes as they come. A save may
// hold a line of hundreds of MB (a long text item); fed piece by piece, a
// line costs a few bytes of state however long it is, and the answer is
// the one the whole line gives.
#include "world_weather.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel {

inline bool operator==(const ServerSection& a, const ServerSection& b)
{
    return a.map == b.map && a.sector == b.sector;
}

struct ServerLine {
    enum class Kind : uint8_t {
        Other,   // changes nothing: a comment, another key, no section
        Eof,     // "[EOF]": the server reads no further
        Section, // any other section line: ends the section before it
        Rain,    // "Rainchance=…" under a sector's section
        Cold,    // "Coldchance=…" under a sector's section
    };
    Kind kind = Kind::Other;
    std::optional<ServerSection> section; // Section: the sector it names, if it names one
    StoredChance chance;                  // Rain, Cold: the value as the server reads it

    friend bool operator==(const ServerLine&, const ServerLine&) = default;
};

// A line's text, its ending ("\n", "\r\n") left off. Keys count only
// inSector: under the section line of a sector.
ServerLine ReadServerLine(std::string_view text, bool inSector);

// The same, from the line's bytes in pieces of any size.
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
        // Whether a blank (' ') or a zero ('0') now changes nothing.
        bool idleOn(char ch) const;

    private:
        enum class State : uint8_t { Lead, Sign, Zero, ZeroX, Hex, Dec, Trail, Failed };
        State state_ = State::Lead;
        bool negative_ = false;
        int64_t v_ = 0;
    };

private:
    enum class Phase : uint8_t { Lead, Bracket, Key, Value, Done };
    size_t idleRun(std::string_view bytes) const;
    void put(char ch);
    void putName(char ch);
    void putKey(char ch);
    bool nameFailed() const { return eof_ == kEofFailed && word_ == kWordFailed; }

    bool inSector_;
    Phase phase_ = Phase::Lead;
    bool pendingCr_ = false; // a "\r" held back: the line's ending if the line ends next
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

    // Key line: which of the two names, and how much of it matched.
    int key_ = -1;
    uint8_t keyAt_ = 0;
    Number value_;
};

} // namespace nimbrel
