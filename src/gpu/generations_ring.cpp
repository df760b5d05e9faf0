#include "gpu/generations_ring.hpp"

#include <algorithm>
#include <tuple>

#include "gpu/generations_shaders.hpp"
#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"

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

// A live ring cell off the ring rows, in padded coordinates, and its grid cell.
struct ColumnCell {
    std::int32_t x, y, source_x, source_y;
};

// The column cells as quads, one per run down a column whose sources step evenly.
void add_column_runs(std::vector<ColumnCell> cells, std::vector<std::int32_t>& vertices) {
    std::sort(cells.begin(), cells.end(), [](const ColumnCell& a, const ColumnCell& b) {
        return std::tie(a.x, a.y) < std::tie(b.x, b.y);
    });
    for (std::size_t start = 0; start < cells.size();) {
        const ColumnCell& first = cells[start];
        std::size_t end = start + 1;
        std::int32_t step_x = 0, step_y = 0;
        if (end < cells.size() && cells[end].x == first.x && cells[end].y == first.y + 1) {
            step_x = cells[end].source_x - first.source_x;
            step_y = cells[end].source_y - first.source_y;
            while (end < cells.size() && cells[end].x == first.x &&
                   cells[end].y == cells[end - 1].y + 1 &&
                   cells[end].source_x - cells[end - 1].source_x == step_x &&
                   cells[end].source_y - cells[end - 1].source_y == step_y) {
                ++end;
            }
        }
        const std::int32_t rows = static_cast<std::int32_t>(end - start);
        const std::int32_t texel = first.x / kCellsPerWord;
        add_quad(vertices, texel, first.y, texel + 1, first.y + rows,
                 {first.x, first.y, 0, 0, first.source_x, first.source_y, step_x, step_y});
        start = end;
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
    const auto dx = static_cast<std::int32_t>(depth.x);
    const auto dy = static_cast<std::int32_t>(depth.y);
    const auto last_row = static_cast<std::int32_t>(padded_height) - 1;
    std::array<std::vector<std::int32_t>, 3> vertices;
    std::vector<ColumnCell> column_cells;
    for (const HaloRun& run : runs) {
        if (run.dead) continue;  // the step leaves the ring 0
        const std::int32_t y = run.y + dy;
        const std::int32_t x = run.x + dx;
        if (dy > 0 && (y == 0 || y == last_row)) {
            // A single cell steps either way; say along its row.
            const bool single = run.length == 1;
            const std::int32_t step_x = single ? 1 : run.step_x;
            const std::int32_t step_y = single ? 0 : run.step_y;
            const auto stage = step_y != 0 ? RingStage::row_of_column : RingStage::row_of_row;
            add_quad(vertices[static_cast<int>(stage)], x / kCellsPerWord, y,
                     (x + run.length - 1) / kCellsPerWord + 1, y + 1,
                     {x, y, run.length, 0, run.source_x + dx, run.source_y + dy, step_x, step_y});
            continue;
        }
        for (std::int32_t k = 0; k < run.length; ++k) {
            column_cells.push_back(
                {x + k, y, run.source_x + k * run.step_x + dx, run.source_y + k * run.step_y + dy});
        }
    }
    add_column_runs(std::move(column_cells), vertices[static_cast<int>(RingStage::column_cells)]);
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
