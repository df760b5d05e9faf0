#pragma once

#include <cstdint>
#include <vector>

namespace morvanto {

// A checked rule table, as the simulator's backends take it: `states` from 1 to kMaxStates and
// rule_table_entries(states) next states, each below `states`. Entry
// current * max_index(states) + neighbourhood index is the next state of a cell in state current.
struct RuleTable {
    std::uint32_t states = 0;
    std::vector<std::uint8_t> next;
};

// A rule table from raw entries; throws std::invalid_argument naming the field, the value and
// its position when `states` is out of range, the table has the wrong length, or an entry is not
// a state.
RuleTable make_rule_table(std::uint32_t states, const std::vector<std::uint32_t>& entries);

// A two-state rule as birth and survival sets: bit n of `birth` is set when a dead cell with n
// live neighbours is born, bit n of `survival` when a live one with n live neighbours stays.
// With two states the neighbourhood index of a cell is its number of live neighbours.
struct BirthSurvival {
    std::uint32_t birth = 0;
    std::uint32_t survival = 0;
};
BirthSurvival birth_survival(const RuleTable& rule);  // requires rule.states == 2

}  // namespace morvanto
