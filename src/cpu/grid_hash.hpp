#pragma once

#include <cstddef>
#include <cstdint>

namespace morvanto::cpu {

// A 64-bit digest of a stream of 64-bit words, for telling a repeated grid from a new one
// without unpacking it. Four independent lanes keep the multiplier busy; the final mix spreads
// every input bit over the whole digest, so two different streams of the same length collide
// with a chance of about 2^-64. Words go to the lanes in turn, so the digest depends on order.
class WordHasher {
  public:
    void add(std::uint64_t word) {
        lanes_[next_] = mix_lane(lanes_[next_], word);
        next_ = (next_ + 1) & 3u;
        ++count_;
    }
    // `count` words read from `words`, which need not be aligned.
    void add(const void* words, std::size_t count);
    std::uint64_t digest() const;

  private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

    static std::uint64_t mix_lane(std::uint64_t lane, std::uint64_t word) {
        const std::uint64_t sum = lane + word * kPrime2;
        return ((sum << 31) | (sum >> 33)) * kPrime1;
    }

    std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    unsigned next_ = 0;
    std::uint64_t count_ = 0;
};

// The digest of `count` bytes, eight to a word (the last word padded with zeros).
std::uint64_t hash_bytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace morvanto::cpu
