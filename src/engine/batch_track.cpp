#include "engine/batch_track.hpp"

#include <stdexcept>

namespace morvanto::engine {

std::size_t BatchTrack::sample_count(std::uint64_t generations, std::uint64_t every) {
    return static_cast<std::size_t>(generations / every + 1 + (generations % every != 0));
}

std::uint64_t BatchTrack::sample_generation(std::size_t index, std::uint64_t generations,
                                            std::uint64_t every) {
    const std::uint64_t generation = index * every;
    return generation < generations ? generation : generations;
}

BatchTrack::BatchTrack(std::uint32_t states, std::size_t cells, std::uint64_t generations,
                       std::uint64_t every)
    : states_(states), cells_(cells), generations_(generations), every_(every) {
    if (every == 0) throw std::invalid_argument("the sampling interval must be at least 1");
    const std::size_t samples = sample_count(generations, every);
    populations_.assign(samples * states, 0);
    activity_.assign(samples, 0);
}

std::uint64_t BatchTrack::next_needed() const {
    if (done()) return generations_ + 1;
    if (first_repeat_ < 0) return next_generation_;
    return sample_generation(next_sample_, generations_, every_);
}

bool BatchTrack::takes_sample(std::uint64_t generation) const {
    return !done() && sample_generation(next_sample_, generations_, every_) == generation;
}

void BatchTrack::observe(std::uint64_t generation, std::uint64_t hash, const std::uint8_t* cells) {
    if (generation != next_needed()) throw std::logic_error("a generation observed out of turn");
    if (hashing()) {
        const auto [seen, inserted] = first_seen_.emplace(hash, generation);
        if (!inserted) {
            first_repeat_ = static_cast<std::int64_t>(generation);
            period_ = static_cast<std::int64_t>(generation - seen->second);
            // Nothing more to look up: give the table's memory back for the rest of the run.
            std::unordered_map<std::uint64_t, std::uint64_t>().swap(first_seen_);
        }
        ++next_generation_;
    }
    if (takes_sample(generation)) {
        if (cells == nullptr) throw std::logic_error("a sample generation observed without cells");
        take_sample(cells);
    }
}

void BatchTrack::take_sample(const std::uint8_t* cells) {
    // Four tables of counts, so that runs of equal cells do not wait on one counter's last
    // increment; the comparison with the previous sample is a loop of its own, which the
    // compiler vectorizes.
    constexpr std::size_t kTables = 4;
    std::vector<std::uint64_t> counts(kTables * 256, 0);
    std::size_t i = 0;
    for (; i + kTables <= cells_; i += kTables) {
        for (std::size_t t = 0; t < kTables; ++t) ++counts[t * 256 + cells[i + t]];
    }
    for (; i < cells_; ++i) ++counts[cells[i]];
    std::uint64_t* populations = populations_.data() + next_sample_ * states_;
    for (std::uint32_t state = 0; state < states_; ++state) {
        for (std::size_t t = 0; t < kTables; ++t) populations[state] += counts[t * 256 + state];
    }
    std::uint64_t changed = 0;
    if (!sampled_.empty()) {
        for (std::size_t c = 0; c < cells_; ++c) changed += sampled_[c] != cells[c];
    }
    activity_[next_sample_] = changed;
    sampled_.assign(cells, cells + cells_);
    ++next_sample_;
}

}  // namespace morvanto::engine
