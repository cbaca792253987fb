/*
 * Scans text in 64-byte blocks for the first block containing a '[' and returns that block's start
 * with a mask, where bit i marks byte i. With the filter on, a bracket counts only if the byte
 * after it, once bit 0x20 is set, equals a space, a tab, 'e' or the wanted letter, also with 0x20
 * set. WidestVectors picks once per process the widest vector set the CPU reports, and
 * NextBracketBlock dispatches to the matching scanner. Every scanner reads only whole blocks lying
 * strictly before end. When none matched it returns where it stopped with mask 0, leaving the tail
 * to the caller.
 */
#include "bracket_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NIMBREL_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace nimbrel::ini {

namespace {

constexpr size_t kBlock = 64;

// The byte after "[" as the filter sees it.
inline bool WantedAfter(unsigned char next, const BracketWanted& w)
{
    // Setting bit 0x20 folds ASCII upper case to lower, so 'E' (0x45) becomes 'e' (0x65). A tab
    // (0x09) becomes 0x29, which is why the tab is compared as '\t' | 0x20.
    const unsigned char f = next | 0x20;
    return f == ' ' || f == ('\t' | 0x20) || f == 'e' || f == static_cast<unsigned char>(w.letter | 0x20);
}

const char* Scalar(const char* p, const char* end, const BracketWanted& w, uint64_t* mask)
{
    // The strict > keeps p[64] inside the text, since the filter reads one byte past each block. A
    // block ending exactly at end is left to the caller.
    for (; end - p > static_cast<std::ptrdiff_t>(kBlock); p += kBlock) {
        uint64_t m = 0;
        for (size_t i = 0; i < kBlock; ++i)
            if (p[i] == '[' && (!w.filtered || WantedAfter(static_cast<unsigned char>(p[i + 1]), w)))
                m |= uint64_t{1} << i;
        // Stops at the first block with any wanted bracket.
        if (m) {
            *mask = m;
            return p;
        }
    }
    *mask = 0;
    // Here p is the first byte not scanned, with at most 64 bytes left before end.
    return p;
}

#if NIMBREL_X86_VECTORS

const char* Sse2(const char* p, const char* end, const BracketWanted& w, uint64_t* mask)
{
    const __m128i bracket = _mm_set1_epi8('[');
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t' | 0x20), e = _mm_set1_epi8('e');
    const __m128i letter = _mm_set1_epi8(static_cast<char>(w.letter | 0x20));
    for (; end - p > static_cast<std::ptrdiff_t>(kBlock); p += kBlock) {
        uint64_t m = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            // Each 16-byte compare yields one bit per byte through movemask. That bit is shifted
            // into its quarter of the 64-bit mask.
            m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bracket)))) << (16 * i);
        }
        // A block with no bracket skips the filter's extra loads.
        if (!m)
            continue;
        if (w.filtered) {
            uint64_t ok = 0;
            for (int i = 0; i < 4; ++i) {
                // Loading at p + 1 puts the byte after p[i] in lane i. The last lane reads p[64],
                // which the loop condition keeps in range.
                const __m128i n =
                    _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1)), fold);
                const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(n, blank), _mm_cmpeq_epi8(n, tab)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(n, e), _mm_cmpeq_epi8(n, letter)));
                ok |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * i);
            }
            // Keeps only the brackets whose next byte passed.
            m &= ok;
            if (!m)
                continue;
        }
        *mask = m;
        return p;
    }
    *mask = 0;
    return p;
}

