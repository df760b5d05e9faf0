#include "gpu/larger_than_life_kernel.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gl.hpp"
#include "gpu/larger_than_life_shaders.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

constexpr TextureFormat kCells = {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, false};
constexpr TextureFormat kSums = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false};
constexpr TextureFormat kReads = {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, false};
constexpr GLint kStatesUnit = 0;
constexpr GLint kSumsUnit = 1;
constexpr GLint kCountSetsUnit = 2;
constexpr GLint kReadsUnit = 3;
constexpr GLint kWordsUnit = 4;
constexpr GLint kRowSumsUnit = 5;
// Axes up to this long are summed in one pass (at most this many reads a texel).
constexpr std::int32_t kShortPrefix = 64;
// The passes down the columns cost about as much as this many reads a cell of the next-state
// pass (measured on llvmpipe at 800 x 600): below that many more reads, the row sums serve.
constexpr std::size_t kColumnPassesInReads = 24;

// Framebuffers drawing into one texture each; false when the driver cannot draw into them.
bool attach_each(const std::uint32_t* textures, std::uint32_t* framebuffers, int count) {
    glGenFramebuffers(count, framebuffers);
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// The birth and survival sets, two bits a count (rules/larger_than_life_rule.hpp: entry k is
// count lowest + k), kSetWordsPerRow words a row.
std::uint32_t make_count_set_texture(const LargerThanLifeRule& rule) {
    const std::size_t entries = rule.born.size();
    const std::size_t words = (entries + kCountsPerSetWord - 1) / kCountsPerSetWord;
    const std::size_t rows = (words + kSetWordsPerRow - 1) / kSetWordsPerRow;
    std::vector<std::uint32_t> bits(rows * kSetWordsPerRow, 0);
    for (std::size_t k = 0; k < entries; ++k) {
        const std::uint32_t pair = (rule.born[k] ? 1u : 0u) | (rule.survives[k] ? 2u : 0u);
        bits[k / kCountsPerSetWord] |= pair << (k % kCountsPerSetWord * 2);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return make_texture(kSums, kSetWordsPerRow, static_cast<std::uint32_t>(rows), bits.data());
}

std::uint32_t make_reads_texture(const std::vector<TableRead>& reads) {
    const std::size_t rows = (reads.size() + kReadsPerRow - 1) / kReadsPerRow;
    std::vector<std::int32_t> texels(rows * kReadsPerRow * 4, 0);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        texels[4 * i] = reads[i].dx;
        texels[4 * i + 1] = reads[i].dy;
        texels[4 * i + 2] = static_cast<std::int32_t>(reads[i].coefficient);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return make_texture(kReads, kReadsPerRow, static_cast<std::uint32_t>(rows), texels.data());
}

void check_padded_side(const char* name, std::uint32_t side, std::uint32_t range,
                       std::int32_t max_texture_size) {
    const std::uint64_t padded = std::uint64_t{side} + 2 * std::uint64_t{range} + 1;
    if (padded > static_cast<std::uint64_t>(max_texture_size)) {
        throw std::invalid_argument(
            std::string(name) + " " + std::to_string(side) + " plus twice the range " +
            std::to_string(range) + " plus 1 is " + std::to_string(padded) +
            ", but the GPU's textures hold at most " + std::to_string(max_texture_size) +
            " cells a side; run this grid on the CPU");
    }
}

}  // namespace

struct LargerThanLifeKernel::RuleObjects {
    LargerThanLifeRule rule;
    std::int32_t padded_width = 0;
    std::int32_t padded_height = 0;
    std::int32_t words_per_row = 0;
    std::uint32_t words = 0;                   // the plane's live cells, 32 to a texel
    std::array<std::uint32_t, 2> word_sums{};  // counts of the words, then their prefix sums
    std::array<std::uint32_t, 2> word_sums_framebuffers{};
    std::uint32_t pack_framebuffer = 0;   // words and word_sums[0]
    std::array<std::uint32_t, 2> sums{};  // the plane's row sums, then the table
    std::array<std::uint32_t, 2> sums_framebuffers{};
    std::int32_t blocks_per_column = 0;
    std::array<std::uint32_t, 2> block_sums{};  // of kColumnBlock rows, then their prefix sums
    std::array<std::uint32_t, 2> block_sums_framebuffers{};
    std::uint32_t count_sets = 0;
    std::uint32_t reads = 0;  // when the reads are too many to compile into the program
    std::int32_t read_count = 0;
    std::shared_ptr<const ShaderProgram> next_state;
    std::string ring_next_state_source;  // the same at the ring cells' source cells
    std::shared_ptr<const ShaderProgram> ring_next_state;  // on a bounded grid
    bool counts_by_rows = false;  // from the row sums, with no passes down the columns

    ~RuleObjects() {
        glDeleteFramebuffers(2, block_sums_framebuffers.data());
        glDeleteTextures(2, block_sums.data());
        glDeleteFramebuffers(2, sums_framebuffers.data());
        glDeleteTextures(2, sums.data());
        glDeleteFramebuffers(2, word_sums_framebuffers.data());
        glDeleteFramebuffers(1, &pack_framebuffer);
        glDeleteTextures(2, word_sums.data());
        glDeleteTextures(1, &words);
        glDeleteTextures(1, &count_sets);
        if (reads != 0) glDeleteTextures(1, &reads);
    }
};

LargerThanLifeKernel::LargerThanLifeKernel(const LargerThanLifeRule& rule, std::uint32_t width,
                                           std::uint32_t height, std::int32_t max_texture_size)
    : states_(rule.states),
      width_(width),
      height_(height),
      max_texture_size_(max_texture_size),
      pack_program_(generated_step_program(pack_fragment_source())),
      row_sums_program_(generated_step_program(row_sums_fragment_source())),
      block_sums_program_(generated_step_program(block_sums_fragment_source())),
      column_sums_program_(generated_step_program(column_sums_fragment_source())),
      prefix_program_(generated_step_program(prefix_fragment_source(kScanRadix))),
      short_prefix_program_(generated_step_program(short_prefix_fragment_source())) {
    rule_ = make_rule_objects(rule);
    for (auto& texture : state_textures_) texture = make_texture(kCells, width, height, nullptr);
    if (!attach_each(state_textures_.data(), state_framebuffers_.data(), 2)) {
        // The destructor does not run for a half-made object.
        glDeleteFramebuffers(2, state_framebuffers_.data());
        glDeleteTextures(2, state_textures_.data());
        rule_.reset();
        throw std::runtime_error("the GL driver cannot draw into a " + std::to_string(width) +
                                 " x " + std::to_string(height) +
                                 " grid texture (incomplete framebuffer; out of memory?)");
    }
    const std::vector<std::uint8_t> empty(std::size_t{width} * height, 0);
    set_grid(empty.data());
}

LargerThanLifeKernel::~LargerThanLifeKernel() {
    glDeleteFramebuffers(2, state_framebuffers_.data());
    glDeleteTextures(2, state_textures_.data());
}

std::unique_ptr<LargerThanLifeKernel::RuleObjects> LargerThanLifeKernel::make_rule_objects(
    const LargerThanLifeRule& rule) const {
    check_padded_side("width", width_, rule.range, max_texture_size_);
    check_padded_side("height", height_, rule.range, max_texture_size_);
    std::vector<TableRead> reads = count_reads(rule);
    std::vector<TableRead> by_rows = row_sum_reads(rule);
    const bool counts_by_rows = by_rows.size() < reads.size() + kColumnPassesInReads;
    if (counts_by_rows) reads = std::move(by_rows);
    const bool reads_in_texture = reads.size() > kMostCompiledReads;

    auto objects = std::make_unique<RuleObjects>();
    objects->rule = rule;
    objects->counts_by_rows = counts_by_rows;
    objects->padded_width = static_cast<std::int32_t>(width_ + 2 * rule.range + 1);
    objects->padded_height = static_cast<std::int32_t>(height_ + 2 * rule.range + 1);
    objects->next_state =
        generated_step_program(next_state_fragment_source(rule, reads, reads_in_texture));
    objects->ring_next_state_source =
        next_state_fragment_source(rule, reads, reads_in_texture, true);
    if (halo_) {
        objects->ring_next_state =
            generated_step_program(objects->ring_next_state_source, ring_step_vertex_source);
    }
    objects->count_sets = make_count_set_texture(rule);
    if (reads_in_texture) {
        objects->reads = make_reads_texture(reads);
        objects->read_count = static_cast<std::int32_t>(reads.size());
    }
    const auto width = static_cast<std::uint32_t>(objects->padded_width);
    const auto height = static_cast<std::uint32_t>(objects->padded_height);
    objects->words_per_row = static_cast<std::int32_t>((width + 31) / 32);
    const auto words_per_row = static_cast<std::uint32_t>(objects->words_per_row);
    objects->words = make_texture(kSums, words_per_row, height, nullptr);
    for (auto& texture : objects->word_sums) {
        texture = make_texture(kSums, words_per_row, height, nullptr);
    }
    for (auto& texture : objects->sums) texture = make_texture(kSums, width, height, nullptr);
    objects->blocks_per_column = (objects->padded_height + kColumnBlock - 1) / kColumnBlock;
    for (auto& texture : objects->block_sums) {
        texture = make_texture(kSums, width, static_cast<std::uint32_t>(objects->blocks_per_column),
                               nullptr);
    }
    glGenFramebuffers(1, &objects->pack_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, objects->pack_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, objects->words, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                           objects->word_sums[0], 0);
    // Draw buffers belong to the framebuffer: set once here, kept with it.
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, both);
    const bool packs = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!packs ||
        !attach_each(objects->word_sums.data(), objects->word_sums_framebuffers.data(), 2) ||
        !attach_each(objects->sums.data(), objects->sums_framebuffers.data(), 2) ||
        !attach_each(objects->block_sums.data(), objects->block_sums_framebuffers.data(), 2)) {
        throw std::runtime_error("the GL driver cannot draw into a " +
                                 std::to_string(objects->padded_width) + " x " +
                                 std::to_string(objects->padded_height) +
                                 " table of counts (incomplete framebuffer; out of memory?)");
    }
    return objects;
}

