#include "gpu/packed_layout.hpp"

#include <array>
#include <cstring>

namespace morvanto::gpu {

namespace {

// Byte b spread to eight cells of one byte each, bit i of b in byte i: one table read and one
// copy unpack eight two-state cells.
const std::array<std::uint64_t, 256>& spread_bits() {
    static const auto table = [] {
        std::array<std::uint64_t, 256> spread{};
        for (std::uint32_t b = 0; b < 256; ++b) {
            for (std::uint32_t i = 0; i < 8; ++i) {
                spread[b] |= static_cast<std::uint64_t>((b >> i) & 1u) << (8 * i);
            }
        }
        return spread;
    }();
    return table;
}

std::size_t row_words(const PackedLayout& layout) {
    return static_cast<std::size_t>(layout.texels_per_row()) * PackedLayout::kWordsPerTexel;
}

void pack_row(const PackedLayout& layout, const std::uint8_t* cells, std::uint32_t* words) {
    const std::uint32_t bits = layout.bits_per_cell;
    const std::uint32_t mask = (1u << bits) - 1;
    const std::uint32_t per_word = layout.cells_per_word();
    std::memset(words, 0, row_words(layout) * sizeof(std::uint32_t));
    for (std::uint32_t x = 0; x < layout.width; ++x) {
        words[x / per_word] |= (cells[x] & mask) << (x % per_word * bits);
    }
}

void unpack_row(const PackedLayout& layout, const std::uint32_t* words, std::uint8_t* cells) {
    const std::uint32_t width = layout.width;
    if (layout.bits_per_cell == 1) {
        const auto& spread = spread_bits();
        std::uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const std::uint64_t eight = spread[(words[x / 32] >> (x % 32)) & 0xFFu];
            std::memcpy(cells + x, &eight, 8);
        }
        for (; x < width; ++x) cells[x] = (words[x / 32] >> (x % 32)) & 1u;
        return;
    }
    const std::uint32_t bits = layout.bits_per_cell;
    const std::uint32_t mask = (1u << bits) - 1;
    const std::uint32_t per_word = layout.cells_per_word();
    for (std::uint32_t x = 0; x < width; ++x) {
        cells[x] = static_cast<std::uint8_t>((words[x / per_word] >> (x % per_word * bits)) & mask);
    }
}

}  // namespace

void pack_cells(const PackedLayout& layout, const std::uint8_t* cells, std::uint32_t* words) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        pack_row(layout, cells + static_cast<std::size_t>(y) * layout.width,
                 words + y * row_words(layout));
    }
}

void unpack_cells(const PackedLayout& layout, const std::uint32_t* words, std::uint8_t* cells) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        unpack_row(layout, words + y * row_words(layout),
                   cells + static_cast<std::size_t>(y) * layout.width);
    }
}

}  // namespace morvanto::gpu
