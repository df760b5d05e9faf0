#include "gpu/step_kernel.hpp"

#include "gpu/cell_texel_kernel.hpp"

namespace morvanto::gpu {

KernelKind choose_kernel(std::uint32_t, std::uint32_t, std::uint32_t) {
    return KernelKind::cell_per_texel;
}

std::unique_ptr<StepKernel> make_step_kernel(KernelKind kind, const RuleTable& rule,
                                             std::uint32_t width, std::uint32_t height,
                                             std::int32_t max_texture_size) {
    switch (kind) {
        case KernelKind::cell_per_texel:
            return std::make_unique<CellTexelKernel>(rule, width, height, max_texture_size);
    }
    return nullptr;
}

}  // namespace morvanto::gpu
