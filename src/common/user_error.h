#pragma once
// A failure whose text is meant for the operator. Operations throw it; only
// the window's event dispatch and the command line turn it into a message.
#include <stdexcept>
#include <string>

namespace nimbrel {

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& text) : std::runtime_error(text) {}
};

// The error box's rule: a full stop is added when the text is not empty and
// its last character's code is greater than that of ".".
inline std::string WithFullStop(std::string text)
{
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text.push_back('.');
    return text;
}

} // namespace nimbrel
