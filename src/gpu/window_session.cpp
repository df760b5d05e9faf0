#include "gpu/window_session.hpp"

#include <dlfcn.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "gpu/gl.hpp"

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

// Starting the windowing library right after an earlier shutdown sometimes fails to reach the X
// server; one retry after a short pause has always been enough.
bool start_windowing_library() {
    keep_gl_library_loaded();
    if (glfwInit() == GLFW_TRUE) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return glfwInit() == GLFW_TRUE;
}

void report(const char* message) { std::cout << message << std::endl; }

}  // namespace

WindowSession::WindowSession() {
    initialised_ = start_windowing_library();
    if (!initialised_) {
        report("Failed to create GLFW window");
        return;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWwindow* window =
        glfwCreateWindow(window_width, window_height, "Morvanto", nullptr, nullptr);
    if (window == nullptr) {
        report("Failed to create GLFW window");
        return;
    }
    glfwMakeContextCurrent(window);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_resize);
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    remember_size(width, height);

    if (gladLoadGL(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress)) == 0) {
        report("Failed to initialize GLAD");
        return;
    }
    window_ = window;
}

WindowSession::~WindowSession() {
    if (initialised_) glfwTerminate();
}

int WindowSession::width() { return window_width; }
int WindowSession::height() { return window_height; }

}  // namespace morvanto::gpu
