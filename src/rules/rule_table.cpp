#include "rules/rule_table.hpp"

#include <stdexcept>
#include <string>

#include "rules/neighbourhood.hpp"

namespace morvanto {

RuleTable make_rule_table(std::uint32_t states, const std::vector<std::uint32_t>& entries) {
    if (states < 1 || states > kMaxStates) {
        throw std::invalid_argument("states is " + std::to_string(states) +
                                    "; it must be from 1 to " + std::to_string(kMaxStates));
    }
    const std::uint64_t expected = rule_table_entries(states);
    if (entries.size() != expected) {
        throw std::invalid_argument("the rule table has " + std::to_string(entries.size()) +
                                    " entries; " + std::to_string(states) + " states need " +
                                    std::to_string(expected));
    }
    RuleTable rule;
    rule.states = states;
    rule.next.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] >= states) {
            throw std::invalid_argument("rule[" + std::to_string(i) + "] is " +
                                        std::to_string(entries[i]) + ", not a state below " +
                                        std::to_string(states));
        }
        rule.next[i] = static_cast<std::uint8_t>(entries[i]);
    }
    return rule;
}

BirthSurvival birth_survival(const RuleTable& rule) {
    if (rule.states != 2) throw std::invalid_argument("birth and survival sets need two states");
    BirthSurvival sets;
    for (std::uint32_t alive = 0; alive <= 8; ++alive) {
        sets.birth |= static_cast<std::uint32_t>(rule.next[alive] & 1u) << alive;
        sets.survival |= static_cast<std::uint32_t>(rule.next[9 + alive] & 1u) << alive;
    }
    return sets;
}

}  // namespace morvanto
