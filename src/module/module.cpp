// The Python module: every binding of the library lives here, in the order Python sees them.
#include <nanobind/nanobind.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/bind_vector.h>

#include <cstdint>
#include <vector>

#include "module/automata.hpp"
#include "rules/neighbourhood.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using UIntVector = std::vector<std::uint32_t>;

nb::list vec_to_list(const UIntVector& vector) {
    nb::list list;
    for (std::uint32_t value : vector) list.append(value);
    return list;
}

void bind_automata(nb::module_& m) {
    using morvanto::Automata;
    nb::class_<Automata>(m, "Automata")
        .def(nb::init<const UIntVector&, std::uint32_t>(), "rule"_a, "states"_a)
        .def(nb::init<const UIntVector&, std::uint32_t, std::uint32_t, std::uint32_t>(), "rule"_a,
             "states"_a, "sim_width"_a, "sim_height"_a)
        .def("run", nb::overload_cast<>(&Automata::run), "run simulation indefinitely")
        .def("run", nb::overload_cast<std::int32_t>(&Automata::run), "iterations"_a,
             "run simulation for set iterations, then stop")
        .def_rw("states", &Automata::states)
        .def_rw("input", &Automata::input)
        .def_ro("output", &Automata::output)
        .def_rw("sim_width", &Automata::sim_width)
        .def_rw("sim_height", &Automata::sim_height);
}

}  // namespace

NB_MODULE(morvanto_ext, m) {
    nb::bind_vector<UIntVector>(m, "UIntVector");
    bind_automata(m);
    m.def("vec_to_list", &vec_to_list, "vector"_a.noconvert(false).none(false),
          "returns a list for given vector(to convert output)");
    m.def("max_index", &morvanto::max_index, "returns max no of indices for given no. of states");
    m.def("get_index", &morvanto::get_index,
          "returns the index for given neighbours(list of size 14) and max states");
    m.doc() = "A GPU Accelerated Cellular Automata Library";
}
