#pragma once

struct GLFWwindow;

namespace morvanto::gpu {

// The windowing library, one window titled "Morvanto" with a current OpenGL 3.3 core context,
// and the loaded GL entry points, for the length of one run. The destructor shuts the windowing
// library down on every path, which ends the window, its context and every GL object in it.
class WindowSession {
  public:
    WindowSession();
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // False when the window could not be opened or GL could not be loaded (already reported).
    bool is_open() const { return window_ != nullptr; }
    GLFWwindow* window() const { return window_; }

    // The window's framebuffer size, kept across runs so the next window opens at it.
    static int width();
    static int height();

  private:
    bool initialised_ = false;
    GLFWwindow* window_ = nullptr;
};

}  // namespace morvanto::gpu
