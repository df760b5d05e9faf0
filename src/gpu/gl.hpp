#pragma once

// The OpenGL 3.3 core entry points. Which context they serve is decided by whoever loads them
// (gpu/gl_loader.hpp); nothing here knows of windows or EGL.
#include <glad/gl.h>
