#include "server_line.h"

#include "grid.h"
#include "ini_text.h"

#include <cstring>

namespace nimbrel {

using namespace ini;

namespace {

constexpr std::string_view kKeyNames[2] = {"rainchance", "coldchance"};

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    const char lower = LowerAscii(ch);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

ServerLine ReadServerLine(std::string_view text, bool inSector)
{
    ServerLine line;
    const LineInfo info = ClassifyLine(text);
    if (info.kind == LineKind::Section) {
        const std::string_view name = info.name(text);
        if (NamesEqual(name, "EOF")) {
            line.kind = ServerLine::Kind::Eof;
        } else {
            line.kind = ServerLine::Kind::Section;
            line.section = ServerSectionOf(name);
        }
        return line;
    }
    if (!inSector || info.kind != LineKind::Key)
        return line;
    const std::string_view key = info.name(text);
    if (NamesEqual(key, kKeyNames[0]))
        line.kind = ServerLine::Kind::Rain;
    else if (NamesEqual(key, kKeyNames[1]))
        line.kind = ServerLine::Kind::Cold;
    else
        return line;
    line.chance = StoredChance::Of(ServerNumber(info.value(text)));
    return line;
}

// The states follow ServerNumber on the trimmed text: blanks, a sign, then
// decimal digits, or a 0 and hexadecimal digits (an "x" may follow the 0),
// then blanks only. A failure is final, which lets a long value be passed
// over once it fails; a run of leading zeros keeps it a number however long.
void ServerLineStream::Number::put(char ch)
{
    const bool blank = IsBlank(ch);
    switch (state_) {
    case State::Lead:
        if (blank)
            return;
        if (ch == '-' || ch == '+') {
            negative_ = ch == '-';
            state_ = State::Sign;
            return;
        }
        [[fallthrough]];
    case State::Sign:
        if (ch == '0')
            state_ = State::Zero;
        else if (ch >= '1' && ch <= '9') {
            v_ = ch - '0';
            state_ = State::Dec;
        } else
            state_ = State::Failed; // a blank after the sign too: "- 5" does not convert
        return;
    case State::Zero:
        if (ch == 'x' || ch == 'X') {
            state_ = State::ZeroX;
            return;
        }
        [[fallthrough]];
    case State::ZeroX:
    case State::Hex:
        if (const int d = HexValue(ch); d >= 0) {
            v_ = v_ * 16 + d;
            state_ = v_ > INT32_MAX ? State::Failed : State::Hex;
        } else
            state_ = blank && state_ != State::ZeroX ? State::Trail : State::Failed;
        return;
    case State::Dec:
        if (ch >= '0' && ch <= '9') {
            v_ = v_ * 10 + (ch - '0');
            if (v_ > INT32_MAX)
                state_ = State::Failed;
        } else
            state_ = blank ? State::Trail : State::Failed;
        return;
    case State::Trail:
        if (!blank)
            state_ = State::Failed;
        return;
    case State::Failed:
        return;
    }
}

bool ServerLineStream::Number::idleOn(char ch) const
{
    if (ch == ' ')
        return state_ == State::Lead || state_ == State::Trail;
    return ch == '0' && state_ == State::Hex && v_ == 0;
}

std::optional<int32_t> ServerLineStream::Number::value() const
{
    switch (state_) {
    case State::Zero:
    case State::Hex:
    case State::Dec:
    case State::Trail:
        return static_cast<int32_t>(negative_ ? -v_ : v_);
    default:
        return std::nullopt;
    }
}

void ServerLineStream::feed(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        if (phase_ == Phase::Done)
            return;
        if (!pendingCr_) {
            if (phase_ == Phase::Bracket && nameFailed()) {
                // Only whether one more "]" comes is left to know; once one
                // has, the line is a section line naming nothing.
                if (!std::memchr(bytes.data() + i, ']', bytes.size() - i))
                    return;
                answer_ = {ServerLine::Kind::Section, std::nullopt, {}};
                phase_ = Phase::Done;
                return;
            }
            i += idleRun(bytes.substr(i));
            if (i == bytes.size())
                return;
        }
        const char ch = bytes[i++];
        if (pendingCr_) {
            pendingCr_ = false;
            put('\r');
            if (phase_ == Phase::Done)
                return;
        }
        if (ch == '\r')
            pendingCr_ = true;
        else
            put(ch);
    }
}

// The bytes at the start of `bytes` that leave every state as it is: runs
// of blanks around names and values, and the leading zeros of a number,
// which a long line may hold by the million.
size_t ServerLineStream::idleRun(std::string_view bytes) const
{
    bool blanks = false, zeros = false;
    switch (phase_) {
    case Phase::Lead:
        blanks = true;
        break;
    case Phase::Key:
        blanks = key_ >= 0 && keyAt_ == kKeyNames[static_cast<size_t>(key_)].size();
        break;
    case Phase::Value:
        blanks = value_.idleOn(' ');
        zeros = value_.idleOn('0');
        break;
    case Phase::Bracket: {
        const bool inField = word_ == kFields;
        blanks = (eof_ == 0 || eof_ == 3 || eof_ == kEofFailed) &&
                 (word_ == 0 || word_ == kWordFailed || (inField && field_.idleOn(' ')));
        zeros = inField && field_.idleOn('0'); // past "sector ": no "EOF" any more
        break;
    }
    case Phase::Done:
        break;
    }
    size_t n = 0;
    if (blanks)
        while (n < bytes.size() && IsBlank(bytes[n]))
            ++n;
    else if (zeros)
        while (n < bytes.size() && bytes[n] == '0')
            ++n;
    return n;
}

void ServerLineStream::put(char ch)
{
    switch (phase_) {
    case Phase::Lead:
        if (IsBlank(ch))
            return;
        if (ch == '[') {
            phase_ = Phase::Bracket;
        } else if (ch == ';' || !inSector_) {
            phase_ = Phase::Done; // a comment; or a key outside a sector's section
        } else {
            phase_ = Phase::Key;
            putKey(ch);
        }
        return;
    case Phase::Bracket:
        putName(ch);
        return;
    case Phase::Key:
        putKey(ch);
        return;
    case Phase::Value:
        value_.put(ch);
        if (value_.failed()) {
            answer_ = {key_ == 0 ? ServerLine::Kind::Rain : ServerLine::Kind::Cold, std::nullopt,
                       StoredChance::Of(std::nullopt)};
            phase_ = Phase::Done;
        }
        return;
    case Phase::Done:
        return;
    }
}

// The name between "[" and the last "]", trimmed: "EOF", or "sector", a
// blank and up to four fields as ServerSectionOf reads them.
void ServerLineStream::putName(char ch)
{
    if (ch == ']') {
        atClose_ = {ServerLine::Kind::Section, std::nullopt, {}};
        if (eof_ == 3)
            atClose_.kind = ServerLine::Kind::Eof;
        else if (word_ == kFields && count_ >= 1)
            if (const auto last = field_.value()) {
                int32_t f[4] = {fields_[0], fields_[1], fields_[2], fields_[3]};
                f[count_] = *last;
                const Sector s{f[0], f[1]};
                if (f[3] >= 0 && f[3] <= 255 && s.x >= 0 && s.y >= 0 && s.x % kSectorSize == 0 &&
                    s.y % kSectorSize == 0)
                    atClose_.section = ServerSection{f[3], s};
            }
        // A "]" inside the name: neither "EOF" nor a sector any more.
        eof_ = kEofFailed;
        word_ = kWordFailed;
        return;
    }
    const bool blank = IsBlank(ch);
    if (eof_ != kEofFailed) {
        if (blank)
            eof_ = eof_ == 0 || eof_ == 3 ? eof_ : kEofFailed;
        else
            eof_ = eof_ < 3 && LowerAscii(ch) == "eof"[eof_] ? static_cast<uint8_t>(eof_ + 1) : kEofFailed;
    }
    if (word_ == kWordFailed)
        return;
    if (word_ == kFields) {
        if (ch != ',') {
            field_.put(ch);
            if (field_.failed())
                word_ = kWordFailed;
            return;
        }
        const auto v = field_.value();
        if (!v || count_ == 3) { // a field that is no number, or a fifth one
            word_ = kWordFailed;
            return;
        }
        fields_[count_++] = *v;
        field_ = Number();
    } else if (word_ == 0 && blank) {
        // blanks before the name
    } else if (word_ < 6 && LowerAscii(ch) == "sector"[word_]) {
        ++word_;
    } else if (word_ == 6 && blank) {
        word_ = kFields;
        field_.put(ch);
    } else {
        word_ = kWordFailed;
    }
}

void ServerLineStream::putKey(char ch)
{
    if (key_ < 0) {
        const char lower = LowerAscii(ch);
        key_ = lower == 'r' ? 0 : lower == 'c' ? 1 : 2;
        if (key_ == 2) {
            phase_ = Phase::Done; // another key, or no key line at all
            return;
        }
        keyAt_ = 1;
        return;
    }
    const std::string_view name = kKeyNames[static_cast<size_t>(key_)];
    if (keyAt_ < name.size() && LowerAscii(ch) == name[keyAt_])
        ++keyAt_;
    else if (keyAt_ == name.size() && ch == '=')
        phase_ = Phase::Value;
    else if (!(keyAt_ == name.size() && IsBlank(ch)))
        phase_ = Phase::Done; // another name, or none before an "="
}

ServerLine ServerLineStream::finish()
{
    pendingCr_ = false; // the line's ending
    switch (phase_) {
    case Phase::Bracket:
        return atClose_;
    case Phase::Value:
        return {key_ == 0 ? ServerLine::Kind::Rain : ServerLine::Kind::Cold, std::nullopt,
                StoredChance::Of(value_.value())};
    case Phase::Done:
        return answer_;
    default:
        return {};
    }
}

} // namespace nimbrel
