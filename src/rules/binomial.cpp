#include "rules/binomial.hpp"

#include <stdexcept>
#include <vector>

namespace morvanto {

namespace {

// Two's-complement multiplication without signed-overflow undefined behaviour: the product keeps
// the low 32 bits of the exact value, as the rule model defines it.
std::int32_t wrapping_multiply(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t binomial_coefficient(std::int32_t n, std::int32_t k) {
    if (k == 0) return 1;
    // A negative count is a size no vector can have; the message is fixed so that Python sees the
    // same text on every standard library.
    if (k < 0) throw std::length_error("vector too long");

    // p[i] = C(n - k + 1 + i, i + 1): every division below is exact until the product wraps.
    std::vector<std::int32_t> p(static_cast<std::size_t>(k));
    const std::int32_t first = wrapping_add(wrapping_add(n, -k), 1);
    p[0] = first;
    for (std::int32_t i = 1; i < k; ++i) {
        const std::int32_t product = wrapping_multiply(wrapping_add(first, i), p[i - 1]);
        // INT32_MIN / -1 would trap; its wrapped quotient is INT32_MIN itself. The divisor i + 1
        // is at least 2, so it never happens, but say so for the next reader.
        p[i] = product / (i + 1);
    }
    return p[static_cast<std::size_t>(k - 1)];
}

}  // namespace morvanto
