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
            if (line.section) {
                line.nameWhole = name.size() <= kLineTextKept;
                line.name = name.substr(0, kLineTextKept);
            }
        }
        return line;
    }
    line.blank = IsBlankText(text);
    if (!inSector || info.kind != LineKind::Key)
        return line;
    const std::string_view key = info.name(text);
    if (NamesEqual(key, kKeyNames[0]))
        line.kind = ServerLine::Kind::Rain;
    else if (NamesEqual(key, kKeyNames[1]))
        line.kind = ServerLine::Kind::Cold;
    else
        return line;
    line.chance = ServerChance(info.value(text));
    line.valueBegin = info.valueBegin;
    line.valueEnd = info.valueEnd;
    line.written = info.value(text).substr(0, kLineTextKept);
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
                answer_ = {};
                answer_.kind = ServerLine::Kind::Section;
                phase_ = Phase::Done;
                return;
            }
            if (phase_ == Phase::ValueTail) {
                tail(bytes.substr(i));
                return;
            }
            const size_t run = idleRun(bytes.substr(i));
            skip(bytes.substr(i, run));
            i += run;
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
    case Phase::ValueTail:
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

// A run idleRun found: it changes no state, only where the text lies.
void ServerLineStream::skip(std::string_view run)
{
    if (run.empty())
        return;
    const bool blanks = IsBlank(run.front());
    if (phase_ == Phase::Bracket && (nameStarted_ || !blanks)) {
        nameStarted_ = true;
        keepName(run);
    } else if (phase_ == Phase::Value) {
        if (!blanks) { // leading zeros, after the first digit
            valueBegin_ = valueBegin_.value_or(at_);
            valueEnd_ = at_ + run.size();
        }
        if (valueBegin_)
            keepValue(run);
    }
    at_ += run.size();
}

// The rest of a value that does not convert: only its last non-blank byte
// is looked for. A "\r" ending the piece may be the line's ending.
void ServerLineStream::tail(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (bytes.back() == '\r') {
        pendingCr_ = true;
        bytes.remove_suffix(1);
    }
    keepValue(bytes);
    for (size_t j = bytes.size(); j > 0; --j)
        if (!IsBlank(bytes[j - 1])) {
            valueEnd_ = at_ + j;
            break;
        }
    at_ += bytes.size();
}

void ServerLineStream::keepName(std::string_view bytes)
{
    const size_t room = kLineTextKept - name_.size();
    name_.append(bytes.substr(0, room));
    if (bytes.size() > room && !IsBlankText(bytes.substr(room)))
        nameCut_ = true;
}

void ServerLineStream::keepValue(std::string_view bytes)
{
    written_.append(bytes.substr(0, kLineTextKept - written_.size()));
}

void ServerLineStream::put(char ch)
{
    switch (phase_) {
    case Phase::Lead:
        if (IsBlank(ch))
            break;
        if (ch == '[') {
            phase_ = Phase::Bracket;
        } else if (ch == ';' || !inSector_) {
            phase_ = Phase::Done; // a comment; or a key outside a sector's section
        } else {
            phase_ = Phase::Key;
            putKey(ch);
        }
        break;
    case Phase::Bracket:
        putName(ch);
        break;
    case Phase::Key:
        putKey(ch);
        break;
    case Phase::Value:
    case Phase::ValueTail:
        putValue(ch);
        break;
    case Phase::Done:
        break;
    }
    ++at_;
}

void ServerLineStream::putValue(char ch)
{
    if (!IsBlank(ch)) {
        valueBegin_ = valueBegin_.value_or(at_);
        valueEnd_ = at_ + 1;
    }
    if (valueBegin_)
        keepValue(std::string_view(&ch, 1));
    if (phase_ == Phase::Value) {
        value_.put(ch);
        if (value_.failed())
            phase_ = Phase::ValueTail;
    }
}

// The name between "[" and the last "]", trimmed: "EOF", or "sector", a
// blank and up to four fields as ServerSectionOf reads them.
void ServerLineStream::putName(char ch)
{
    const bool blank = IsBlank(ch);
    if (ch == ']') {
        atClose_ = {};
        atClose_.kind = ServerLine::Kind::Section;
        if (eof_ == 3)
            atClose_.kind = ServerLine::Kind::Eof;
        else if (word_ == kFields && count_ >= 1)
            if (const auto last = field_.value()) {
                int32_t f[4] = {fields_[0], fields_[1], fields_[2], fields_[3]};
                f[count_] = *last;
                if (f[3] >= 0 && f[3] <= 255) {
                    atClose_.section = ServerSection{f[3], {f[0], f[1]}};
                    atClose_.nameWhole = !nameCut_;
                    std::string_view name = name_;
                    while (!nameCut_ && !name.empty() && IsBlank(name.back()))
                        name.remove_suffix(1);
                    atClose_.name = name;
                }
            }
        // A "]" inside the name: neither "EOF" nor a sector any more.
        eof_ = kEofFailed;
        word_ = kWordFailed;
        keepName("]");
        return;
    }
    if (nameStarted_ || !blank) {
        nameStarted_ = true;
        keepName(std::string_view(&ch, 1));
    }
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
    case Phase::Lead: {
        ServerLine blank;
        blank.blank = true;
        return blank;
    }
    case Phase::Bracket:
        return atClose_;
    case Phase::Value:
    case Phase::ValueTail: {
        ServerLine line;
        line.kind = key_ == 0 ? ServerLine::Kind::Rain : ServerLine::Kind::Cold;
        if (phase_ == Phase::ValueTail)
            line.chance = StoredChance::Of(std::nullopt);
        else if (!value_.empty())
            line.chance = StoredChance::Server(value_.value());
        // else empty: a reset, NotSet
        line.valueBegin = valueBegin_.value_or(at_);
        line.valueEnd = valueBegin_ ? valueEnd_ : at_;
        line.written = written_.substr(0, static_cast<size_t>(line.valueEnd - line.valueBegin));
        return line;
    }
    case Phase::Done:
        return answer_;
    case Phase::Key:
        break;
    }
    return {};
}

} // namespace nimbrel
