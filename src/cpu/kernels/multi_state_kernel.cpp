// Rules of any number of states, one byte per cell. A cell's neighbour histogram is held in one
// 64-bit word, four bits per state; the histograms of the three cells of a column are summed
// once and shared by the three neighbourhoods that contain the column. Compiled once per
// instruction set.
#include "cpu/kernel_jobs.hpp"
#include "cpu/kernels/kernel_word.hpp"

namespace morvanto::cpu::MORVANTO_CPU_ISA {

namespace {

// Four bits per state; state 0 is not counted (the neighbourhood index never needs it).
inline std::uint64_t histogram_of(std::uint8_t state) {
    return (std::uint64_t{1} << (4u * state)) & ~std::uint64_t{1};
}

void sum_columns(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                 std::uint32_t width, std::uint64_t* columns) {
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
void find_rule_positions(const MultiStateJob& job, const std::uint8_t* mid,
                         const std::uint64_t* columns, std::uint32_t* positions) {
    for (std::uint32_t x = 0; x < job.width; ++x) {
        const std::uint64_t neighbours =
            columns[x] + columns[x + 1] + columns[x + 2] - histogram_of(mid[x]);
        const std::uint64_t prefix = prefix_counts(neighbours);
        std::uint32_t index = job.index_base;
        for (std::uint32_t t = 0; t < Tables; ++t) {
            index += job.index_tables[t][(prefix >> (8 * t)) & 0xffu];
        }
        positions[x] = mid[x] * job.row_length + index;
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

// A loop of independent loads only, so the processor keeps as many rule-table misses in flight
// as it can (the table of 14 states is larger than the L2 cache).
void look_up_rule(const std::uint8_t* rule, const std::uint32_t* positions, std::uint32_t width,
                  std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = rule[positions[x]];
}

}  // namespace

void step_multi_state_rows(const MultiStateJob& job, const MultiStateScratch& scratch,
                           std::uint32_t first, std::uint32_t last) {
    const std::size_t width = job.width;
    for (std::uint32_t y = first; y < last; ++y) {
        const std::uint32_t above = (y == 0 ? job.height : y) - 1;
        const std::uint32_t below = y + 1 == job.height ? 0 : y + 1;
        const std::uint8_t* mid = job.source + y * width;
        sum_columns(job.source + above * width, mid, job.source + below * width, job.width,
                    scratch.column_counts);
        find_rule_positions(job, mid, scratch.column_counts, scratch.rule_positions);
        look_up_rule(job.rule, scratch.rule_positions, job.width, job.target + y * width);
    }
}

}  // namespace morvanto::cpu::MORVANTO_CPU_ISA
