#include "gpu/simulation_setup.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

using std::to_string;

void fail(const std::string& message) { throw std::invalid_argument(message); }

// The first entry of `values[0 ... count)` that is no state, reported with its position.
void check_states_below(const std::vector<std::uint32_t>& values, std::size_t count,
                        std::uint32_t states, const char* field) {
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] >= states) {
            fail(std::string(field) + "[" + to_string(i) + "] is " + to_string(values[i]) +
                 ", but every entry must be a state below states = " + to_string(states));
        }
    }
}

}  // namespace

void validate(const SimulationSetup& setup) {
    if (setup.states < 1 || setup.states > kMaxStates) {
        fail("states is " + to_string(setup.states) + ", but it must be between 1 and " +
             to_string(kMaxStates));
    }
    const std::uint64_t rule_entries = rule_table_entries(setup.states);
    if (setup.rule.size() < rule_entries) {
        fail("rule has " + to_string(setup.rule.size()) + " entries, but " +
             to_string(setup.states) + " states need " + to_string(rule_entries));
    }
    check_states_below(setup.rule, rule_entries, setup.states, "rule");

    const std::uint64_t cells = std::uint64_t{setup.width} * setup.height;
    if (cells > std::numeric_limits<std::uint32_t>::max()) {
        fail("sim_width x sim_height is " + to_string(setup.width) + " x " +
             to_string(setup.height) + " = " + to_string(cells) +
             " cells, more than a grid can hold (4294967295)");
    }
    if (setup.input.size() == cells) {
        check_states_below(setup.input, setup.input.size(), setup.states, "input");
    }
}

void validate_grid_fits(const SimulationSetup& setup, std::int32_t max_texture_size) {
    const auto limit = static_cast<std::uint32_t>(max_texture_size);
    if (setup.width > limit) {
        fail("sim_width is " + to_string(setup.width) +
             ", but this GL driver's textures hold at most " + to_string(limit) + " cells a side");
    }
    if (setup.height > limit) {
        fail("sim_height is " + to_string(setup.height) +
             ", but this GL driver's textures hold at most " + to_string(limit) + " cells a side");
    }
}

}  // namespace morvanto::gpu
