#include "gpu/simulation.hpp"

#include <array>
#include <stdexcept>

#include "gpu/diagnostics.hpp"
#include "gpu/gl.hpp"
#include "gpu/gl_lock.hpp"
#include "gpu/glfw_window.hpp"
#include "gpu/rule_texture.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/shader_sources.hpp"
#include "gpu/state_buffers.hpp"
#include "gpu/textures.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

// Texture units shared by the uniform setup and the per-frame binding.
enum TextureUnit : GLint {
    kScreenUnit = 0,
    kBinomialUnit = 1,
    kStateUnit = 2,
    kRuleUnit = 3,
    kPaletteUnit = 4
};

void bind_texture(GLint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

// Everything one run draws with, made once before the first frame.
class Simulation {
  public:
    Simulation(const SimulationSetup& setup, RuleTextureShape rule_shape)
        : setup_(setup),
          rule_shape_(rule_shape),
          display_(vertex_shader_source, display_fragment_source),
          step_(vertex_shader_source, step_fragment_source(setup.states, rule_shape, setup.rule)) {
        quad_ = make_quad();
        display_.use();
        display_.set_int("screenTexture", kScreenUnit);

        screen_ = make_screen_texture(setup.width, setup.height);
        buffers_ = make_framebuffers(screen_, setup.input, setup.states, setup.width, setup.height);
        binomial_ = make_binomial_texture();
        // Every entry was checked to be a state, so the narrowing to a byte keeps it.
        const std::uint64_t entries = rule_table_entries(setup.states);
        const std::vector<std::uint8_t> rule(setup.rule.begin(), setup.rule.begin() + entries);
        rule_ = make_rule_texture(rule.data(), entries, rule_shape_);
        palette_ = make_palette_texture();

        step_.use();
        step_.set_int("uBinomial", kBinomialUnit);
        step_.set_int("inputStates", kStateUnit);
        step_.set_int("rule", kRuleUnit);
        step_.set_int("colorMap", kPaletteUnit);
        step_.set_int("numStates", static_cast<GLint>(setup.states));
        step_.set_int("inputWidth", static_cast<GLint>(setup.width));
        step_.set_int("inputHeight", static_cast<GLint>(setup.height));
    }

    // Computes the next generation into the other state texture and its colours into the
    // screen texture.
    void step() {
        static constexpr std::array<GLenum, 2> draw_buffers = {GL_COLOR_ATTACHMENT0,
                                                               GL_COLOR_ATTACHMENT1};
        glViewport(0, 0, static_cast<GLsizei>(setup_.width), static_cast<GLsizei>(setup_.height));
        glBindFramebuffer(GL_FRAMEBUFFER, buffers_.framebuffers[1 - current_]);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Draw buffers belong to the bound framebuffer, so they are set after binding it.
        glDrawBuffers(2, draw_buffers.data());
        step_.use();
        glBindVertexArray(quad_);
        bind_texture(kBinomialUnit, binomial_);
        bind_texture(kRuleUnit, rule_);
        bind_texture(kPaletteUnit, palette_);
        bind_texture(kStateUnit, buffers_.state_textures[current_]);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        current_ = 1 - current_;
    }

    // Stretches the screen texture over the window, at its size as it is now.
    void display(const Context& window) const {
        const FramebufferSize size = window.size();
        glViewport(0, 0, size.width, size.height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        display_.use();
        glBindVertexArray(quad_);
        bind_texture(kScreenUnit, screen_);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    std::vector<std::uint32_t> read_current() const {
        return read_state_texture(buffers_.state_textures[current_], setup_.width, setup_.height);
    }

  private:
    const SimulationSetup& setup_;
    RuleTextureShape rule_shape_;
    ShaderProgram display_;
    ShaderProgram step_;
    GLuint quad_ = 0;
    GLuint screen_ = 0;
    StateBuffers buffers_{};
    GLuint binomial_ = 0;
    GLuint rule_ = 0;
    GLuint palette_ = 0;
    int current_ = 0;
};

// A run on this thread is in progress: a signal handler that starts another gets an error
// rather than a second window.
thread_local bool running = false;

class RunInProgress {
  public:
    RunInProgress() {
        if (running) {
            throw std::runtime_error(
                "Automata.run was called while another run is in progress on this thread "
                "(from a signal handler?); wait for the first run to return");
        }
        running = true;
    }
    ~RunInProgress() { running = false; }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;
};

}  // namespace

std::int32_t run_simulation(const SimulationSetup& setup, std::int32_t iterations,
                            std::vector<std::uint32_t>& output,
                            const std::function<void()>& between_frames) {
    validate(setup);
    RunInProgress only_run;
    GlLock lock;

    GlfwWindow window(GlfwWindow::Visibility::shown);
    if (!window.is_open()) {
        report("Failed to create GLFW window");
        return -1;
    }
    if (!window.load_gl()) {
        report("Failed to initialize GLAD");
        return -1;
    }
    glViewport(0, 0, window.size().width, window.size().height);

    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    validate_grid_fits(setup, max_texture_size);
    const RuleTextureShape rule_shape =
        fold_rule_table(rule_table_entries(setup.states), max_texture_size);

    Simulation simulation(setup, rule_shape);
    std::int32_t countdown = iterations;
    while (!window.should_stop()) {
        // Generation 0 is the starting grid, so run(n) shows n - 1 generations and reads the
        // last of them back at the start of frame n.
        if (iterations >= 0) {
            if (countdown > 0) --countdown;
            if (countdown == 0) {
                output = simulation.read_current();
                window.poll_events();
                return 0;
            }
        }
        // May throw to end the run (Ctrl-C); the window closes on the way out, and `output`
        // keeps what it had.
        if (between_frames) between_frames();
        simulation.step();
        simulation.display(window);
        window.present();
    }
    return 0;
}

}  // namespace morvanto::gpu
