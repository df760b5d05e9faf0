#include "engine/gpu_backend.hpp"

#include <algorithm>

namespace morvanto::engine {

GpuBackend::GpuBackend(const Rule& rule, std::uint32_t width, std::uint32_t height)
    : stepper_(rule, width, height), width_(width), height_(height) {}

std::string GpuBackend::kind() const { return "gpu"; }
std::string GpuBackend::device() const { return stepper_.device(); }
void GpuBackend::set_grid(const std::uint8_t* cells) {
    if (halo_.empty()) return stepper_.set_grid(cells);
    // A kernel that keeps the ring on the device steps it along from the ring it is given:
    // the ring of a new grid is filled here, where it costs a copy, not a pass on the device.
    std::copy_n(cells, halo_cells_.size(), halo_cells_.data());
    cpu::fill_byte_halo(halo_, halo_cells_.data(), width_);
    stepper_.set_grid(halo_cells_.data());
}
void GpuBackend::read_grid(std::uint8_t* cells) { stepper_.read_grid(cells); }
void GpuBackend::set_rule(const Rule& rule) { stepper_.set_rule(rule); }
void GpuBackend::step(std::uint64_t generations) {
    if (halo_.empty() || stepper_.fills_halo()) return stepper_.step(generations);
    for (std::uint64_t n = 0; n < generations; ++n) {
        stepper_.read_grid(halo_cells_.data());
        cpu::fill_byte_halo(halo_, halo_cells_.data(), width_);
        stepper_.set_grid(halo_cells_.data());
        stepper_.step(1);
    }
}

void GpuBackend::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    stepper_.set_halo(runs, depth);
    halo_ = cpu::make_halo_plan(runs, depth, height_);
    halo_cells_.resize(std::size_t{width_} * height_);
}

}  // namespace morvanto::engine
