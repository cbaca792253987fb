#pragma once
// The "[" bytes of a world save that may start a section line, found 64
// bytes at a time with the widest vector instructions the processor has.
// A save's section lines lie about a hundred bytes apart; most of its bytes
// are items and characters, so this search is where apply spends its own
// time.

#include <cstddef>
#include <cstdint>

namespace nimbrel::ini {

enum class VectorWidth { Bytes1, Bytes16, Bytes32, Bytes64 };

// The widest this processor and this build can use.
VectorWidth WidestVectors();

// Which "[" a search wants: every one, or (filtered) those followed by a
// byte that may start a name the scan looks for: a blank, "e" of EOF or
// `letter`, in either case. Case is folded by setting bit 0x20, so a few
// other bytes pass too (NUL, ")"): callers look at the name anyway.
struct BracketWanted {
    bool filtered = false;
    char letter = 0;
};

// From `from`, block after block of 64 bytes, as long as a block and the
// byte after it lie before end: the first block holding a wanted "[", with
// *mask telling where (bit i: from + i). Where none is found, the first
// block not looked at, with *mask 0. Every width gives the same answer.
const char* NextBracketBlock(VectorWidth width, const char* from, const char* end, const BracketWanted& wanted,
                             uint64_t* mask);

} // namespace nimbrel::ini
