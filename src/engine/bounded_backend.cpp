#include "engine/bounded_backend.hpp"

#include <algorithm>
#include <stdexcept>

#include "cpu/cpu_stepper.hpp"
#include "cpu/halo_fill.hpp"

namespace morvanto::engine {

void Backend::set_halo(const std::vector<HaloRun>&, HaloDepth) {
    throw std::invalid_argument("the " + kind() + " backend runs only the plain torus");
}

std::uint32_t rule_range(const Rule& rule) {
    if (const auto* ltl = std::get_if<LargerThanLifeRule>(&rule)) return ltl->range;
    return 1;
}

BoundedBackend::BoundedBackend(BackendChoice choice, const Rule& rule, std::uint32_t width,
                               std::uint32_t height, unsigned threads, const Topology& topology)
    : choice_(choice), threads_(threads), width_(width), height_(height), topology_(topology) {
    pad(rule);
}

void BoundedBackend::pad(const Rule& rule) {
    const HaloDepth depth = halo_depth(topology_, rule_range(rule));
    const auto runs = halo_runs(topology_, width_, height_, depth);
    const std::uint32_t padded_width = width_ + 2 * depth.x;
    const std::uint32_t padded_height = height_ + 2 * depth.y;
    // Every GPU kernel keeps the ring on the device, so left to choose, a bounded grid goes where
    // a torus of its padded size would: a hardware GPU that holds it, else the CPU.
    const BackendChoice choice = choice_;
    // Where the CPU's threads must meet every generation, fewer of them pay less for it.
    const unsigned threads =
        threads_ != 0 ? threads_
                      : cpu::threads_for_ring(rule, padded_width, padded_height,
                                              cpu::make_halo_plan(runs, depth, padded_height));
    auto padded = make_backend(choice, rule, padded_width, padded_height, threads);
    if (!padded->fills_halo()) {
        throw std::invalid_argument("the " + padded->kind() + " backend runs only the torus, not " +
                                    topology_suffix(topology_) + "; use the cpu backend");
    }
    padded->set_halo(runs, depth);
    padded_ = std::move(padded);
    range_ = rule_range(rule);
    depth_ = depth;
}

std::string BoundedBackend::kind() const { return padded_->kind(); }
std::string BoundedBackend::device() const { return padded_->device(); }

void BoundedBackend::set_grid(const std::uint8_t* cells) {
    const std::size_t padded_width = width_ + 2 * depth_.x;
    std::vector<std::uint8_t> padded(padded_width * (height_ + 2 * depth_.y), 0);
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::copy_n(cells + std::size_t{y} * width_, width_,
                    padded.data() + (y + depth_.y) * padded_width + depth_.x);
    }
    padded_->set_grid(padded.data());
}

void BoundedBackend::read_grid(std::uint8_t* cells) {
    const std::size_t padded_width = width_ + 2 * depth_.x;
    std::vector<std::uint8_t> padded(padded_width * (height_ + 2 * depth_.y));
    padded_->read_grid(padded.data());
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::copy_n(padded.data() + (y + depth_.y) * padded_width + depth_.x, width_,
                    cells + std::size_t{y} * width_);
    }
}

void BoundedBackend::set_rule(const Rule& rule) {
    if (rule_range(rule) == range_) return padded_->set_rule(rule);
    // A wider or narrower halo: the grid moves to a backend padded for the new range, made in
    // full before the old one goes.
    std::vector<std::uint8_t> cells(std::size_t{width_} * height_);
    read_grid(cells.data());
    auto old = std::move(padded_);
    const std::uint32_t old_range = range_;
    const HaloDepth old_depth = depth_;
    try {
        pad(rule);
    } catch (...) {
        padded_ = std::move(old);
        range_ = old_range;
        depth_ = old_depth;
        throw;
    }
    set_grid(cells.data());
}

void BoundedBackend::step(std::uint64_t generations) { padded_->step(generations); }

}  // namespace morvanto::engine
