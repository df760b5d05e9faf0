#include "gpu/egl_context.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "gpu/gl_loader.hpp"

namespace morvanto::gpu {

namespace {

constexpr const char* kInstallHint =
    "install libegl1 and libegl-mesa0 (Debian; or your GPU vendor's EGL driver)";

// The entry points of libEGL, looked up when it is first needed. The library stays loaded for
// the life of the process: contexts made from it may be current on any thread until exit.
struct Egl {
    PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
    PFNEGLQUERYSTRINGPROC QueryString = nullptr;
    PFNEGLGETERRORPROC GetError = nullptr;
    PFNEGLINITIALIZEPROC Initialize = nullptr;
    PFNEGLTERMINATEPROC Terminate = nullptr;
    PFNEGLBINDAPIPROC BindAPI = nullptr;
    PFNEGLCREATECONTEXTPROC CreateContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC DestroyContext = nullptr;
    PFNEGLMAKECURRENTPROC MakeCurrent = nullptr;
    // Extensions, null when not offered.
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
    PFNEGLQUERYDEVICESEXTPROC QueryDevicesEXT = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC QueryDeviceStringEXT = nullptr;
};

template <typename Function>
void look_up(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("libEGL.so.1 has no ") + name + "; " + kInstallHint);
    }
}

const Egl& load_egl() {
    static const Egl egl = [] {
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            throw std::runtime_error(std::string("libEGL.so.1 could not be loaded (") +
                                     (why ? why : "not found") + "); " + kInstallHint);
        }
        Egl e;
        look_up(library, e.GetProcAddress, "eglGetProcAddress");
        look_up(library, e.QueryString, "eglQueryString");
        look_up(library, e.GetError, "eglGetError");
        look_up(library, e.Initialize, "eglInitialize");
        look_up(library, e.Terminate, "eglTerminate");
        look_up(library, e.BindAPI, "eglBindAPI");
        look_up(library, e.CreateContext, "eglCreateContext");
        look_up(library, e.DestroyContext, "eglDestroyContext");
        look_up(library, e.MakeCurrent, "eglMakeCurrent");
        e.GetPlatformDisplayEXT = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            e.GetProcAddress("eglGetPlatformDisplayEXT"));
        e.QueryDevicesEXT =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(e.GetProcAddress("eglQueryDevicesEXT"));
        e.QueryDeviceStringEXT = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
            e.GetProcAddress("eglQueryDeviceStringEXT"));
        return e;
    }();
    return egl;
}

bool has_extension(const char* extensions, const std::string& name) {
    if (extensions == nullptr) return false;
    const std::string list = std::string(" ") + extensions + " ";
    return list.find(" " + name + " ") != std::string::npos;
}

std::string error_code(const Egl& egl) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(egl.GetError()));
    return std::string("EGL error ") + text;
}

// One place EGL might give a context: a device, or the surfaceless platform.
struct Candidate {
    std::string name;
    EGLenum platform;
    void* native_display;
    std::string platform_label;
    bool may_be_hardware;
};

std::vector<Candidate> candidates(const Egl& egl, std::string& notes) {
    const char* client_extensions = egl.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    std::vector<Candidate> hardware;
    std::vector<Candidate> software;
    const bool can_enumerate = egl.QueryDevicesEXT != nullptr &&
                               egl.GetPlatformDisplayEXT != nullptr &&
                               has_extension(client_extensions, "EGL_EXT_platform_device");
    if (can_enumerate) {
        std::array<EGLDeviceEXT, 16> devices{};
        EGLint count = 0;
        if (egl.QueryDevicesEXT(static_cast<EGLint>(devices.size()), devices.data(), &count) ==
            EGL_FALSE) {
            notes += "eglQueryDevicesEXT failed with " + error_code(egl) + "; ";
            count = 0;
        } else if (count == 0) {
            notes += "EGL lists 0 devices; ";
        }
        for (EGLint i = 0; i < count; ++i) {
            const char* extensions = egl.QueryDeviceStringEXT != nullptr
                                         ? egl.QueryDeviceStringEXT(devices[i], EGL_EXTENSIONS)
                                         : nullptr;
            const bool is_software = has_extension(extensions, "EGL_MESA_device_software");
            Candidate candidate{"EGL device " + std::to_string(i), EGL_PLATFORM_DEVICE_EXT,
                                devices[i], "egl-device", !is_software};
            (is_software ? software : hardware).push_back(candidate);
        }
    } else {
        notes += "EGL cannot list devices (no EGL_EXT_platform_device); ";
    }
    std::vector<Candidate> all = hardware;
    all.insert(all.end(), software.begin(), software.end());
    if (egl.GetPlatformDisplayEXT != nullptr &&
        has_extension(client_extensions, "EGL_MESA_platform_surfaceless")) {
        all.push_back({"Mesa's surfaceless platform", EGL_PLATFORM_SURFACELESS_MESA,
                       EGL_DEFAULT_DISPLAY, "egl-surfaceless", true});
    } else {
        notes += "no surfaceless platform (EGL_MESA_platform_surfaceless); ";
    }
    return all;
}

