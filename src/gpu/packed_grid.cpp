#include "gpu/packed_grid.hpp"

#include <stdexcept>
#include <string>

#include "gpu/gl.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {
constexpr TextureFormat kPackedWords = {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, true};
}  // namespace

PackedGrid::PackedGrid(const PackedLayout& layout) : layout_(layout), words_(layout.words()) {
    glGenFramebuffers(2, framebuffers_.data());
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        textures_[i] =
            make_texture(kPackedWords, layout.texels_per_row(), layout.height, words_.data());
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[i],
                               0);
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        // The destructor does not run for a half-made object.
        glDeleteFramebuffers(2, framebuffers_.data());
        glDeleteTextures(2, textures_.data());
        throw std::runtime_error("the GL driver cannot draw into a " +
                                 std::to_string(layout.width) + " x " +
                                 std::to_string(layout.height) +
                                 " packed grid texture (incomplete framebuffer; out of memory?)");
    }
}

PackedGrid::~PackedGrid() {
    glDeleteFramebuffers(2, framebuffers_.data());
    glDeleteTextures(2, textures_.data());
}

void PackedGrid::set_cells(const std::uint8_t* cells) {
    pack_cells(layout_, cells, words_.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(layout_.texels_per_row()),
                    static_cast<GLsizei>(layout_.height), GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                    words_.data());
}

void PackedGrid::read_cells(std::uint8_t* cells) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, words_.data());
    unpack_cells(layout_, words_.data(), cells);
}

void PackedGrid::bind_next_target() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[1 - current_]);
    glViewport(0, 0, static_cast<GLsizei>(layout_.texels_per_row()),
               static_cast<GLsizei>(layout_.height));
}

}  // namespace morvanto::gpu
