// The bit counts behind the dictionary's pair scores: the portable count and
// the one a build uses (the instruction where the processor has it) against
// a count bit by bit, and the packed similarity against the characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proposals/packed.h"

namespace {

int bitByBit(std::uint64_t x) {
    int n = 0;
    for (; x != 0; x >>= 1) n += static_cast<int>(x & 1);
    return n;
}

TEST(BitCount, AgreesWithCountingBitByBit) {
    struct Case {
        std::uint64_t word;
        int bits;
    };
    const Case cases[] = {{0, 0},
                          {1, 1},
                          {std::uint64_t{1} << 63, 1},
                          {~std::uint64_t{0}, 64},
                          {0x5555555555555555ULL, 32},
                          {0xAAAAAAAAAAAAAAAAULL, 32},
                          {0x00000000FFFFFFFFULL, 32},
                          {0xFF00FF00FF00FF00ULL, 32},
                          {0x8000000000000001ULL, 2},
                          {0x7FFFFFFFFFFFFFFFULL, 63}};
    for (const Case& c : cases) {
        EXPECT_EQ(portableBitCount(c.word), c.bits) << std::hex << c.word;
        EXPECT_EQ(bitCount(c.word), c.bits) << std::hex << c.word;
    }
    // Words of every density, from a fixed linear congruential sequence.
    std::uint64_t state = 12345;
    for (int k = 0; k < 10000; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t word = state & (state >> (k % 64));
        ASSERT_EQ(portableBitCount(word), bitByBit(word)) << std::hex << word;
        ASSERT_EQ(bitCount(word), bitByBit(word)) << std::hex << word;
    }
}

TEST(WordsScore, IsTheNumberOfAgreeingMarkersAcrossWords) {
    // 130 markers: three words, the last one partly filled.
    const int L = 130;
    std::string a(L, '0'), b(L, '0');
    for (int i = 0; i < L; ++i) {
        a[i] = (i % 3 == 0) ? '1' : '0';
        b[i] = (i % 5 == 0 || i == 63 || i == 64 || i == 129) ? '1' : '0';
    }
    int agree = 0;
    for (int i = 0; i < L; ++i) agree += a[i] == b[i];
    const std::size_t words = (L + 63) / 64;
    std::vector<std::uint64_t> pa(words), pb(words);
    ASSERT_TRUE(packInto(a, words, pa.data()));
    ASSERT_TRUE(packInto(b, words, pb.data()));
    EXPECT_EQ(wordsScore(pa.data(), pb.data(), words, L), agree);
    EXPECT_EQ(wordsScore(pa.data(), pa.data(), words, L), L);
    EXPECT_FALSE(packInto("01x", 1, pa.data()));
}

}  // namespace
