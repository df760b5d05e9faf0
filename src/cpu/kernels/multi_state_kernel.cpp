// Rules of any number of states, one byte per cell. A cell's neighbour histogram is held in one
// 64-bit word, four bits per state; the histograms of the three cells of a column are summed
// once and shared by the three neighbourhoods that contain the column. Compiled once per
// instruction set.
#include "cpu/kernel_jobs.hpp"
#include "cpu/kernels/kernel_word.hpp"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
// GCC 12 reports the deliberately undefined registers inside its own AVX-512 intrinsics as
// "may be used uninitialized" once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define MORVANTO_WIDE_MULTI_STATE 1
#endif

namespace morvanto::cpu::MORVANTO_CPU_ISA {

namespace {

// Four bits per state; state 0 is not counted (the neighbourhood index never needs it). The
// shift vectorizes in the wide builds; the scalar build has no single-instruction variable shift
// on the oldest x86-64 processors, so it reads a table instead.
#if defined(__AVX2__)
inline std::uint64_t histogram_of(std::uint8_t state) {
    return (std::uint64_t{1} << (4u * state)) & ~std::uint64_t{1};
}
#else
constexpr std::uint64_t kHistograms[16] = {
    0,          1ull << 4,  1ull << 8,  1ull << 12, 1ull << 16, 1ull << 20, 1ull << 24, 1ull << 28,
    1ull << 32, 1ull << 36, 1ull << 40, 1ull << 44, 1ull << 48, 1ull << 52, 1ull << 56, 1ull << 60};
inline std::uint64_t histogram_of(std::uint8_t state) { return kHistograms[state & 15u]; }
#endif

#if !defined(MORVANTO_WIDE_MULTI_STATE)
void sum_columns(const std::uint8_t* __restrict up, const std::uint8_t* __restrict mid,
                 const std::uint8_t* __restrict down, std::uint32_t width,
                 std::uint64_t* __restrict columns) {
    for (std::uint32_t x = 0; x < width; ++x) {
        columns[x + 1] = histogram_of(up[x]) + histogram_of(mid[x]) + histogram_of(down[x]);
    }
    columns[0] = columns[width];
    columns[width + 1] = columns[1];
}

// Nibble k of the product is the number of neighbours in states 1..k (never more than 8, so no
// nibble carries into the next). The shift drops nibble 0, which counts nothing: nibble m of the
// result is the number of neighbours in states 1..m+1.
inline std::uint64_t prefix_counts(std::uint64_t histogram) {
    return (histogram * 0x1111111111111111u) >> 4;
}

template <std::uint32_t Tables>
void find_rule_positions(const MultiStateJob& job, const std::uint8_t* __restrict mid,
                         const std::uint64_t* __restrict columns,
                         std::uint32_t* __restrict positions) {
    const std::uint32_t width = job.width;
    const std::uint32_t row_length = job.row_length;
    const std::uint32_t base = job.index_base;
    const std::uint32_t(*__restrict tables)[256] = job.index_tables;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t neighbours =
            columns[x] + columns[x + 1] + columns[x + 2] - histogram_of(mid[x]);
        const std::uint64_t prefix = prefix_counts(neighbours);
        std::uint32_t index = base + mid[x] * row_length;
        for (std::uint32_t t = 0; t < Tables; ++t) {
            index += tables[t][(prefix >> (8 * t)) & 0xffu];
        }
        positions[x] = index;
    }
}

void find_rule_positions(const MultiStateJob& job, const std::uint8_t* mid,
                         const std::uint64_t* columns, std::uint32_t* positions) {
    switch (job.index_table_count) {
        case 0:
            return find_rule_positions<0>(job, mid, columns, positions);
        case 1:
            return find_rule_positions<1>(job, mid, columns, positions);
        case 2:
            return find_rule_positions<2>(job, mid, columns, positions);
        case 3:
            return find_rule_positions<3>(job, mid, columns, positions);
        case 4:
            return find_rule_positions<4>(job, mid, columns, positions);
        case 5:
            return find_rule_positions<5>(job, mid, columns, positions);
        case 6:
            return find_rule_positions<6>(job, mid, columns, positions);
        default:
            return find_rule_positions<7>(job, mid, columns, positions);
    }
}
#endif

#if defined(MORVANTO_WIDE_MULTI_STATE)
// Sixteen cells at a time in 32-bit lanes. A histogram takes two lanes' worth: states 0-7 in
// `low`, 8-15 in `high`. The neighbourhood index is summed from one 16-entry table per state,
// each held in a register and read with a permute, so nothing but the rule table is loaded.
struct WideRow {
    std::uint32_t* low;
    std::uint32_t* high;
};

inline __mmask16 cells_from(std::uint32_t x, std::uint32_t width) {
    return width - x >= 16 ? __mmask16(0xffff) : __mmask16((1u << (width - x)) - 1);
}

inline __m512i load_states(const std::uint8_t* row, std::uint32_t x, std::uint32_t width) {
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(cells_from(x, width), row + x));
}

// Shifts of 32 or more give 0, which is what puts each state in one half only.
inline __m512i low_histogram(__m512i states) {
    const __m512i one = _mm512_set1_epi32(1);
    return _mm512_andnot_si512(one, _mm512_sllv_epi32(one, _mm512_slli_epi32(states, 2)));
}

