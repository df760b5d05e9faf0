#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/context.hpp"

namespace morvanto::gpu {

// An OpenGL 3.3 core context with no window and no surface, through EGL: it draws into
// framebuffers only. libEGL is loaded when the first one is made, not when the library is
// loaded, so that everything else works on a machine without it.
class EglContext : public Context {
  public:
    // Tries, in this order, the hardware devices that EGL lists, its software devices, and
    // Mesa's surfaceless platform; keeps the first that gives a context. Throws
    // std::runtime_error saying what each attempt gave (with its EGL error code) and what to
    // install.
    EglContext();
    ~EglContext() override;
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // "egl-device" or "egl-surfaceless".
    const std::string& platform() const { return platform_; }
    // False when EGL said the device renders in software; true when it said nothing either way.
    bool device_may_be_hardware() const { return may_be_hardware_; }

    void make_current() override;
    void release_current() override;
    bool load_gl() override;
    FramebufferSize size() const override { return {0, 0}; }
    void present() override {}
    void poll_events() override {}
    bool should_stop() override { return false; }

  private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    std::string platform_;
    bool may_be_hardware_ = true;
    std::uint64_t context_id_;
};

}  // namespace morvanto::gpu
