#pragma once

#include <nanobind/nanobind.h>

// The interactive viewer's window, bound into the engine's module so that it shares the engine's
// GL lock and windowing library with the GPU simulators it shows.
void bind_viewer(nanobind::module_& m);
