#include "gpu/state_buffers.hpp"

#include "gpu/diagnostics.hpp"
#include "gpu/gl.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

std::uint32_t make_starting_grid(const std::vector<std::uint32_t>& input, std::uint32_t states,
                                 std::uint32_t width, std::uint32_t height) {
    if (input.size() == static_cast<std::uint32_t>(width * height)) {
        return make_state_texture_from(input, width, height);
    }
    return make_random_state_texture(width, height, states);
}

void attach(GLenum attachment, GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
}

}  // namespace

StateBuffers make_framebuffers(std::uint32_t screen_texture,
                               const std::vector<std::uint32_t>& input, std::uint32_t states,
                               std::uint32_t width, std::uint32_t height) {
    StateBuffers buffers{};
    glGenFramebuffers(2, buffers.framebuffers.data());
    for (int i = 0; i < 2; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, buffers.framebuffers[i]);
        buffers.state_textures[i] = i == 0 ? make_starting_grid(input, states, width, height)
                                           : make_state_texture(width, height);
        attach(GL_COLOR_ATTACHMENT0, screen_texture);
        attach(GL_COLOR_ATTACHMENT1, buffers.state_textures[i]);
        // An incomplete framebuffer (a grid side of 0, say) is reported and the run goes on.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            report("ERROR::FRAMEBUFFER:: Framebuffer is not complete!");
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return buffers;
}

}  // namespace morvanto::gpu
