#include "gpu/gl_loader.hpp"

#include <atomic>

namespace morvanto::gpu {

namespace {
std::atomic<std::uint64_t> last_context_id{0};
// 0 is no context: nothing is loaded yet, or the last load failed.
std::uint64_t loaded_for = 0;
}  // namespace

std::uint64_t new_context_id() { return ++last_context_id; }

bool load_gl_entry_points(GLADloadfunc lookup, std::uint64_t context_id) {
    if (context_id == loaded_for) return true;
    loaded_for = 0;
    if (gladLoadGL(lookup) == 0) return false;
    loaded_for = context_id;
    return true;
}

}  // namespace morvanto::gpu
