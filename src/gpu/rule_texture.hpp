#pragma once

#include <cstdint>
#include <vector>

namespace morvanto::gpu {

// The flat rule table is folded into rows of a power-of-two width, so that the 203490 columns
// of 14 states fit any driver: entry p lies at texel (p mod width, p / width).
struct RuleTextureShape {
    std::uint32_t width;
    std::uint32_t height;
};

// The fold for `entries` rule-table entries under a driver limit of `max_texture_size` texels a
// side. Throws std::invalid_argument when even the folded table does not fit.
RuleTextureShape fold_rule_table(std::uint64_t entries, std::int32_t max_texture_size);

// An 8-bit texture of the first `count` rule-table entries in the folded shape, the last row
// padded with zeros.
std::uint32_t make_rule_texture(const std::uint8_t* entries, std::uint64_t count,
                                RuleTextureShape shape);

}  // namespace morvanto::gpu
