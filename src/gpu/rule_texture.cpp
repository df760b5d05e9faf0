#include "gpu/rule_texture.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gpu/gl.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

// Wider rows buy nothing measurable and 4096 fits every desktop GL driver.
constexpr std::uint32_t kWidestRow = 4096;

std::uint32_t largest_power_of_two_at_most(std::uint32_t limit) {
    std::uint32_t power = 1;
    while (power * 2 <= limit) power *= 2;
    return power;
}

}  // namespace

RuleTextureShape fold_rule_table(std::uint64_t entries, std::int32_t max_texture_size) {
    const auto limit = static_cast<std::uint32_t>(std::max(max_texture_size, 1));
    const std::uint32_t width = largest_power_of_two_at_most(std::min(limit, kWidestRow));
    const std::uint64_t height = std::max<std::uint64_t>(1, (entries + width - 1) / width);
    if (height > limit) {
        throw std::invalid_argument("rule: a table of " + std::to_string(entries) +
                                    " entries does not fit this GL driver's textures (at most " +
                                    std::to_string(limit) + " texels a side)");
    }
    return {width, static_cast<std::uint32_t>(height)};
}

std::uint32_t make_rule_texture(const std::uint8_t* entries, std::uint64_t count,
                                RuleTextureShape shape) {
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(shape.width) * shape.height, 0);
    std::copy_n(entries, count, texels.begin());
    constexpr TextureFormat kRule = {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, true};
    // Rows of bytes: no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return make_texture(kRule, shape.width, shape.height, texels.data());
}

}  // namespace morvanto::gpu
