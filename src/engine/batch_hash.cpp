#include "engine/batch_hash.hpp"

#include <cstring>

namespace morvanto::engine {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

std::uint64_t rotate_left(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

std::uint64_t load_word(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t mix_lane(std::uint64_t lane, std::uint64_t word) {
    return rotate_left(lane + word * kPrime2, 31) * kPrime1;
}

}  // namespace

std::uint64_t hash_grid(const std::uint8_t* cells, std::size_t count) {
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::size_t offset = 0;
    for (; offset + 32 <= count; offset += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            lanes[lane] = mix_lane(lanes[lane], load_word(cells + offset + 8 * lane));
        }
    }
    std::uint64_t digest = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) +
                           rotate_left(lanes[2], 12) + rotate_left(lanes[3], 18);
    digest += count * kPrime3;
    for (; offset + 8 <= count; offset += 8) {
        digest = rotate_left(digest ^ mix_lane(0, load_word(cells + offset)), 27) * kPrime1;
    }
    for (; offset < count; ++offset) {
        digest = rotate_left(digest ^ (cells[offset] * kPrime3), 11) * kPrime1;
    }
    digest ^= digest >> 33;
    digest *= kPrime2;
    digest ^= digest >> 29;
    digest *= kPrime3;
    digest ^= digest >> 32;
    return digest;
}

}  // namespace morvanto::engine
