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

// While a window collects input, its user pointer is the queue the events gather in.
GlfwWindow::Input* input_of(GLFWwindow* window) {
    return static_cast<GlfwWindow::Input*>(glfwGetWindowUserPointer(window));
}

void on_framebuffer_resize(GLFWwindow* window, int width, int height) {
    remember_size(width, height);
    if (auto* input = input_of(window)) {
        input->events.push_back({WindowEvent::Kind::resize, "", "", double(width), double(height)});
    }
}

struct KeyName {
    int key;
    const char* name;
};

// The keys, besides letters and digits, that an interactive window tells apart.
constexpr KeyName kKeyNames[] = {
    {GLFW_KEY_SPACE, "space"},
    {GLFW_KEY_ESCAPE, "escape"},
    {GLFW_KEY_ENTER, "enter"},
    {GLFW_KEY_TAB, "tab"},
    {GLFW_KEY_RIGHT, "right"},
    {GLFW_KEY_LEFT, "left"},
    {GLFW_KEY_UP, "up"},
    {GLFW_KEY_DOWN, "down"},
    {GLFW_KEY_HOME, "home"},
    {GLFW_KEY_END, "end"},
    {GLFW_KEY_PAGE_UP, "page_up"},
    {GLFW_KEY_PAGE_DOWN, "page_down"},
    {GLFW_KEY_LEFT_BRACKET, "left_bracket"},
    {GLFW_KEY_RIGHT_BRACKET, "right_bracket"},
    {GLFW_KEY_MINUS, "minus"},
    {GLFW_KEY_KP_SUBTRACT, "minus"},
    {GLFW_KEY_EQUAL, "plus"},
    {GLFW_KEY_KP_ADD, "plus"},
};

std::string key_name(int key) {
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, char('a' + key - GLFW_KEY_A));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return std::string(1, char('0' + key - GLFW_KEY_0));
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        return std::string(1, char('0' + key - GLFW_KEY_KP_0));
    }
    for (const auto& [code, name] : kKeyNames) {
        if (code == key) return name;
    }
    return "unknown";
}

std::string action_name(int action) {
    switch (action) {
        case GLFW_PRESS:
            return "press";
        case GLFW_REPEAT:
            return "repeat";
        default:
            return "release";
    }
}

void on_key(GLFWwindow* window, int key, int, int action, int) {
    input_of(window)->events.push_back(
        {WindowEvent::Kind::key, key_name(key), action_name(action)});
}

void on_button(GLFWwindow* window, int button, int action, int) {
    const char* name = button == GLFW_MOUSE_BUTTON_LEFT     ? "left"
                       : button == GLFW_MOUSE_BUTTON_RIGHT  ? "right"
                       : button == GLFW_MOUSE_BUTTON_MIDDLE ? "middle"
                                                            : "other";
    auto* input = input_of(window);
    input->events.push_back(
        {WindowEvent::Kind::button, name, action_name(action), input->cursor_x, input->cursor_y});
}

void on_cursor(GLFWwindow* window, double x, double y) {
    auto* input = input_of(window);
    input->cursor_x = x;
    input->cursor_y = y;
    input->events.push_back({WindowEvent::Kind::cursor, "", "", x, y});
}

void on_scroll(GLFWwindow* window, double x, double y) {
    input_of(window)->events.push_back({WindowEvent::Kind::scroll, "", "", x, y});
}

void on_close(GLFWwindow* window) {
    input_of(window)->events.push_back({WindowEvent::Kind::close, "", ""});
}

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

void GlfwWindow::collect_input() {
    glfwGetCursorPos(window_, &input_.cursor_x, &input_.cursor_y);
    glfwSetWindowUserPointer(window_, &input_);
    glfwSetKeyCallback(window_, on_key);
    glfwSetMouseButtonCallback(window_, on_button);
    glfwSetCursorPosCallback(window_, on_cursor);
    glfwSetScrollCallback(window_, on_scroll);
    glfwSetWindowCloseCallback(window_, on_close);
    glfwSetFramebufferSizeCallback(window_, on_framebuffer_resize);
}

std::vector<WindowEvent> GlfwWindow::take_input() {
    std::vector<WindowEvent> events;
    events.swap(input_.events);
    return events;
}

void GlfwWindow::wait_events(double seconds) {
    if (seconds > 0.0) {
        glfwWaitEventsTimeout(seconds);
    } else {
        glfwPollEvents();
    }
}

void GlfwWindow::set_title(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

FramebufferSize GlfwWindow::framebuffer_size() const {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    return {width, height};
}

FramebufferSize GlfwWindow::window_size() const {
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window_, &width, &height);
    return {width, height};
}

void GlfwWindow::cursor_position(double& x, double& y) const { glfwGetCursorPos(window_, &x, &y); }

bool GlfwWindow::should_stop() {
    const bool stop = glfwWindowShouldClose(window_) != 0;
    if (glfwGetKey(window_, GLFW_KEY_ESCAPE) == GLFW_PRESS) glfwSetWindowShouldClose(window_, true);
    return stop;
}

}  // namespace morvanto::gpu
