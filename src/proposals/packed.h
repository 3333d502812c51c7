// Sequences of '0' and '1' as bits, 64 markers a word, so that the
// similarity of two sequences is their length less the bits that differ.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// False when `s` holds anything but '0' and '1'.
inline bool packInto(const std::string& s, std::size_t words, std::uint64_t* out) {
    std::fill(out, out + words, std::uint64_t{0});
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '1')
            out[i / 64] |= std::uint64_t{1} << (i % 64);
        else if (s[i] != '0')
            return false;
    }
    return true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__POPCNT__)
#define ZOREZAVE_POPCNT_AT_RUN_TIME 1
#include <cpuid.h>
// Whether this processor has the popcount instruction, asked once at load.
inline bool detectPopcount() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_POPCNT) != 0;
}
inline const bool kHasPopcount = detectPopcount();
#endif

// Bits set in `x`, counted in a few shifts and masks.
inline int portableBitCount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// Bits set in `x`. x86-64's baseline has no popcount instruction, so without
// -mpopcnt __builtin_popcountll is a call into libgcc; there the instruction
// is used when the processor has it (asked with cpuid, so no loader support
// for function clones is needed: R's build, static and sanitizer builds and
// valgrind all take this path alike), else the portable count.
inline int bitCount(std::uint64_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return __builtin_popcountll(x);
#else
#ifdef ZOREZAVE_POPCNT_AT_RUN_TIME
    if (kHasPopcount) {
        std::uint64_t count;
        __asm__("popcntq %1, %0" : "=r"(count) : "rm"(x) : "cc");
        return static_cast<int>(count);
    }
#endif
    return portableBitCount(x);
#endif
}

inline int wordsScore(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                      int length) {
    int differ = 0;
    for (std::size_t w = 0; w < words; ++w) differ += bitCount(a[w] ^ b[w]);
    return length - differ;
}
