#pragma once

#include <cstdint>

namespace morvanto::cpu {

// The neighbourhood index as a sum of small table entries, so that a kernel finds it with a few
// loads from L1 instead of a loop over states.
//
// With P(i) the number of neighbours in states 1..i-1, the index (the lexicographic rank of the
// neighbour counts) is max_index(states) - 1 - sum over i = 2..states of
// C(8 - P(i) + states - i, states - i + 1). The kernels hold P(2), P(3), ... as consecutive
// four-bit fields of one word, so one byte gives two of them: table t, looked up by byte t,
// holds minus the two terms of that byte (modulo 2^32, as the index is summed).
//
// The same terms one by one: terms[i - 2][p] is minus the term of state i when P(i) = p, for
// kernels that look sixteen cells up at once in a table of sixteen entries held in a register.
struct NeighbourhoodTables {
    std::uint32_t base = 0;
    std::uint32_t count = 0;
    std::uint32_t entries[7][256] = {};
    std::uint32_t terms[13][16] = {};
};

NeighbourhoodTables make_neighbourhood_tables(std::uint32_t states);

}  // namespace morvanto::cpu
