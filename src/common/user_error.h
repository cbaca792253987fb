#pragma once
// A failure whose text is meant for the operator. Operations throw it; only
// the window's event dispatch and the command line turn it into a message.
#include <stdexcept>
#include <string>

namespace nimbrel {

class UserError : public std::runtime_error {
public:
    // text: what the window shows. file: the file concerned, where text
    // does not name it. reason: the system's cause, where text does not
    // hold it. The window shows only the text; a shell needs all three.
    explicit UserError(const std::string& text, std::string file = {}, std::string reason = {})
        : std::runtime_error(text), file_(std::move(file)), reason_(std::move(reason))
    {
    }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }
    // A reason that is itself what the operator must do: the window shows
    // it on a second line, a shell gets it as the whole line.
    UserError& tellReason()
    {
        tellReason_ = true;
        return *this;
    }
    bool reasonTold() const { return tellReason_; }

private:
    std::string file_;
    std::string reason_;
    bool tellReason_ = false;
};

// The error box's rule: a full stop is added when the text is not empty and
// its last character's code is greater than that of ".".
inline std::string WithFullStop(std::string text)
{
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text.push_back('.');
    return text;
}

// A line break or other control byte in a file name would break the line
// (or work the terminal): shown as \n, \t or \xNN instead.
inline std::string EscapeControls(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f)
            out += ch;
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return out;
}

// One line for a shell: the file first when the text does not name it, the
// text as the window shows it, and the system's reason in brackets when the
// text does not already hold it.
inline std::string OneLineMessage(const UserError& e)
{
    if (e.reasonTold()) // it names a file (a link's name as given, say)
        return EscapeControls(WithFullStop(e.reason()));
    const std::string text = e.what();
    std::string line;
    if (!e.file().empty() && text.find(e.file()) == std::string::npos)
        line = e.file() + ": ";
    line += WithFullStop(text);
    if (!e.reason().empty() && text.find(e.reason()) == std::string::npos)
        line += " (" + e.reason() + ")";
    return EscapeControls(line);
}

// What the window's error box says.
inline std::string WindowMessage(const std::exception& e)
{
    const auto* user = dynamic_cast<const UserError*>(&e);
    std::string text = WithFullStop(e.what());
    if (user && user->reasonTold())
        text += "\n" + WithFullStop(user->reason());
    return text;
}

} // namespace nimbrel
