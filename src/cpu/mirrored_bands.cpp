#include "cpu/mirrored_bands.hpp"

#include <algorithm>

namespace morvanto::cpu {

namespace {

std::uint32_t lower_half(std::uint32_t height) { return (height + 1) / 2; }

std::uint32_t lower_start(std::uint32_t height, unsigned bands, unsigned band) {
    return static_cast<std::uint32_t>(std::uint64_t{lower_half(height)} * band / bands);
}

std::uint32_t thinnest_window(std::uint32_t height, unsigned bands) {
    return lower_half(height) / bands;
}

}  // namespace

std::array<BandWindow, 2> mirrored_band(std::uint32_t height, unsigned bands, unsigned band) {
    const std::uint32_t a = lower_start(height, bands, band);
    const std::uint32_t b = lower_start(height, bands, band + 1);
    return {BandWindow{a, b}, BandWindow{height - b, height - a}};
}

std::uint32_t mirrored_halo(std::uint32_t height, unsigned bands) {
    return std::clamp<std::uint32_t>(2 * thinnest_window(height, bands) / 16, 1, 16);
}

std::uint32_t mirrored_copy_rows(std::uint32_t height, unsigned bands, std::uint32_t halo) {
    return 2 * (thinnest_window(height, bands) + 1 + 2 * halo);
}

void index_band_copy(const std::array<BandWindow, 2>& windows, std::uint32_t halo,
                     std::uint32_t height, std::int32_t* row_index, std::int32_t* centre) {
    std::vector<std::int32_t> best(height, -1);
    std::fill_n(row_index, height, -1);
    std::uint32_t offset = 0;
    for (const BandWindow& window : windows) {
        const std::uint32_t rows = window.end - window.start + 2 * halo;
        std::uint32_t y = (window.start + height - halo % height) % height;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const auto fresh = static_cast<std::int32_t>(std::min(r, rows - 1 - r));
            if (fresh > best[y]) {
                best[y] = fresh;
                row_index[y] = static_cast<std::int32_t>(offset + r);
            }
            y = y + 1 == height ? 0 : y + 1;
        }
        offset += rows;
    }
    if (centre != nullptr) std::copy(best.begin(), best.end(), centre);
}

bool mirrored_bands_hold_ring(const HaloPlan& plan, std::uint32_t height, unsigned bands,
                              std::uint32_t halo) {
    if (plan.empty() || plan.all_dead || bands < 2 || thinnest_window(height, bands) == 0) {
        return false;
    }
    const auto last_generation = static_cast<std::int32_t>(halo) - 1;
    std::vector<std::int32_t> row_index(height);
    std::vector<std::int32_t> fresh(height);
    for (unsigned band = 0; band < bands; ++band) {
        index_band_copy(mirrored_band(height, bands, band), halo, height, row_index.data(),
                        fresh.data());
        for (std::uint32_t y = 0; y < height; ++y) {
            if (fresh[y] < 0 || !plan.fills(y)) continue;
            // Row y's ring is read while y is fresh; each row it copies must stay fresh as long.
            const std::int32_t needed = std::min(fresh[y], last_generation);
            for (std::uint32_t i = plan.row_starts[y]; i < plan.row_starts[y + 1]; ++i) {
                const HaloRun& run = plan.runs[i];
                if (run.dead) continue;
                const std::int32_t rows = run.step_y == 0 ? 1 : run.length;
                for (std::int32_t k = 0; k < rows; ++k) {
                    const std::int64_t source =
                        std::int64_t{run.source_y} + k * run.step_y + plan.depth.y;
                    if (fresh[static_cast<std::size_t>(source)] < needed) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace morvanto::cpu