void LargerThanLifeKernel::set_grid(const std::uint8_t* cells) {
    current_ = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, state_textures_[0]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                    static_cast<GLsizei>(height_), GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

void LargerThanLifeKernel::read_grid(std::uint8_t* cells) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, state_textures_[current_]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

bool LargerThanLifeKernel::runs(const Rule& rule) const {
    return std::holds_alternative<LargerThanLifeRule>(rule);
}

void LargerThanLifeKernel::set_rule(const Rule& rule) {
    const auto* ltl = std::get_if<LargerThanLifeRule>(&rule);
    if (ltl == nullptr || ltl->states != states_) {
        throw std::invalid_argument("rule: this grid takes Larger than Life rules of " +
                                    std::to_string(states_) + " states");
    }
    // Made in full before the old objects go, so a refusal leaves the kernel as it was.
    rule_ = make_rule_objects(*ltl);
}

bool LargerThanLifeKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    auto ring = generated_step_program(rule_->ring_next_state_source, ring_step_vertex_source);
    halo_ = std::make_unique<ByteHaloFill>(runs, depth, width_, height_);
    rule_->ring_next_state = std::move(ring);
    return true;
}

void LargerThanLifeKernel::set_next_state_uniforms(const ShaderProgram& program,
                                                   const RuleObjects& objects) const {
    program.use();
    program.set_int("states", kStatesUnit);
    program.set_int("sums", kSumsUnit);
    program.set_int("countSets", kCountSetsUnit);
    program.set_int("reads", kReadsUnit);
    program.set_int("readCount", objects.read_count);
}

