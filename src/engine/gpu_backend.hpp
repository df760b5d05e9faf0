#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/halo_fill.hpp"
#include "engine/backend.hpp"
#include "gpu/gpu_stepper.hpp"

namespace morvanto::engine {

// A GL device with no window, through gpu::GpuStepper, which may be called from any thread:
// count tables of 1 to 14 states and two-state maps.
class GpuBackend final : public Backend {
  public:
    // Throws std::invalid_argument when a side is larger than the device's textures.
    GpuBackend(const Rule& rule, std::uint32_t width, std::uint32_t height);

    std::string kind() const override;
    std::string device() const override;
    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    void set_rule(const Rule& rule) override;
    void step(std::uint64_t generations) override;
    // On the device for kernels of one cell per texel (count tables on the one-cell kernel,
    // trees, Larger than Life, Generations) and the packed bits and four-bit cells (which read the
    // ring where it comes from); through the host for the others: the grid is read back, its ring
    // filled and sent again, which is exact for every layout but costs a round trip a generation.
    // Either way a new grid's ring is filled on the host as it is sent.
    bool fills_halo() const override { return true; }
    void set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;

  private:
    gpu::GpuStepper stepper_;
    std::uint32_t width_;
    std::uint32_t height_;
    cpu::HaloPlan halo_;  // empty on the torus
    std::vector<std::uint8_t> halo_cells_;
};

}  // namespace morvanto::engine
