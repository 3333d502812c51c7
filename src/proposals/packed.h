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

inline int wordsScore(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                      int length) {
    int differ = 0;
    for (std::size_t w = 0; w < words; ++w) differ += __builtin_popcountll(a[w] ^ b[w]);
    return length - differ;
}
