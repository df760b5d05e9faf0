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
#define MORVANTO_WIDE_MULTI_STATE 512
#elif defined(__AVX2__)
#include <immintrin.h>
#define MORVANTO_WIDE_MULTI_STATE 256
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

#if MORVANTO_WIDE_MULTI_STATE == 512
// Sixteen cells in 32-bit lanes.
using Lanes = __m512i;
constexpr std::uint32_t kCells = 16;

inline Lanes load_states(const std::uint8_t* row, std::uint32_t x, std::uint32_t width) {
    const __mmask16 cells =
        width - x >= 16 ? __mmask16(0xffff) : __mmask16((1u << (width - x)) - 1);
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(cells, row + x));
}
inline Lanes broadcast(std::uint32_t value) { return _mm512_set1_epi32(static_cast<int>(value)); }
inline Lanes load_lanes(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
inline void store_lanes(std::uint32_t* p, Lanes v) { _mm512_storeu_si512(p, v); }
inline Lanes add(Lanes a, Lanes b) { return _mm512_add_epi32(a, b); }
inline Lanes subtract(Lanes a, Lanes b) { return _mm512_sub_epi32(a, b); }
inline Lanes multiply(Lanes a, Lanes b) { return _mm512_mullo_epi32(a, b); }
inline Lanes shift_right(Lanes a, unsigned bits) { return _mm512_srli_epi32(a, bits); }
inline Lanes shift_left(Lanes a, unsigned bits) { return _mm512_slli_epi32(a, bits); }
// Shifts of 32 or more give 0.
inline Lanes shift_left_each(Lanes a, Lanes bits) { return _mm512_sllv_epi32(a, bits); }
inline Lanes and_not(Lanes a, Lanes b) { return _mm512_andnot_si512(a, b); }

// A table of sixteen entries held in a register, read with one permute, which looks only at the
// low four bits of each index.
struct Table16 {
    __m512i entries;
};
inline Table16 make_table16(const std::uint32_t* entries) { return {_mm512_loadu_si512(entries)}; }
inline Lanes look_up(const Table16& table, Lanes index) {
    return _mm512_permutexvar_epi32(index, table.entries);
}
#elif MORVANTO_WIDE_MULTI_STATE == 256
// Eight cells in 32-bit lanes.
using Lanes = __m256i;
constexpr std::uint32_t kCells = 8;

inline Lanes load_states(const std::uint8_t* row, std::uint32_t x, std::uint32_t width) {
    std::uint64_t cells = 0;
    std::memcpy(&cells, row + x, width - x >= 8 ? 8 : width - x);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(cells)));
}
inline Lanes broadcast(std::uint32_t value) { return _mm256_set1_epi32(static_cast<int>(value)); }
inline Lanes load_lanes(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store_lanes(std::uint32_t* p, Lanes v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline Lanes add(Lanes a, Lanes b) { return _mm256_add_epi32(a, b); }
inline Lanes subtract(Lanes a, Lanes b) { return _mm256_sub_epi32(a, b); }
inline Lanes multiply(Lanes a, Lanes b) { return _mm256_mullo_epi32(a, b); }
inline Lanes shift_right(Lanes a, unsigned bits) {
    return _mm256_srli_epi32(a, static_cast<int>(bits));
}
inline Lanes shift_left(Lanes a, unsigned bits) {
    return _mm256_slli_epi32(a, static_cast<int>(bits));
}
inline Lanes shift_left_each(Lanes a, Lanes bits) { return _mm256_sllv_epi32(a, bits); }
inline Lanes and_not(Lanes a, Lanes b) { return _mm256_andnot_si256(a, b); }

// Sixteen entries as two halves of eight, each read with a permute on the low three bits of the
// index; bit 3 chooses the half.
struct Table16 {
    __m256i low;
    __m256i high;
};
inline Table16 make_table16(const std::uint32_t* entries) {
    return {load_lanes(entries), load_lanes(entries + 8)};
}
inline Lanes look_up(const Table16& table, Lanes index) {
    const __m256 low = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table.low, index));
    const __m256 high = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table.high, index));
    const __m256 use_high = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    return _mm256_castps_si256(_mm256_blendv_ps(low, high, use_high));
}
#endif

#if defined(MORVANTO_WIDE_MULTI_STATE)
// A row of column histograms in 32-bit lanes: states 0-7 in `low`, 8-15 in `high`. The
// neighbourhood index is summed from one 16-entry table per state held in registers, so nothing
// but the rule table is loaded.
struct WideRow {
    std::uint32_t* low;
    std::uint32_t* high;
};

// Shifts of 32 or more give 0, which is what puts each state in one half only.
inline Lanes low_histogram(Lanes states) {
    const Lanes one = broadcast(1);
    return and_not(one, shift_left_each(one, shift_left(states, 2)));
}

inline Lanes high_histogram(Lanes states) {
    return shift_left_each(broadcast(1), subtract(shift_left(states, 2), broadcast(32)));
}

void sum_columns_wide(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                      std::uint32_t width, WideRow columns) {
    for (std::uint32_t x = 0; x < width; x += kCells) {
        const Lanes a = load_states(up, x, width);
        const Lanes b = load_states(mid, x, width);
        const Lanes c = load_states(down, x, width);
        store_lanes(columns.low + x + 1,
                    add(add(low_histogram(a), low_histogram(b)), low_histogram(c)));
        store_lanes(columns.high + x + 1,
                    add(add(high_histogram(a), high_histogram(b)), high_histogram(c)));
    }
    columns.low[0] = columns.low[width];
    columns.low[width + 1] = columns.low[1];
    columns.high[0] = columns.high[width];
    columns.high[width + 1] = columns.high[1];
}

inline Lanes neighbours_at(const std::uint32_t* columns, std::uint32_t x) {
    return add(add(load_lanes(columns + x), load_lanes(columns + x + 1)),
               load_lanes(columns + x + 2));
}

void find_rule_positions_wide(const MultiStateJob& job, const std::uint8_t* mid, WideRow columns,
                              std::uint32_t* positions) {
    const std::uint32_t width = job.width;
    const std::uint32_t terms = job.states - 1;
    Table16 term_tables[13];
    for (std::uint32_t t = 0; t < terms; ++t) term_tables[t] = make_table16(job.index_terms[t]);
    std::uint32_t starts[16] = {};
    for (std::uint32_t s = 0; s < job.states; ++s) starts[s] = s * job.row_length + job.index_base;
    const Table16 row_starts = make_table16(starts);
    const Lanes nibbles = broadcast(0x11111111u);

    for (std::uint32_t x = 0; x < width; x += kCells) {
        const Lanes cell = load_states(mid, x, width);
        const Lanes low = subtract(neighbours_at(columns.low, x), low_histogram(cell));
        const Lanes high = subtract(neighbours_at(columns.high, x), high_histogram(cell));
        // Prefix counts as in prefix_counts(): nibble k of low_prefix counts states 1..k, nibble
        // k of high_prefix states 1..k+8.
        const Lanes low_prefix = multiply(low, nibbles);
        const Lanes high_prefix = multiply(add(high, shift_right(low_prefix, 28)), nibbles);
        Lanes index = look_up(row_starts, cell);
        std::uint32_t t = 0;
        for (Lanes prefix = shift_right(low_prefix, 4); t < terms && t < 7; ++t) {
            index = add(index, look_up(term_tables[t], prefix));
            prefix = shift_right(prefix, 4);
        }
        for (Lanes prefix = high_prefix; t < terms; ++t) {
            index = add(index, look_up(term_tables[t], prefix));
            prefix = shift_right(prefix, 4);
        }
        store_lanes(positions + x, index);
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
