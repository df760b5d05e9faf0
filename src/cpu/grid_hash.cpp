#include "cpu/grid_hash.hpp"

#include <cstring>

namespace morvanto::cpu {

namespace {

std::uint64_t rotate_left(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

std::uint64_t load_word(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

void WordHasher::add(const void* words, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(words);
    std::size_t i = 0;
    for (; i < count && next_ != 0; ++i) add(load_word(bytes + 8 * i));
    // Whole rounds of the four lanes with the lanes in registers.
    std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; i + 4 <= count; i += 4) {
        a = mix_lane(a, load_word(bytes + 8 * i));
        b = mix_lane(b, load_word(bytes + 8 * i + 8));
        c = mix_lane(c, load_word(bytes + 8 * i + 16));
        d = mix_lane(d, load_word(bytes + 8 * i + 24));
        count_ += 4;
    }
    lanes_[0] = a;
    lanes_[1] = b;
    lanes_[2] = c;
    lanes_[3] = d;
    for (; i < count; ++i) add(load_word(bytes + 8 * i));
}

std::uint64_t WordHasher::digest() const {
    constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
    std::uint64_t digest = rotate_left(lanes_[0], 1) + rotate_left(lanes_[1], 7) +
                           rotate_left(lanes_[2], 12) + rotate_left(lanes_[3], 18);
    digest += count_ * kPrime3;
    digest ^= digest >> 33;
    digest *= kPrime2;
    digest ^= digest >> 29;
    digest *= kPrime3;
    digest ^= digest >> 32;
    return digest;
}

std::uint64_t hash_bytes(const std::uint8_t* bytes, std::size_t count) {
    WordHasher hasher;
    const std::size_t whole = count / 8;
    hasher.add(bytes, whole);
    if (count % 8 != 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + 8 * whole, count % 8);
        hasher.add(word);
    }
    return hasher.digest();
}

}  // namespace morvanto::cpu
