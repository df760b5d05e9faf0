#pragma once

namespace morvanto::gpu {

struct FramebufferSize {
    int width;
    int height;
};

// A GL context something draws with: a window on a display, or an offscreen context. The run
// loop and the steppers talk to this only, and know nothing of GLFW or EGL.
class Context {
  public:
    virtual ~Context() = default;

    // Makes the context current on the calling thread, or gives it up again.
    virtual void make_current() = 0;
    virtual void release_current() = 0;
    // Loads the GL entry points for this context, which must be current; false on failure.
    virtual bool load_gl() = 0;

    // Size of the default framebuffer in pixels (0 x 0 where there is none).
    virtual FramebufferSize size() const = 0;
    // Shows what was drawn into the default framebuffer and handles pending window events.
    virtual void present() = 0;
    // Handles pending window events without showing anything.
    virtual void poll_events() = 0;
    // True once whoever watches the context has asked it to stop (a window's close control).
    virtual bool should_stop() = 0;
};

}  // namespace morvanto::gpu