inline __m512i high_histogram(__m512i states) {
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i shift = _mm512_sub_epi32(_mm512_slli_epi32(states, 2), _mm512_set1_epi32(32));
    return _mm512_sllv_epi32(one, shift);
}

inline __m512i load_at(const std::uint32_t* counts, std::uint32_t x) {
    return _mm512_loadu_si512(counts + x);
}

void sum_columns_wide(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                      std::uint32_t width, WideRow columns) {
    for (std::uint32_t x = 0; x < width; x += 16) {
        const __m512i a = load_states(up, x, width);
        const __m512i b = load_states(mid, x, width);
        const __m512i c = load_states(down, x, width);
        const __m512i low = _mm512_add_epi32(_mm512_add_epi32(low_histogram(a), low_histogram(b)),
                                             low_histogram(c));
        const __m512i high = _mm512_add_epi32(
            _mm512_add_epi32(high_histogram(a), high_histogram(b)), high_histogram(c));
        _mm512_storeu_si512(columns.low + x + 1, low);
        _mm512_storeu_si512(columns.high + x + 1, high);
    }
    columns.low[0] = columns.low[width];
    columns.low[width + 1] = columns.low[1];
    columns.high[0] = columns.high[width];
    columns.high[width + 1] = columns.high[1];
}

void find_rule_positions_wide(const MultiStateJob& job, const std::uint8_t* mid, WideRow columns,
                              std::uint32_t* positions) {
    const std::uint32_t width = job.width;
    const std::uint32_t terms = job.states - 1;
    __m512i term_tables[13];
    for (std::uint32_t t = 0; t < terms; ++t)
        term_tables[t] = _mm512_loadu_si512(job.index_terms[t]);
    std::uint32_t starts[16] = {};
    for (std::uint32_t s = 0; s < job.states; ++s) starts[s] = s * job.row_length + job.index_base;
    const __m512i row_starts = _mm512_loadu_si512(starts);
    const __m512i nibbles = _mm512_set1_epi32(0x11111111);

    for (std::uint32_t x = 0; x < width; x += 16) {
        const __m512i cell = load_states(mid, x, width);
        const __m512i low = _mm512_sub_epi32(
            _mm512_add_epi32(_mm512_add_epi32(load_at(columns.low, x), load_at(columns.low, x + 1)),
                             load_at(columns.low, x + 2)),
            low_histogram(cell));
        const __m512i high = _mm512_sub_epi32(
            _mm512_add_epi32(
                _mm512_add_epi32(load_at(columns.high, x), load_at(columns.high, x + 1)),
                load_at(columns.high, x + 2)),
            high_histogram(cell));
        // Prefix counts as in prefix_counts(): nibble k of low_prefix counts states 1..k, nibble
        // k of high_prefix states 1..k+8.
        const __m512i low_prefix = _mm512_mullo_epi32(low, nibbles);
        const __m512i below_eight = _mm512_srli_epi32(low_prefix, 28);
        const __m512i high_prefix =
            _mm512_mullo_epi32(_mm512_add_epi32(high, below_eight), nibbles);
        // A permute reads only the low four bits of each index, so no mask is needed.
        __m512i index = _mm512_permutexvar_epi32(cell, row_starts);
        std::uint32_t t = 0;
        for (__m512i prefix = _mm512_srli_epi32(low_prefix, 4); t < terms && t < 7; ++t) {
            index = _mm512_add_epi32(index, _mm512_permutexvar_epi32(prefix, term_tables[t]));
            prefix = _mm512_srli_epi32(prefix, 4);
        }
        for (__m512i prefix = high_prefix; t < terms; ++t) {
            index = _mm512_add_epi32(index, _mm512_permutexvar_epi32(prefix, term_tables[t]));
            prefix = _mm512_srli_epi32(prefix, 4);
        }
        _mm512_storeu_si512(positions + x, index);
    }
}
#endif

// A loop of independent loads only, so the processor keeps as many rule-table misses in flight
// as it can (the table of 14 states is larger than the L2 cache).
void look_up_rule(const std::uint8_t* __restrict rule, const std::uint32_t* __restrict positions,
                  std::uint32_t width, std::uint8_t* __restrict out) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = rule[positions[x]];
}

}  // namespace

void step_multi_state_rows(const MultiStateJob& job, const MultiStateScratch& scratch,
                           std::uint32_t first, std::uint32_t last) {
    const std::size_t width = job.width;
    for (std::uint32_t y = first; y < last; ++y) {
        const std::uint32_t above = (y == 0 ? job.height : y) - 1;
        const std::uint32_t below = y + 1 == job.height ? 0 : y + 1;
        const std::uint8_t* up = job.source + above * width;
        const std::uint8_t* mid = job.source + y * width;
        const std::uint8_t* down = job.source + below * width;
#if defined(MORVANTO_WIDE_MULTI_STATE)
        std::uint32_t* low = reinterpret_cast<std::uint32_t*>(scratch.column_counts);
        const WideRow columns{low, low + width + kScratchSlack / 2};
        sum_columns_wide(up, mid, down, job.width, columns);
        find_rule_positions_wide(job, mid, columns, scratch.rule_positions);
#else
        sum_columns(up, mid, down, job.width, scratch.column_counts);
        find_rule_positions(job, mid, scratch.column_counts, scratch.rule_positions);
#endif
        look_up_rule(job.rule, scratch.rule_positions, job.width, job.target + y * width);
    }
}

}  // namespace morvanto::cpu::MORVANTO_CPU_ISA
