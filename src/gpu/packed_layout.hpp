#pragma once

#include <cstdint>
#include <vector>

namespace morvanto::gpu {

// How the packed kernels store a grid: each row's cells side by side in 32-bit words, cell x at
// bits [b * (x mod n), b * (x mod n) + b) of word x / n (b bits a cell, n = 32 / b cells a word),
// four words to an RGBA32UI texel. Bits past a row's last cell are zero. A texel's row is the
// grid's row, so the texture is texels_per_row() x height.
struct PackedLayout {
    std::uint32_t bits_per_cell;  // 1 (two states) or 4 (up to 16 states); nothing else
    std::uint32_t width;          // cells
    std::uint32_t height;

    static constexpr std::uint32_t kWordsPerTexel = 4;

    std::uint32_t cells_per_word() const { return 32 / bits_per_cell; }
    std::uint32_t words_per_row() const {
        return (width + cells_per_word() - 1) / cells_per_word();
    }
    std::uint32_t texels_per_row() const {
        return (words_per_row() + kWordsPerTexel - 1) / kWordsPerTexel;
    }
    // Words of the whole texture, padding words included.
    std::size_t words() const {
        return static_cast<std::size_t>(texels_per_row()) * kWordsPerTexel * height;
    }
    // Where the row's last cell lies: its word's component in the last texel, and the bit at
    // which the cell starts.
    std::uint32_t last_word_component() const { return (words_per_row() - 1) % kWordsPerTexel; }
    std::uint32_t last_cell_shift() const { return (width - 1) % cells_per_word() * bits_per_cell; }
};

// One byte per cell, row 0 first -> packed words (layout.words() of them). Each byte keeps only
// its low bits_per_cell bits.
void pack_cells(const PackedLayout& layout, const std::uint8_t* cells, std::uint32_t* words);
// Packed words -> one byte per cell, row 0 first.
void unpack_cells(const PackedLayout& layout, const std::uint32_t* words, std::uint8_t* cells);

}  // namespace morvanto::gpu
