#include "gpu/packed_layout.hpp"

#include <array>
#include <cstring>

namespace morvanto::gpu {

namespace {

// Eight cells at a time as one 64-bit number, cell i in byte i: little-endian byte order, as on
// every machine with a desktop GL driver.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packing assumes little-endian bytes");

std::uint64_t load8(const std::uint8_t* cells) {
    std::uint64_t eight;
    std::memcpy(&eight, cells, 8);
    return eight;
}

// Eight bytes' low bits -> eight bits: the multiply moves byte i's bit to bit 56 + i.
std::uint32_t gather_bits(std::uint64_t eight) {
    return static_cast<std::uint32_t>(((eight & 0x0101010101010101ull) * 0x0102040810204080ull) >>
                                      56);
}

// Eight bytes' low nibbles -> one 32-bit word, nibble i from byte i.
std::uint32_t gather_nibbles(std::uint64_t eight) {
    std::uint64_t v = eight & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(v | (v >> 16));
}

// The inverse: nibble i of a word -> byte i.
std::uint64_t spread_nibbles(std::uint32_t word) {
    std::uint64_t v = word;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    return (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// Byte b -> eight bytes, bit i of b in byte i, from a table made once.
std::uint64_t spread_byte_bits(std::uint32_t byte) {
    static const auto table = [] {
        std::array<std::uint64_t, 256> spread{};
        for (std::uint32_t b = 0; b < 256; ++b) {
            for (std::uint32_t i = 0; i < 8; ++i) {
                spread[b] |= static_cast<std::uint64_t>((b >> i) & 1u) << (8 * i);
            }
        }
        return spread;
    }();
    return table[byte];
}

std::size_t row_words(const PackedLayout& layout) {
    return static_cast<std::size_t>(layout.texels_per_row()) * PackedLayout::kWordsPerTexel;
}

void pack_row_bits(std::uint32_t width, const std::uint8_t* cells, std::uint32_t* words) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) words[x / 32] |= gather_bits(load8(cells + x)) << (x % 32);
    for (; x < width; ++x) words[x / 32] |= (cells[x] & 1u) << (x % 32);
}

void pack_row_nibbles(std::uint32_t width, const std::uint8_t* cells, std::uint32_t* words) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) *words++ = gather_nibbles(load8(cells + x));
    for (std::uint32_t i = 0; x < width; ++x, ++i) *words |= (cells[x] & 15u) << (4 * i);
}

void unpack_row_bits(std::uint32_t width, const std::uint32_t* words, std::uint8_t* cells) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const std::uint64_t eight = spread_byte_bits((words[x / 32] >> (x % 32)) & 0xFFu);
        std::memcpy(cells + x, &eight, 8);
    }
    for (; x < width; ++x) cells[x] = (words[x / 32] >> (x % 32)) & 1u;
}

void unpack_row_nibbles(std::uint32_t width, const std::uint32_t* words, std::uint8_t* cells) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const std::uint64_t eight = spread_nibbles(*words++);
        std::memcpy(cells + x, &eight, 8);
    }
    for (std::uint32_t i = 0; x < width; ++x, ++i) cells[x] = (*words >> (4 * i)) & 15u;
}

}  // namespace

void pack_cells(const PackedLayout& layout, const std::uint8_t* cells, std::uint32_t* words) {
    // Padding words stay zero: the kernels rely on it.
    std::memset(words, 0, layout.words() * sizeof(std::uint32_t));
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::uint8_t* row = cells + static_cast<std::size_t>(y) * layout.width;
        std::uint32_t* out = words + y * row_words(layout);
        if (layout.bits_per_cell == 1) {
            pack_row_bits(layout.width, row, out);
        } else {
            pack_row_nibbles(layout.width, row, out);
        }
    }
}

void unpack_cells(const PackedLayout& layout, const std::uint32_t* words, std::uint8_t* cells) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::uint32_t* row = words + y * row_words(layout);
        std::uint8_t* out = cells + static_cast<std::size_t>(y) * layout.width;
        if (layout.bits_per_cell == 1) {
            unpack_row_bits(layout.width, row, out);
        } else {
            unpack_row_nibbles(layout.width, row, out);
        }
    }
}

}  // namespace morvanto::gpu
