#include "module/automata.hpp"

#include "gpu/simulation.hpp"

namespace morvanto {

namespace {
constexpr std::uint32_t kDefaultWidth = 800;
constexpr std::uint32_t kDefaultHeight = 600;
}  // namespace

Automata::Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states)
    : Automata(rule, states, kDefaultWidth, kDefaultHeight) {}

Automata::Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states,
                   std::uint32_t sim_width, std::uint32_t sim_height)
    : rule(rule), states(states), sim_width(sim_width), sim_height(sim_height) {}

std::int32_t Automata::run() { return run(-1); }

std::int32_t Automata::run(std::int32_t iterations) {
    return gpu::run_simulation({rule, states, sim_width, sim_height, input}, iterations, output);
}

}  // namespace morvanto
