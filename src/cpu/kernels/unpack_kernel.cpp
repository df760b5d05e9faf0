// Reading a bit-sliced row back as one byte per cell. Reading a grid back is done every
// generation by sweeps (to hash it) and every sample (to count it), so it should cost no more
// than a fraction of a step: each build spreads bits to bytes as wide as its vector unit allows.
// Compiled once per instruction set.
#include <cstring>

#include "cpu/kernel_jobs.hpp"

#if defined(__AVX512F__) && defined(__AVX512BW__)
#include <immintrin.h>
#define MORVANTO_UNPACK_AVX512
#elif defined(__AVX2__)
#include <immintrin.h>
#define MORVANTO_UNPACK_AVX2
#endif

namespace morvanto::cpu::MORVANTO_CPU_ISA {

namespace {

#if defined(MORVANTO_UNPACK_AVX512)

// A 64-bit mask register turns into 64 bytes in one instruction.
void unpack_word(std::uint64_t bits, std::uint8_t* cells, std::uint32_t count) {
    const __m512i ones = _mm512_set1_epi8(1);
    if (count == 64) {
        _mm512_storeu_si512(cells, _mm512_maskz_mov_epi8(bits, ones));
    } else {
        const __mmask64 kept = (std::uint64_t{1} << count) - 1;
        _mm512_mask_storeu_epi8(cells, kept, _mm512_maskz_mov_epi8(bits, ones));
    }
}

#elif defined(MORVANTO_UNPACK_AVX2)

// 32 cells: byte j of the vector takes source byte j / 8 and tests bit j % 8 of it.
inline __m256i spread_32(std::uint32_t bits) {
    const __m256i byte_of_cell =
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                         2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit_of_cell = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), byte_of_cell);
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit_of_cell), bit_of_cell);
    return _mm256_and_si256(set, _mm256_set1_epi8(1));
}

void unpack_word(std::uint64_t bits, std::uint8_t* cells, std::uint32_t count) {
    const __m256i low = spread_32(static_cast<std::uint32_t>(bits));
    const __m256i high = spread_32(static_cast<std::uint32_t>(bits >> 32));
    if (count == 64) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + 32), high);
        return;
    }
    alignas(32) std::uint8_t spread[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(spread), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(spread + 32), high);
    std::memcpy(cells, spread, count);
}

#else

// Byte b spread to eight bytes, bit j of b to byte j: a 2 KB table that stays in L1, as the
// oldest processors of the architecture have no instruction that does it.
struct SpreadTable {
    std::uint8_t cells[256][8];
};

constexpr SpreadTable make_spread_table() {
    SpreadTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned j = 0; j < 8; ++j) {
            table.cells[b][j] = static_cast<std::uint8_t>((b >> j) & 1u);
        }
    }
    return table;
}

constexpr SpreadTable kSpread = make_spread_table();

void unpack_word(std::uint64_t bits, std::uint8_t* cells, std::uint32_t count) {
    std::uint32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        std::memcpy(cells + done, kSpread.cells[(bits >> done) & 0xffu], 8);
    }
    if (done < count) {
        std::memcpy(cells + done, kSpread.cells[(bits >> done) & 0xffu], count - done);
    }
}

#endif

}  // namespace

void unpack_two_state_row(const std::uint64_t* words, std::uint32_t width, std::uint8_t* cells) {
    const std::uint32_t full = width / 64;
    for (std::uint32_t word = 0; word < full; ++word)
        unpack_word(words[word], cells + 64 * word, 64);
    if (width % 64 != 0) unpack_word(words[full], cells + 64 * full, width % 64);
}

}  // namespace morvanto::cpu::MORVANTO_CPU_ISA