// clang-format off
constexpr std::array<EGLint, 7> kContextAttributes = {
    EGL_CONTEXT_MAJOR_VERSION, 3,
    EGL_CONTEXT_MINOR_VERSION, 3,
    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE};
// clang-format on

// A current core 3.3 context on `candidate`'s display, or the reason there is none.
bool try_candidate(const Egl& egl, const Candidate& candidate, EGLDisplay& display,
                   EGLContext& context, std::string& why) {
    display = egl.GetPlatformDisplayEXT(candidate.platform, candidate.native_display, nullptr);
    if (display == EGL_NO_DISPLAY) {
        why = "eglGetPlatformDisplayEXT failed with " + error_code(egl);
        return false;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (egl.Initialize(display, &major, &minor) == EGL_FALSE) {
        why = "eglInitialize failed with " + error_code(egl);
        return false;
    }
    const char* extensions = egl.QueryString(display, EGL_EXTENSIONS);
    const bool configless = has_extension(extensions, "EGL_KHR_no_config_context") ||
                            has_extension(extensions, "EGL_MESA_configless_context");
    if (!configless || !has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        why = "the display offers no context without a configuration and a surface";
    } else if (egl.BindAPI(EGL_OPENGL_API) == EGL_FALSE) {
        why = "eglBindAPI(EGL_OPENGL_API) failed with " + error_code(egl);
    } else {
        context = egl.CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                    kContextAttributes.data());
        if (context == EGL_NO_CONTEXT) {
            why = "no OpenGL 3.3 core context (" + error_code(egl) + ")";
        } else if (egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
            why = "eglMakeCurrent failed with " + error_code(egl);
            egl.DestroyContext(display, context);
        } else {
            return true;
        }
    }
    egl.Terminate(display);
    return false;
}

GLADapiproc egl_lookup(const char* name) {
    return reinterpret_cast<GLADapiproc>(load_egl().GetProcAddress(name));
}

}  // namespace

EglContext::EglContext() : context_id_(new_context_id()) {
    const Egl& egl = load_egl();
    std::string notes;
    for (const Candidate& candidate : candidates(egl, notes)) {
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLContext context = EGL_NO_CONTEXT;
        std::string why;
        if (try_candidate(egl, candidate, display, context, why)) {
            display_ = display;
            context_ = context;
            platform_ = candidate.platform_label;
            may_be_hardware_ = candidate.may_be_hardware;
            return;
        }
        notes += candidate.name + ": " + why + "; ";
    }
    throw std::runtime_error("no OpenGL 3.3 core context through EGL (" + notes +
                             "nothing else to try); " + kInstallHint);
}

EglContext::~EglContext() {
    const Egl& egl = load_egl();
    egl.BindAPI(EGL_OPENGL_API);
    egl.MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    egl.DestroyContext(display_, context_);
}

void EglContext::make_current() {
    const Egl& egl = load_egl();
    // The bound API is per thread, and says which context eglMakeCurrent replaces.
    egl.BindAPI(EGL_OPENGL_API);
    if (egl.MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_FALSE) {
        throw std::runtime_error("the offscreen GL context could not be made current (" +
                                 error_code(egl) + "); the GPU or its driver may have failed");
    }
}

void EglContext::release_current() {
    const Egl& egl = load_egl();
    egl.BindAPI(EGL_OPENGL_API);
    egl.MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglContext::load_gl() { return load_gl_entry_points(egl_lookup, context_id_); }

}  // namespace morvanto::gpu
