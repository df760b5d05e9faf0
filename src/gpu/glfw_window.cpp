#include "gpu/glfw_window.hpp"

#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "gpu/diagnostics.hpp"
#include "gpu/gl_loader.hpp"

// GLFW must not pull in a GL header of its own: the loader's is the one.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace morvanto::gpu {

namespace {

// Process-wide: every window opens at the size the previous one reported last.
int window_width = 800;
int window_height = 600;

// A minimised window may report 0 x 0; keeping that would make every later window fail to open.
void remember_size(int width, int height) {
    if (width <= 0 || height <= 0) return;
    window_width = width;
    window_height = height;
}

void on_framebuffer_resize(GLFWwindow*, int width, int height) { remember_size(width, height); }

// The windowing library loads the system GL library when it starts and unloads it when it shuts
// down. With Mesa, about two hundred such load and unload cycles in one process leave GLX unable
// to offer any framebuffer configuration, and every later window fails. Holding one reference
// of our own for the life of the process keeps the library loaded, and its state valid.
void keep_gl_library_loaded() {
    static void* const library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    (void)library;
}

// The windowing library's last complaint, kept so that a failed attempt can say why it failed.
std::string last_glfw_error;

void on_glfw_error(int code, const char* description) {
    std::ostringstream text;
    text << "GLFW error 0x" << std::hex << code << ": " << (description ? description : "");
    last_glfw_error = text.str();
}

// An X server that is merely slow (both cores busy with compilers) can refuse a connection or a
// window now and then; each later attempt waits longer. Without any DISPLAY there is nothing to
// wait for, and one attempt is all.
constexpr std::array<int, 6> kAttemptDelaysMs = {0, 20, 50, 100, 200, 400};

bool display_is_named() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

template <typename Attempt>
bool with_retries(const char* what, Attempt attempt) {
    const std::size_t attempts = display_is_named() ? kAttemptDelaysMs.size() : 1;
    for (std::size_t k = 0; k < attempts; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptDelaysMs[k]));
        last_glfw_error = "no error reported";
        if (attempt()) return true;
        report("morvanto: " + std::string(what) + " failed (attempt " + std::to_string(k + 1) +
                   " of " + std::to_string(attempts) + "): " + last_glfw_error,
               Channel::detail);
    }
    return false;
}

// Windows alive; the library is started for the first and shut down after the last.
int windows_alive = 0;

bool start_windowing_library() {
    if (windows_alive > 0) return true;
    keep_gl_library_loaded();
    glfwSetErrorCallback(on_glfw_error);
    return with_retries("starting GLFW", [] { return glfwInit() == GLFW_TRUE; });
}

void stop_windowing_library() {
    if (windows_alive == 0) glfwTerminate();
}

}  // namespace

GlfwWindow::GlfwWindow(Visibility visibility)
    : visibility_(visibility), context_id_(new_context_id()) {
    library_started_ = start_windowing_library();
    if (!library_started_) return;
    ++windows_alive;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, visibility == Visibility::shown ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = nullptr;
    with_retries("opening a window", [&] {
        window = visibility == Visibility::shown
                     ? glfwCreateWindow(window_width, window_height, "Morvanto", nullptr, nullptr)
                     : glfwCreateWindow(16, 16, "morvanto offscreen", nullptr, nullptr);
        return window != nullptr;
    });
    glfwDefaultWindowHints();
    if (window == nullptr) return;

    glfwMakeContextCurrent(window);
    if (visibility == Visibility::shown) {
        glfwSetFramebufferSizeCallback(window, on_framebuffer_resize);
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        remember_size(width, height);
    }
    window_ = window;
}

GlfwWindow::~GlfwWindow() {
    if (!library_started_) return;
    if (window_ != nullptr) glfwDestroyWindow(window_);
    --windows_alive;
    stop_windowing_library();
}

void GlfwWindow::make_current() { glfwMakeContextCurrent(window_); }

void GlfwWindow::release_current() { glfwMakeContextCurrent(nullptr); }

bool GlfwWindow::load_gl() {
    return load_gl_entry_points(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress), context_id_);
}

FramebufferSize GlfwWindow::size() const {
    if (visibility_ == Visibility::shown) return {window_width, window_height};
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    return {width, height};
}

void GlfwWindow::present() {
    glfwSwapBuffers(window_);
    glfwPollEvents();
}

void GlfwWindow::poll_events() { glfwPollEvents(); }

bool GlfwWindow::should_stop() {
    const bool stop = glfwWindowShouldClose(window_) != 0;
    if (glfwGetKey(window_, GLFW_KEY_ESCAPE) == GLFW_PRESS) glfwSetWindowShouldClose(window_, true);
    return stop;
}

}  // namespace morvanto::gpu
