#include "module/automata.hpp"

#include <nanobind/nanobind.h>

#include "gpu/simulation.hpp"

namespace morvanto {

namespace {
constexpr std::uint32_t kDefaultWidth = 800;
constexpr std::uint32_t kDefaultHeight = 600;

// Runs pending signal handlers once per frame; a handler that raises (Ctrl-C's
// KeyboardInterrupt) ends the run, which closes its window on the way out, and the exception
// reaches the caller as raised.
void check_for_signals() {
    if (PyErr_CheckSignals() != 0) throw nanobind::python_error();
}
}  // namespace

Automata::Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states)
    : Automata(rule, states, kDefaultWidth, kDefaultHeight) {}

Automata::Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states,
                   std::uint32_t sim_width, std::uint32_t sim_height)
    : rule(rule), states(states), sim_width(sim_width), sim_height(sim_height) {}

std::int32_t Automata::run() { return run(-1); }

std::int32_t Automata::run(std::int32_t iterations) {
    return gpu::run_simulation({rule, states, sim_width, sim_height, input}, iterations, output,
                               check_for_signals);
}

}  // namespace morvanto
