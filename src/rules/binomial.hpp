#pragma once

#include <cstdint>

namespace morvanto {

// C(n, k) by a running product in 32-bit arithmetic. Exact for 0 <= n <= 29; larger n may wrap.
// Throws std::length_error("vector too long") for a negative k.
std::int32_t binomial_coefficient(std::int32_t n, std::int32_t k);

}  // namespace morvanto
