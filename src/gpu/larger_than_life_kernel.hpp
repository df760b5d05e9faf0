#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/byte_halo_fill.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Larger than Life and HROT rules of any range, shape and weights, one cell per R8UI texel.
//
// A generation is a summed-area table and one next-state draw. The table is taken over the torus
// unrolled onto a plane of (side + 2 * range + 1) cells a side, from range + 1 cells before the
// grid to range cells after it, so every block of the neighbourhood, wherever it wraps and
// however often it covers a small torus, is four reads of the table with no wrap left to do.
//
// Along the rows the plane's live cells are packed 32 to a word (one draw), the words' counts
// summed by prefix passes on a texture 32 times narrower, and each cell's row sum is then the
// sum before its word plus its own word's bits up to it (one draw). Down the columns the same
// again with blocks of kColumnBlock row sums: the blocks' sums (one draw on a texture that many
// times lower), prefix passes over those, and each cell's table entry as the blocks' sum before
// its own plus its own block's row sums up to it (one draw). A prefix pass is a draw adding
// kScanRadix partial sums at growing strides. Nothing costs more at a larger range but the
// larger plane; the number of passes grows with the logarithm of its side.
//
// The next-state draw is generated for the rule: the corners of its blocks (count_rectangles in
// rules/larger_than_life_rule.hpp), shared corners merged, as signed coefficients times table
// reads, then the birth and survival sets from a bit texture and the decay as in Generations.
// Counts are 32-bit integers throughout, exact up to (2 * 500 + 1)^2.
//
// On a bounded grid (set_halo) the grid is padded by a ring `range` deep, and the ring of the
// next generation is drawn by the next-state draw itself, in its framebuffer, as the next state
// of the cells it stands for (byte_halo_fill.hpp): the passes before it read the whole padded
// grid, ring and all, so the ring adds no pass.
class LargerThanLifeKernel : public StepKernel {
  public:
    // Throws std::invalid_argument when a side plus twice the range exceeds max_texture_size.
    LargerThanLifeKernel(const LargerThanLifeRule& rule, std::uint32_t width, std::uint32_t height,
                         std::int32_t max_texture_size);
    ~LargerThanLifeKernel() override;
    LargerThanLifeKernel(const LargerThanLifeKernel&) = delete;
    LargerThanLifeKernel& operator=(const LargerThanLifeKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    bool runs(const Rule& rule) const override;
    // A Larger than Life rule of the same number of states, of any range and shape.
    void set_rule(const Rule& rule) override;
    void step(std::uint64_t generations) override;
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;

    // Partial sums added per draw of a prefix pass: more means fewer draws, each of more reads.
    static constexpr int kScanRadix = 4;

  private:
    // What depends on the rule: the padded table's textures, the next-state program and its data.
    struct RuleObjects;

    std::unique_ptr<RuleObjects> make_rule_objects(const LargerThanLifeRule& rule) const;
    void draw_prefix_passes(const std::array<std::uint32_t, 2>& textures,
                            const std::array<std::uint32_t, 2>& framebuffers, int& current,
                            std::int32_t length, bool along_rows) const;
    void draw_column_sums(const RuleObjects& objects) const;
    void set_next_state_uniforms(const ShaderProgram& program, const RuleObjects& objects) const;

    std::uint32_t states_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::int32_t max_texture_size_;
    std::shared_ptr<const ShaderProgram> pack_program_;
    std::shared_ptr<const ShaderProgram> row_sums_program_;
    std::shared_ptr<const ShaderProgram> block_sums_program_;
    std::shared_ptr<const ShaderProgram> column_sums_program_;
    std::shared_ptr<const ShaderProgram> prefix_program_;
    std::shared_ptr<const ShaderProgram> short_prefix_program_;
    std::unique_ptr<RuleObjects> rule_;
    std::array<std::uint32_t, 2> state_textures_{};
    std::array<std::uint32_t, 2> state_framebuffers_{};
    int current_ = 0;
    std::unique_ptr<ByteHaloFill> halo_;  // null on the torus
};

}  // namespace morvanto::gpu
