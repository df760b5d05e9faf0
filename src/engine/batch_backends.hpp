#pragma once

#include <cstdint>
#include <string>

#include "engine/batch.hpp"

namespace morvanto::engine {

// The backend a batch runs on for "auto", "cpu" or "gpu"; std::invalid_argument otherwise.
// "auto" is the CPU: a batch's grids are small, and the CPU steps many of them at once on its
// cores where a software rasterizer would pay a draw per grid.
std::string batch_backend_kind(const std::string& requested);

// Makes one backend per grid of a batch. Each CPU grid gets a single-threaded stepper: the
// batch's pool shares the grids out, which beats splitting each small grid over the cores.
Batch::MakeBackend batch_backends(const std::string& kind, std::uint32_t width,
                                  std::uint32_t height);

}  // namespace morvanto::engine
