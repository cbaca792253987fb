#include "replace_internal.h"

#include <cctype>
#include <fcntl.h>
#include <random>

namespace nimbrel {

using namespace detail;

namespace detail {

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
    if (name.size() < head.size() + 8 + 4 || name.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    const std::string tail = name.substr(head.size() + 8);
    kind = tail == ".swap.tmp" ? Hidden::Swap : tail == ".kept.tmp" ? Hidden::Kept : Hidden::Temp;
    return kind != Hidden::Temp || tail == ".tmp";
}

std::string LinkHidden(const std::string& path, const WritePlace& place, Hidden kind)
{
    for (int attempt = 0;; ++attempt) {
        std::string name = HiddenName(place.name(), kind);
        if (Observed("link", linkat(AT_FDCWD, path.c_str(), place.dir(), name.c_str(), AT_SYMLINK_FOLLOW)) == 0)
            return name;
        if (errno != EEXIST || attempt > 100)
            return {};
    }
}

} // namespace detail

} // namespace nimbrel
