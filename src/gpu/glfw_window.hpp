#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/context.hpp"

struct GLFWwindow;

namespace morvanto::gpu {

// One thing a person did to a window, as the windowing library reported it. Positions are in
// the window's own coordinates (origin at the top left), sizes in framebuffer pixels.
struct WindowEvent {
    enum class Kind { key, button, cursor, scroll, resize, close };
    Kind kind;
    // key: a name ("a", "7", "space", "left_bracket", "up", ...; "unknown" for keys without
    // one); button: "left", "right" or "middle".
    std::string name;
    // key and button: "press", "release" or "repeat".
    std::string action;
    // cursor: the position; scroll: the offsets; resize: the framebuffer's width and height.
    double x = 0.0;
    double y = 0.0;
};

// A GLFW window with an OpenGL 3.3 core context, made current on the calling thread when it
// opens. Visible, it is the window of a run: titled "Morvanto", opened at the size the previous
// window of the process reported last, Escape asks it to close. Hidden, it serves as an
// offscreen context where EGL is missing but a display is not. The windowing library is started
// for the first window alive and shut down with the last, which ends every GL object made in
// their contexts.
class GlfwWindow : public Context {
  public:
    enum class Visibility { shown, hidden };

    explicit GlfwWindow(Visibility visibility);
    ~GlfwWindow() override;
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    // False when the window could not be opened; the reasons went to standard error.
    bool is_open() const { return window_ != nullptr; }

    void make_current() override;
    void release_current() override;
    bool load_gl() override;
    FramebufferSize size() const override;
    void present() override;
    void poll_events() override;
    // The close flag as it stands; then marks the window to close when Escape is down, so the
    // frame in which Escape is first seen still runs to its end.
    bool should_stop() override;

    // For an interactive window. The input events come only once asked for, and gather until
    // taken; resize events report the framebuffer as it is, 0 x 0 included.
    void collect_input();
    std::vector<WindowEvent> take_input();
    // Handles events, waiting up to `seconds` for the first one.
    void wait_events(double seconds);
    void set_title(const std::string& title);
    // The framebuffer and the window as they are now (0 x 0 when minimised), and the cursor in
    // window coordinates.
    FramebufferSize framebuffer_size() const;
    FramebufferSize window_size() const;
    void cursor_position(double& x, double& y) const;

    // The events gathered, and where the cursor was at the last of them: a button reports that
    // place rather than where the cursor is by the time the event is handled.
    struct Input {
        std::vector<WindowEvent> events;
        double cursor_x = 0.0;
        double cursor_y = 0.0;
    };

  private:
    Input input_;
    Visibility visibility_;
    bool library_started_ = false;
    GLFWwindow* window_ = nullptr;
    std::uint64_t context_id_;
};

}  // namespace morvanto::gpu