// The target attribute compiles AVX2 code for this function alone. It runs only on a CPU that
// supports AVX2.
__attribute__((target("avx2"))) const char* Avx2(const char* p, const char* end, const BracketWanted& w,
                                                  uint64_t* mask)
{
    const __m256i bracket = _mm256_set1_epi8('[');
    const __m256i fold = _mm256_set1_epi8(0x20);
    const __m256i blank = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t' | 0x20), e = _mm256_set1_epi8('e');
    const __m256i letter = _mm256_set1_epi8(static_cast<char>(w.letter | 0x20));
    for (; end - p > static_cast<std::ptrdiff_t>(kBlock); p += kBlock) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // Two 32-byte halves: bytes 32 to 63 land in bits 32 to 63.
        uint64_t m = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, bracket)))) |
                     uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, bracket)))) << 32;
        if (!m)
            continue;
        if (w.filtered) {
            uint64_t ok = 0;
            for (int i = 0; i < 2; ++i) {
                const __m256i n =
                    _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1)), fold);
                const __m256i hit =
                    _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(n, blank), _mm256_cmpeq_epi8(n, tab)),
                                    _mm256_or_si256(_mm256_cmpeq_epi8(n, e), _mm256_cmpeq_epi8(n, letter)));
                // The second half's verdicts are shifted into the upper 32 bits, matching m.
                ok |= uint64_t(uint32_t(_mm256_movemask_epi8(hit))) << (32 * i);
            }
            m &= ok;
            if (!m)
                continue;
        }
        *mask = m;
        return p;
    }
    *mask = 0;
    return p;
}

__attribute__((target("avx512f,avx512bw"))) const char* Avx512(const char* p, const char* end,
                                                               const BracketWanted& w, uint64_t* mask)
{
    const __m512i bracket = _mm512_set1_epi8('[');
    const __m512i fold = _mm512_set1_epi8(0x20);
    const __m512i blank = _mm512_set1_epi8(' '), tab = _mm512_set1_epi8('\t' | 0x20), e = _mm512_set1_epi8('e');
    const __m512i letter = _mm512_set1_epi8(static_cast<char>(w.letter | 0x20));
    for (; end - p > static_cast<std::ptrdiff_t>(kBlock); p += kBlock) {
        // AVX-512BW compares return a 64-bit mask directly, one bit per byte, with no movemask
        // step.
        uint64_t m = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), bracket);
        if (!m)
            continue;
        if (w.filtered) {
            // One unaligned load at p + 1 covers the next byte of all 64 positions.
            const __m512i n = _mm512_or_si512(_mm512_loadu_si512(p + 1), fold);
            m &= _mm512_cmpeq_epi8_mask(n, blank) | _mm512_cmpeq_epi8_mask(n, tab) | _mm512_cmpeq_epi8_mask(n, e) |
                 _mm512_cmpeq_epi8_mask(n, letter);
            if (!m)
                continue;
        }
        *mask = m;
        return p;
    }
    *mask = 0;
    return p;
}

#endif

} // namespace

VectorWidth WidestVectors()
{
#if NIMBREL_X86_VECTORS
    // A function-local static is initialised once, even with several threads, so CPU detection
    // runs only on the first call.
    static const VectorWidth widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw"))
            return VectorWidth::Bytes64;
        if (__builtin_cpu_supports("avx2"))
            return VectorWidth::Bytes32;
        // SSE2 is part of every x86-64 CPU, so 16 bytes is the narrowest vector case.
        return VectorWidth::Bytes16;
    }();
    return widest;
#else
    // Builds without x86-64 GCC or Clang have only the byte-by-byte scanner.
    return VectorWidth::Bytes1;
#endif
}

const char* NextBracketBlock(VectorWidth width, const char* from, const char* end, const BracketWanted& wanted,
                             uint64_t* mask)
{
    // Any width not listed, including Bytes1 and every width on non-x86 builds, falls through to
    // the scalar scanner.
    switch (width) {
#if NIMBREL_X86_VECTORS
    case VectorWidth::Bytes64:
        return Avx512(from, end, wanted, mask);
    case VectorWidth::Bytes32:
        return Avx2(from, end, wanted, mask);
    case VectorWidth::Bytes16:
        return Sse2(from, end, wanted, mask);
#endif
    default:
        return Scalar(from, end, wanted, mask);
    }
}

} // namespace nimbrel::ini
