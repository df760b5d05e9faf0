#pragma once

// The GL loader must come before GLFW, and GLFW must not pull in a GL header of its own.
#include <glad/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
