#include "rules/neighbourhood.hpp"

#include "rules/binomial.hpp"

namespace morvanto {

namespace {

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Unlike wrapping_add(a, -b), defined for b = INT32_MIN too.
std::int32_t wrapping_subtract(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::uint32_t max_index(std::uint32_t states) {
    const auto n = static_cast<std::int32_t>(states + 7u);
    return static_cast<std::uint32_t>(binomial_coefficient(n, 8));
}

std::uint64_t rule_table_entries(std::uint32_t states) {
    return std::uint64_t{states} * max_index(states);
}

std::uint32_t get_index(const NeighbourCounts& neighbours, std::uint32_t states) {
    const auto s = static_cast<std::int32_t>(states);
    std::int32_t remaining = 8;
    std::int32_t k = wrapping_subtract(s, 1);
    std::uint32_t sum = 0;
    for (std::int32_t i = 1; i < static_cast<std::int32_t>(kMaxStates); ++i) {
        const std::int32_t v = neighbours[static_cast<std::size_t>(i)];
        const std::int32_t after = wrapping_subtract(remaining, v);
        if (v > 0) {
            // Lists that agree on the entries before i and have fewer neighbours in state i:
            // C(remaining + k, k) - C(after + k, k), with k = states - i.
            const std::int32_t offset = wrapping_subtract(s, i);
            sum -= static_cast<std::uint32_t>(binomial_coefficient(wrapping_add(after, offset), k));
            sum += static_cast<std::uint32_t>(
                binomial_coefficient(wrapping_add(remaining, offset), k));
        }
        remaining = after;
        k = wrapping_subtract(k, 1);
    }
    return sum;
}

}  // namespace morvanto
