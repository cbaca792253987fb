/*
 * Builds and recognises the hidden names beside a file: ".BASE.", eight random characters, then a
 * tail for the kind; HiddenName assembles one from RandomSuffix, and IsOurTempName checks that
 * shape and reads the kind back from the tail.
 */
#include "hidden_names.h"

#include <cctype>
#include <random>

namespace nimbrel::detail {

std::string RandomSuffix()
{
    static std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char& ch : s)
        ch = digits[rng() % (sizeof digits - 1)];
    return s;
}

std::string HiddenName(const std::string& base, Hidden kind)
{
    return "." + base + "." + RandomSuffix() +
           (kind == Hidden::Swap ? ".swap.tmp" : kind == Hidden::Kept ? ".kept.tmp" : ".tmp");
}

bool IsOurTempName(const std::string& name, const std::string& base, Hidden& kind)
{
    const std::string head = "." + base + ".";
    // Four is the shortest tail, ".tmp": for base "a", a name under 15 characters never matches.
    if (name.size() < head.size() + 8 + 4 || name.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    const std::string tail = name.substr(head.size() + 8);
    kind = tail == ".swap.tmp" ? Hidden::Swap : tail == ".kept.tmp" ? Hidden::Kept : Hidden::Temp;
    // An unknown tail also yields Temp, so Temp is accepted only for exactly ".tmp".
    return kind != Hidden::Temp || tail == ".tmp";
}

} // namespace nimbrel::detail
