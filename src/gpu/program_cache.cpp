#include "gpu/program_cache.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "gpu/shader_sources.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {
// Owned by the offscreen context, which lives as long as the process: never freed.
auto* const programs =
    new std::map<std::pair<KernelKind, std::uint32_t>, std::unique_ptr<ShaderProgram>>;
}  // namespace

const ShaderProgram& step_program(KernelKind kind, std::uint32_t states,
                                  const std::function<std::string()>& fragment_source) {
    auto& program = (*programs)[{kind, states}];
    if (program == nullptr) {
        auto built = std::make_unique<ShaderProgram>(vertex_shader_source, fragment_source());
        if (!built->is_linked()) {
            throw std::runtime_error("the GL driver could not build the step program for " +
                                     std::to_string(states) + " states (see the report above)");
        }
        program = std::move(built);
    }
    return *program;
}

std::uint32_t offscreen_quad() {
    static const std::uint32_t quad = make_quad();
    return quad;
}

}  // namespace morvanto::gpu
