#pragma once
// Stored chances in test tables: short names, and a readable print.
#include "sector_weather.h"

#include <ostream>
#include <string>

namespace nimbrel {
inline void PrintTo(const StoredChance& c, std::ostream* os)
{
    using S = StoredChance::State;
    *os << (c.state == S::NotSet ? "not set" : c.state == S::NotANumber ? "not a number" : std::to_string(c.value));
}
} // namespace nimbrel

namespace nimbrel::testing {

using S = StoredChance::State;

inline StoredChance Num(int32_t v) { return {S::Number, v}; }
inline const StoredChance kUnset{};
inline const StoredChance kNaN{S::NotANumber, 0};

} // namespace nimbrel::testing
