#include "gpu/generations_ring.hpp"

#include "gpu/generations_shaders.hpp"
#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/ring_segments.hpp"

namespace morvanto::gpu {

namespace {

constexpr std::int32_t kCellsPerWord = 32;
constexpr std::int32_t kIntsPerVertex = 10;  // corner (2), run (4), source (4)

// One quad: texels [x0, x1) x [y0, y1), each vertex with the run's description.
void add_quad(std::vector<std::int32_t>& vertices, std::int32_t x0, std::int32_t y0,
              std::int32_t x1, std::int32_t y1, const std::array<std::int32_t, 8>& run) {
    const std::int32_t corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& corner : corners) {
        vertices.push_back(corner[0]);
        vertices.push_back(corner[1]);
        vertices.insert(vertices.end(), run.begin(), run.end());
    }
}

void make_stage_buffer(const std::vector<std::int32_t>& vertices, std::uint32_t& vertex_array,
                       std::uint32_t& buffer) {
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(std::int32_t)),
                 vertices.data(), GL_STATIC_DRAW);
    const GLsizei stride = kIntsPerVertex * sizeof(std::int32_t);
    const auto offset = [](std::size_t ints) {
        return reinterpret_cast<const void*>(ints * sizeof(std::int32_t));
    };
    glVertexAttribIPointer(0, 2, GL_INT, stride, offset(0));
    glVertexAttribIPointer(1, 4, GL_INT, stride, offset(2));
    glVertexAttribIPointer(2, 4, GL_INT, stride, offset(6));
    for (GLuint location = 0; location < 3; ++location) glEnableVertexAttribArray(location);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

GenerationsRing::GenerationsRing(const std::vector<HaloRun>& runs, HaloDepth depth,
                                 std::uint32_t padded_width, std::uint32_t padded_height,
                                 std::uint32_t planes)
    : runs_(runs), depth_(depth), padded_width_(padded_width) {
    std::array<std::vector<std::int32_t>, 3> vertices;
    const std::uint32_t height = padded_height - 2 * depth.y;
    // The step leaves the ring 0, so only live cells have quads.
    for (const RingSegment& segment : ring_segments(runs, depth, height)) {
        const std::int32_t x = segment.x;
        const std::int32_t y = segment.y;
        if (segment.upwards) {
            // Cells of a ring column, one fragment each, up a column of texels.
            const std::int32_t texel = x / kCellsPerWord;
            add_quad(
                vertices[static_cast<int>(RingStage::column_cells)], texel, y, texel + 1,
                y + segment.length,
                {x, y, 0, 0, segment.source_x, segment.source_y, segment.step_x, segment.step_y});
            continue;
        }
        // A ring row's run. A single cell steps either way; say along its row.
        const bool single = segment.length == 1;
        const std::int32_t step_x = single ? 1 : segment.step_x;
        const std::int32_t step_y = single ? 0 : segment.step_y;
        const auto stage = step_y != 0 ? RingStage::row_of_column : RingStage::row_of_row;
        add_quad(vertices[static_cast<int>(stage)], x / kCellsPerWord, y,
                 (x + segment.length - 1) / kCellsPerWord + 1, y + 1,
                 {x, y, segment.length, 0, segment.source_x, segment.source_y, step_x, step_y});
    }
    try {
        for (int s = 0; s < 3; ++s) {
            if (vertices[s].empty()) continue;
            Stage& stage = stages_[s];
            stage.program =
                generated_step_program(generations_ring_source(planes, static_cast<RingStage>(s)),
                                       generations_ring_vertex_source);
            make_stage_buffer(vertices[s], stage.vertex_array, stage.buffer);
            stage.vertices = static_cast<std::int32_t>(vertices[s].size() / kIntsPerVertex);
        }
    } catch (...) {
        release();
        throw;
    }
}

GenerationsRing::~GenerationsRing() { release(); }

void GenerationsRing::release() {
    for (Stage& stage : stages_) {
        if (stage.buffer != 0) glDeleteBuffers(1, &stage.buffer);
        if (stage.vertex_array != 0) glDeleteVertexArrays(1, &stage.vertex_array);
        stage = Stage{};
    }
}

void GenerationsRing::fill(std::uint8_t* cells) const {
    const auto dx = static_cast<std::int32_t>(depth_.x);
    const auto dy = static_cast<std::int32_t>(depth_.y);
    const auto width = static_cast<std::size_t>(padded_width_);
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y + dy) * width + static_cast<std::size_t>(x + dx);
    };
    // Sources are grid cells, never ring cells, so the order of the runs does not matter.
    for (const HaloRun& run : runs_) {
        for (std::int32_t k = 0; k < run.length; ++k) {
            cells[at(run.x + k, run.y)] =
                run.dead ? 0
                         : cells[at(run.source_x + k * run.step_x, run.source_y + k * run.step_y)];
        }
    }
}

void GenerationsRing::prepare(const std::function<void(const ShaderProgram&)>& set_uniforms) const {
    for (const Stage& stage : stages_) {
        if (stage.vertices == 0) continue;
        stage.program->use();
        set_uniforms(*stage.program);
    }
}

void GenerationsRing::draw() const {
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_OR);
    for (const Stage& stage : stages_) {
        if (stage.vertices == 0) continue;
        stage.program->use();
        glBindVertexArray(stage.vertex_array);
        glDrawArrays(GL_TRIANGLES, 0, stage.vertices);
    }
    glDisable(GL_COLOR_LOGIC_OP);
}

}  // namespace morvanto::gpu
