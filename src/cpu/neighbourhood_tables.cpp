#include "cpu/neighbourhood_tables.hpp"

#include "rules/binomial.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::cpu {

namespace {

// The term of state i when P(i) neighbours are in states 1..i-1; zero past the last state and
// for counts no neighbourhood has.
std::uint32_t term(std::uint32_t states, std::uint32_t i, std::uint32_t prefix) {
    if (i > states || prefix > 8) return 0;
    const auto n = static_cast<std::int32_t>(8 - prefix + states - i);
    return static_cast<std::uint32_t>(
        binomial_coefficient(n, static_cast<std::int32_t>(states - i + 1)));
}

}  // namespace

NeighbourhoodTables make_neighbourhood_tables(std::uint32_t states) {
    NeighbourhoodTables tables;
    tables.base = max_index(states) - 1;
    tables.count = states / 2;
    for (std::uint32_t t = 0; t < tables.count; ++t) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t sum =
                term(states, 2 * t + 2, byte & 15u) + term(states, 2 * t + 3, byte >> 4);
            tables.entries[t][byte] = 0u - sum;
        }
    }
    for (std::uint32_t i = 2; i <= states; ++i) {
        for (std::uint32_t p = 0; p < 16; ++p) tables.terms[i - 2][p] = 0u - term(states, i, p);
    }
    return tables;
}

}  // namespace morvanto::cpu
