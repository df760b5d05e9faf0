#pragma once

#include <cstdint>

#include "gpu/context.hpp"

struct GLFWwindow;

namespace morvanto::gpu {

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

  private:
    Visibility visibility_;
    bool library_started_ = false;
    GLFWwindow* window_ = nullptr;
    std::uint64_t context_id_;
};

}  // namespace morvanto::gpu