// Prefix sums along one axis, ping-ponging between two textures; `current` is the one holding
// the input, and then the output.
void LargerThanLifeKernel::draw_prefix_passes(const std::array<std::uint32_t, 2>& textures,
                                              const std::array<std::uint32_t, 2>& framebuffers,
                                              int& current, std::int32_t length,
                                              bool along_rows) const {
    if (length <= kShortPrefix) {
        // Every pass is a draw the next must wait for: a short axis is summed in one.
        short_prefix_program_->use();
        glUniform2i(glGetUniformLocation(short_prefix_program_->program_id, "axis"),
                    along_rows ? 1 : 0, along_rows ? 0 : 1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1 - current]);
        glBindTexture(GL_TEXTURE_2D, textures[current]);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        current = 1 - current;
        return;
    }
    prefix_program_->use();
    const GLint stride_location = glGetUniformLocation(prefix_program_->program_id, "stride");
    for (std::int64_t stride = 1; stride < length; stride *= kScanRadix) {
        const auto s = static_cast<GLint>(stride);
        glUniform2i(stride_location, along_rows ? s : 0, along_rows ? 0 : s);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1 - current]);
        glBindTexture(GL_TEXTURE_2D, textures[current]);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        current = 1 - current;
    }
}

// The table from the row sums in sums[0], into sums[1].
void LargerThanLifeKernel::draw_column_sums(const RuleObjects& objects) const {
    glViewport(0, 0, objects.padded_width, objects.blocks_per_column);
    block_sums_program_->use();
    glBindTexture(GL_TEXTURE_2D, objects.sums[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, objects.block_sums_framebuffers[0]);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    int block_sums = 0;
    draw_prefix_passes(objects.block_sums, objects.block_sums_framebuffers, block_sums,
                       objects.blocks_per_column, false);
    glViewport(0, 0, objects.padded_width, objects.padded_height);
    column_sums_program_->use();
    glBindTexture(GL_TEXTURE_2D, objects.block_sums[block_sums]);
    glActiveTexture(GL_TEXTURE0 + kRowSumsUnit);
    glBindTexture(GL_TEXTURE_2D, objects.sums[0]);
    glActiveTexture(GL_TEXTURE0 + kSumsUnit);
    glBindFramebuffer(GL_FRAMEBUFFER, objects.sums_framebuffers[1]);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void LargerThanLifeKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    const RuleObjects& objects = *rule_;
    if (halo_) {
        halo_->fill_targets_once(state_textures_, state_framebuffers_);
        set_next_state_uniforms(*objects.ring_next_state, objects);
    }
    const auto r = static_cast<std::int64_t>(objects.rule.range);
    // The torus column of the plane's column 0 is -(range + 1), brought into 0 .. width - 1.
    const auto shift_of = [r](std::uint32_t side) {
        return static_cast<GLint>((side - static_cast<std::uint32_t>((r + 1) % side)) % side);
    };

    const GLuint pack = pack_program_->program_id;
    pack_program_->use();
    pack_program_->set_int("states", kStatesUnit);
    glUniform2i(glGetUniformLocation(pack, "gridSize"), static_cast<GLint>(width_),
                static_cast<GLint>(height_));
    glUniform2i(glGetUniformLocation(pack, "shift"), shift_of(width_), shift_of(height_));
    pack_program_->set_int("planeWidth", objects.padded_width);
    prefix_program_->use();
    prefix_program_->set_int("sums", kSumsUnit);
    short_prefix_program_->use();
    short_prefix_program_->set_int("sums", kSumsUnit);
    row_sums_program_->use();
    row_sums_program_->set_int("words", kWordsUnit);
    row_sums_program_->set_int("wordSums", kSumsUnit);
    block_sums_program_->use();
    block_sums_program_->set_int("sums", kSumsUnit);
    block_sums_program_->set_int("planeHeight", objects.padded_height);
    column_sums_program_->use();
    column_sums_program_->set_int("blockSums", kSumsUnit);
    column_sums_program_->set_int("rowSums", kRowSumsUnit);
    set_next_state_uniforms(*objects.next_state, objects);

    glActiveTexture(GL_TEXTURE0 + kCountSetsUnit);
    glBindTexture(GL_TEXTURE_2D, objects.count_sets);
    glActiveTexture(GL_TEXTURE0 + kReadsUnit);
    glBindTexture(GL_TEXTURE_2D, objects.reads);
    glActiveTexture(GL_TEXTURE0 + kWordsUnit);
    glBindTexture(GL_TEXTURE_2D, objects.words);
    glBindVertexArray(offscreen_quad());
    for (std::uint64_t g = 0; g < generations; ++g) {
        // The plane's rows as words of live cells, and the prefix sums of their counts.
        glViewport(0, 0, objects.words_per_row, objects.padded_height);
        pack_program_->use();
        glActiveTexture(GL_TEXTURE0 + kStatesUnit);
        glBindTexture(GL_TEXTURE_2D, state_textures_[current_]);
        glBindFramebuffer(GL_FRAMEBUFFER, objects.pack_framebuffer);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        int word_sums = 0;
        glActiveTexture(GL_TEXTURE0 + kSumsUnit);
        draw_prefix_passes(objects.word_sums, objects.word_sums_framebuffers, word_sums,
                           objects.words_per_row, true);

        // Each cell's prefix sum along its row, then those summed down the columns.
        glViewport(0, 0, objects.padded_width, objects.padded_height);
        row_sums_program_->use();
        glBindTexture(GL_TEXTURE_2D, objects.word_sums[word_sums]);
        glBindFramebuffer(GL_FRAMEBUFFER, objects.sums_framebuffers[0]);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        if (!objects.counts_by_rows) draw_column_sums(objects);

        objects.next_state->use();
        glBindTexture(GL_TEXTURE_2D, objects.sums[objects.counts_by_rows ? 0 : 1]);
        glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
        glBindFramebuffer(GL_FRAMEBUFFER, state_framebuffers_[1 - current_]);
        if (halo_) {
            halo_->draw_step(*objects.next_state, *objects.ring_next_state);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        current_ = 1 - current_;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
