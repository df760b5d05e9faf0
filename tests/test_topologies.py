"""Golly's bounded grids: the suffix read as bgolly reads it, and every family run on every
topology, cell for cell against bgolly (Life-like, Generations and Golly rule-file rules) and
against the numpy reference steppers padded by the independent ring of
morvanto.testing.topology_reference (count tables of more states, Larger than Life), on both
backends and every CPU instruction set.
"""

import copy
import pickle
from pathlib import Path

import numpy as np
import pytest
from morvanto import Rule, Simulator, Topology, _engine, patterns
from morvanto.rules import random_rule
from morvanto.rules.count_tables import table_array
from morvanto.rules.larger_than_life import parse as parse_ltl
from morvanto.testing import golly_oracle, ltl_reference, reference, topology_reference

needs_bgolly = pytest.mark.skipif(golly_oracle.BGOLLY is None, reason="bgolly is not installed")

# Odd and even sides, sides either side of 64 (a word of bit-sliced cells), every kind of edge.
TOPOLOGIES = [
    "T13+3,9",
    "T13,9-2",
    "T70-5,33",
    "P13,9",
    "P70,33",
    "K14*,9",
    "K13,10*",
    "K14*+1,9",
    "K13,10*+1",
    "K66,40*+1",
    "C13,9",
    "C65,64",
    "S11",
    "S64",
]
GENERATIONS = 6


@pytest.fixture(params=_engine.cpu_instruction_sets())
def instruction_set(request):
    _engine.force_cpu_instruction_set(request.param)
    yield request.param
    _engine.force_cpu_instruction_set("auto")


def soup(suffix: str, states: int, seed: int) -> np.ndarray:
    width, height = Topology(suffix).size
    rng = np.random.default_rng(seed)
    if states == 2:
        return (rng.random((height, width)) < 0.35).astype(np.uint8)
    return rng.integers(0, states, (height, width), dtype=np.uint8)


# Golly's own text in, bgolly 3.3's canonical text out (as it writes it back in an RLE header).
@pytest.mark.parametrize(
    ("text", "canonical"),
    [
        ("T10,8", "T10,8"),
        (":t10+3,8", "T10+3,8"),
        ("T10+13,8", "T10+3,8"),
        ("T10-13,8", "T10-3,8"),
        ("T10+10,8", "T10,8"),
        ("T10,8+9", "T10,8+1"),
        ("T10", "T10,10"),
        ("P10", "P10,10"),
        ("K10,8", "K10,8*"),
        ("K10*", "K10*,10"),
        ("K10*+3,8", "K10*+1,8"),
        ("K10*-1,8", "K10*+1,8"),
        ("K9*+1,8", "K9*,8"),
        ("K10,7*+1", "K10,7*"),
        ("c10,8", "C10,8"),
        ("s10", "S10"),
    ],
)
def test_suffix_reads_as_bgolly_writes_it(text, canonical):
    topology = Topology(text)
    assert topology.suffix == canonical
    assert repr(topology) == f"Topology('{canonical}')"
    assert Topology(canonical) == topology


@pytest.mark.parametrize(
    ("text", "words"),
    [
        ("T10+1,8+1", "not both"),
        ("K10+1,8*", "only its twisted edges"),
        ("K10*,8*", "one pair"),
        ("C10*,8", "only a Klein bottle"),
        ("C10+1,8", "no shift"),
        ("S10,10", "one size"),
        ("T0,8", "unbounded"),
        ("P10,0", "unbounded"),
        ("X10,8", "first letter"),
        ("T10x8", "unexpected text"),
        ("T", "width"),
        ("T2000000001,3", "above 2000000000"),
        ("plane", "P<width>,<height>"),
    ],
)
def test_bad_suffixes_are_refused_naming_the_fault(text, words):
    with pytest.raises(ValueError, match=words):
        Topology(text)


@pytest.mark.parametrize("suffix", [*TOPOLOGIES, "K4*+1,3", "K3,4*+1", "C4,3", "S3", "T4,3+1"])
def test_engine_folds_every_ring_cell_as_the_independent_reference(suffix):
    topology = Topology(suffix)
    width, height = topology.size
    for depth in (1, 3):
        for y in range(-depth, height + depth):
            for x in range(-depth, width + depth):
                folded = topology_reference.golly_cell(suffix, x, height - 1 - y)
                expected = None if folded is None else (folded[0], height - 1 - folded[1])
                assert topology.cell(x, y) == expected, (x, y)


@pytest.fixture(scope="module")
def bgolly_runs():
    """Every topology under a few rules, as bgolly computes them: rule -> suffix -> (grid,
    every generation)."""
    if golly_oracle.BGOLLY is None:
        pytest.skip("bgolly is not installed")
    rules = [
        ("B3/S23", 2, None),
        ("B36/S245", 2, None),
        ("B2-a/S12", 2, None),
        ("345/2/4", 4, "Generations"),
        ("23/34/7", 7, "Generations"),
    ]
    runs = {}
    for seed, (rule, states, algorithm) in enumerate(rules):
        cases = [(rule, soup(suffix, states, seed), suffix) for suffix in TOPOLOGIES]
        frames = golly_oracle.run_cases(cases, GENERATIONS, algorithm=algorithm)
        runs[rule] = {case[2]: (case[1], frame) for case, frame in zip(cases, frames, strict=True)}
    return runs


def assert_every_generation(simulator: Simulator, frames: np.ndarray, label: str) -> None:
    for generation in range(1, len(frames)):
        simulator.step(1)
        np.testing.assert_array_equal(simulator.grid, frames[generation], f"{label} {generation}")


@needs_bgolly
@pytest.mark.parametrize("rule", ["B3/S23", "B36/S245", "B2-a/S12", "345/2/4", "23/34/7"])
@pytest.mark.parametrize("threads", [1, 4])
def test_cpu_equals_bgolly_on_every_topology(bgolly_runs, instruction_set, rule, threads):
    for suffix, (grid, frames) in bgolly_runs[rule].items():
        with Simulator(rule, grid, backend="cpu", threads=threads, topology=suffix) as simulator:
            assert_every_generation(simulator, frames, f"{rule}:{suffix}")


@needs_bgolly
@pytest.mark.parametrize("rule", ["B3/S23", "345/2/4"])
@pytest.mark.parametrize("threads", [1, 3])
def test_tall_grids_equal_bgolly(instruction_set, rule, threads):
    # One thread fills the ring in stretches of rows taken from both ends of the grid in turn,
    # inwards; three take cross-surface bands in mirrored pairs. Grids of several stretches,
    # and a height that leaves an odd stretch in the middle.
    states = 2 if rule == "B3/S23" else 4
    suffixes = ["C40,301", "S150", "P30,200", "K30,201*"]
    cases = [(rule, soup(suffix, states, seed=5), suffix) for suffix in suffixes]
    algorithm = None if states == 2 else "Generations"
    frames = golly_oracle.run_cases(cases, 30, algorithm=algorithm)
    for (_, grid, suffix), expected in zip(cases, frames, strict=True):
        with Simulator(rule, grid, backend="cpu", threads=threads, topology=suffix) as simulator:
            simulator.step(30)
            np.testing.assert_array_equal(simulator.grid, expected[-1], suffix)


@needs_bgolly
@pytest.mark.parametrize("rule", ["B3/S23", "B2-a/S12", "345/2/4", "23/34/7"])
def test_gpu_equals_bgolly_on_every_topology(bgolly_runs, rule):
    for suffix, (grid, frames) in bgolly_runs[rule].items():
        with Simulator(f"{rule}:{suffix}", grid, backend="gpu") as simulator:
            assert simulator.backend == "gpu"
            assert_every_generation(simulator, frames, f"{rule}:{suffix}")


@pytest.mark.parametrize("backend", ["cpu", "gpu"])
@pytest.mark.parametrize("states", [3, 5])
def test_count_tables_of_more_states_equal_the_padded_reference(instruction_set, backend, states):
    rule = random_rule(states, seed=states)
    table = table_array(rule).ravel()
    for seed, suffix in enumerate(TOPOLOGIES):
        grid = soup(suffix, states, seed)
        expected = topology_reference.run(
            grid, suffix, 1, lambda padded: reference.step(padded, table, states), 3
        )
        with Simulator(rule, grid, backend=backend, topology=suffix) as simulator:
            simulator.step(3)
            np.testing.assert_array_equal(simulator.grid, expected, suffix)


def ltl_simulator(rule, grid, suffix, threads=0, backend="cpu"):
    native = _engine.ltl_rule(*rule.engine_arguments())
    return _engine.Simulator(native, grid, backend, threads, 0, suffix)


@pytest.mark.parametrize(
    ("notation", "suffix"),
    [
        ("R2,C0,M1,S3..8,B4..6,NM", "K20*+1,15"),
        ("R3,C4,M0,S5..14,B6..11,NC", "C21,17"),
        ("R2,C3,M1,S4..9,B5..7,NN", "S18"),
        ("R4,C0,M0,S10..30,B12..20,NM", "P23,19"),
        ("R3,C0,M1,S6..15,B7..12,NM", "T22,16-5"),
    ],
)
@pytest.mark.parametrize(("backend", "threads"), [("cpu", 1), ("cpu", 3), ("gpu", 0)])
def test_larger_than_life_equals_the_padded_reference(notation, suffix, backend, threads):
    rule = parse_ltl(notation)
    grid = soup(suffix, rule.states, seed=rule.range)
    simulator = ltl_simulator(rule, grid, suffix, threads, backend)
    simulator.step(4)
    expected = ltl_reference.run(grid, rule, 4, topology=suffix)
    np.testing.assert_array_equal(simulator.read_grid(), expected)


# A rule of each range whose soup stays busy on these grids for the generations run, with
# sets narrow enough that a count off by one shows; shapes and states vary with the range.
RULES_BY_RANGE = [
    "R1,C3,M1,S1..3,B1..2,NN",
    "R2,C0,M1,S6..8,B3..6,NC",
    "R3,C3,M1,S14..29,B14..22,NM",
    "R4,C0,M1,S12..20,B6..12,NN",
    "R5,C3,M1,S29..58,B29..43,NC",
    "R6,C4,M1,S34..61,B27..47,NC",
    "R7,C3,M1,S33..56,B16..39,NN",
]
# Odd sides, a column of the ring taken from a row (sphere), reversed and shifted edges, and
# edges joined plainly in one direction (no ring there): every way a ring cell can stand for a
# cell of some band's rows.
ODD_TOPOLOGIES = ["P31,23", "T31+4,23", "T31,23-3", "K31*,23", "K31,23*", "C31,23", "S27"]


@pytest.mark.parametrize("notation", RULES_BY_RANGE)
@pytest.mark.parametrize("threads", [1, 2, 3, 7])
def test_larger_than_life_keeps_every_ring_over_many_generations(notation, threads):
    rule = parse_ltl(notation)
    for suffix in ODD_TOPOLOGIES:
        grid = soup(suffix, rule.states, seed=rule.range)
        simulator = ltl_simulator(rule, grid, suffix, threads)
        simulator.step(5)
        expected = ltl_reference.run(grid, rule, 5, topology=suffix)
        np.testing.assert_array_equal(simulator.read_grid(), expected, suffix)


# Grids narrower or shorter than the shape: the ring is deeper than the grid is wide or high,
# and on a plainly joined side the shape wraps round the grid more than once.
@pytest.mark.parametrize(
    ("notation", "suffix"),
    [
        ("R5,C0,M0,S4..10,B13..19,NM", "P9,4"),
        ("R4,C0,M0,S0..8,B33..41,NM", "T4+1,3"),
        ("R4,C3,M0,S9..11,B9..11,NN", "T9,2-1"),
        ("R3,C0,M0,S13..15,B13..15,NM", "K5*,3"),
        ("R3,C0,M0,S17..18,B17..18,NC", "K2,5*"),
        ("R6,C0,M0,S65..73,B31..39,NM", "C3,4"),
        ("R3,C0,M0,S21..23,B13..15,NM", "S4"),
    ],
)
@pytest.mark.parametrize("threads", [1, 3])
def test_larger_than_life_on_grids_smaller_than_its_shape(notation, suffix, threads):
    rule = parse_ltl(notation)
    grid = soup(suffix, rule.states, seed=3)
    simulator = ltl_simulator(rule, grid, suffix, threads)
    simulator.step(4)
    expected = ltl_reference.run(grid, rule, 4, topology=suffix)
    np.testing.assert_array_equal(simulator.read_grid(), expected)


def test_larger_than_life_refills_the_ring_from_cells_set_between_steps():
    rule = parse_ltl("R2,C0,M1,S3..8,B4..6,NM")
    suffix = "C17,13"
    simulator = ltl_simulator(rule, soup(suffix, 2, seed=1), suffix, threads=3)
    simulator.step(3)
    grid = soup(suffix, 2, seed=2)
    simulator.set_grid(grid)
    simulator.step(3)
    expected = ltl_reference.run(grid, rule, 3, topology=suffix)
    np.testing.assert_array_equal(simulator.read_grid(), expected)


def test_a_larger_than_life_rule_of_range_one_keeps_the_ring_of_the_family_before():
    # Same range: the grid stays padded as it is and moves to the other stepper.
    suffix = "K19*+1,14"
    grid = soup(suffix, 2, seed=6)
    simulator = _engine.Simulator(Rule("B3/S23")._native, grid, "cpu", 3, 0, suffix)
    simulator.step(2)
    after_life = simulator.read_grid()
    rule = parse_ltl("R1,C0,M0,S2..3,B3..3,NN")
    simulator.set_rule(_engine.ltl_rule(*rule.engine_arguments()))
    simulator.step(3)
    expected = ltl_reference.run(after_life, rule, 3, topology=suffix)
    np.testing.assert_array_equal(simulator.read_grid(), expected)


# The GPU draws a ring `range` deep with each next-state draw: every depth up to 7, on every
# kind of edge, odd sides, a few generations in more than one call.
@pytest.mark.parametrize("suffix", ["P23,19", "T21+4,17", "K21*+1,17", "K21,17*", "C21,19", "S19"])
@pytest.mark.parametrize("range_", [1, 5, 7])
def test_gpu_larger_than_life_rings_of_every_depth_equal_the_reference(suffix, range_):
    rule = parse_ltl(f"R{range_},C3,M1,S{range_}..{3 * range_},B{range_ + 1}..{2 * range_},NM")
    grid = soup(suffix, rule.states, seed=range_)
    simulator = ltl_simulator(rule, grid, suffix, backend="gpu")
    simulator.step(1)
    simulator.step(2)
    np.testing.assert_array_equal(simulator.read_grid(), ltl_reference.run(grid, rule, 3, suffix))


def test_gpu_larger_than_life_ring_with_the_reads_in_a_texture_equals_the_cpu():
    # Blocks of weights 1 and 3 make more table reads than the next-state program holds as text.
    weights = "".join(
        str(1 + 2 * ((dy // 2 + dx // 2) % 2)) for dy in range(41) for dx in range(41)
    )
    rule = parse_ltl("R20,C3,S1000..1350,B1100..1250,NW" + weights)
    suffix = "C53,47"
    grid = soup(suffix, rule.states, seed=20)
    on_gpu = ltl_simulator(rule, grid, suffix, backend="gpu")
    on_cpu = ltl_simulator(rule, grid, suffix, threads=2)
    for simulator in (on_gpu, on_cpu):
        simulator.step(3)
    assert on_gpu.read_grid().any()
    np.testing.assert_array_equal(on_gpu.read_grid(), on_cpu.read_grid())


def test_gpu_larger_than_life_keeps_its_ring_through_a_rule_of_the_same_range():
    first = parse_ltl("R3,C0,M1,S6..15,B7..12,NM")
    second = parse_ltl("R3,C2,M0,S4..12,B5..9,NN")
    grid = soup("C23,17", 2, seed=6)
    simulator = ltl_simulator(first, grid, "C23,17", backend="gpu")
    simulator.step(2)
    after_first = simulator.read_grid()
    simulator.set_rule(_engine.ltl_rule(*second.engine_arguments()))
    simulator.step(3)
    expected = ltl_reference.run(after_first, second, 3, topology="C23,17")
    np.testing.assert_array_equal(simulator.read_grid(), expected)


# The kernels that keep the ring on the device fill it once for a grid, then step it along:
# a grid set after stepping must get its own ring, not keep the last one.
@pytest.mark.parametrize("suffix", ["K21*+1,17", "S19"])
@pytest.mark.parametrize(
    ("rule", "kernel"),
    [
        (random_rule(3, seed=3), "cell"),
        ("Langtons-Loops", "auto"),
        ("R2,C0,M1,S3..8,B4..6,NM", "auto"),
    ],
)
def test_gpu_ring_follows_a_grid_set_after_stepping(monkeypatch, rule, kernel, suffix):
    if rule == "Langtons-Loops" and not Path(f"/usr/share/golly/Rules/{rule}.rule").is_file():
        pytest.skip("Golly's Langtons-Loops.rule is not installed")
    monkeypatch.setenv("MORVANTO_GPU_KERNEL", kernel)
    rule = Rule(rule) if isinstance(rule, str) else rule
    with (
        Simulator(rule, soup(suffix, rule.states, 1), backend="cpu", topology=suffix) as cpu,
        Simulator(rule, soup(suffix, rule.states, 1), backend="gpu", topology=suffix) as gpu,
    ):
        gpu.step(3)
        for simulator in (cpu, gpu):
            simulator.grid = soup(suffix, rule.states, 2)
            simulator.step(2)
        np.testing.assert_array_equal(gpu.grid, cpu.grid)


def test_a_rule_of_another_range_widens_the_ring_and_keeps_the_grid():
    life = _engine.ltl_rule(*parse_ltl("R1,C0,M0,S2..3,B3..3,NM").engine_arguments())
    wide = parse_ltl("R3,C0,M1,S6..15,B7..12,NM")
    grid = soup("K25,19*+1", 2, seed=4)
    simulator = _engine.Simulator(life, grid, "cpu", 2, 0, "K25,19*+1")
    simulator.step(2)
    after_life = simulator.read_grid()
    simulator.set_rule(_engine.ltl_rule(*wide.engine_arguments()))
    np.testing.assert_array_equal(simulator.read_grid(), after_life)
    simulator.step(3)
    expected = ltl_reference.run(after_life, wide, 3, topology="K25,19*+1")
    np.testing.assert_array_equal(simulator.read_grid(), expected)


def test_switching_family_on_a_bounded_grid_keeps_its_edges():
    grid = soup("C31,23", 2, seed=9)
    simulator = Simulator("B3/S23", grid, backend="cpu", topology="C31,23")
    simulator.step(2)
    simulator.rule = "B2-a/S12"
    start = simulator.grid
    simulator.step(3)
    twin = Simulator("B2-a/S12", start, backend="cpu", topology="C31,23")
    twin.step(3)
    np.testing.assert_array_equal(simulator.grid, twin.grid)


def test_topology_comes_from_the_keyword_or_the_rule_suffix():
    from_keyword = Simulator("B3/S23", backend="cpu", topology=":K64,48*", seed=1)
    assert from_keyword.topology == Topology("K64,48*")
    assert (from_keyword.width, from_keyword.height) == (64, 48)
    assert from_keyword.rule_text == "B3/S23:K64,48*"
    from_suffix = Simulator("B3/S23:k64,48", backend="cpu", seed=1)
    assert from_suffix.topology == from_keyword.topology
    np.testing.assert_array_equal(from_suffix.grid, from_keyword.grid)
    plain = Simulator("B3/S23", size=(10, 8), backend="cpu", topology="torus")
    assert plain.topology == Topology() and plain.rule_text == "B3/S23"


@pytest.mark.parametrize(
    ("arguments", "words"),
    [
        ({"rule": "B3/S23:P10,8", "topology": "T10,8"}, "suffix gives topology P10,8"),
        ({"rule": "B3/S23", "topology": "P10,8", "size": (11, 8)}, "10 x 8 cells; the grid is"),
        ({"rule": "B3/S23", "topology": "doughnut"}, "one of 'torus', 'plane' or Golly's suffix"),
        ({"rule": "B3/S23", "topology": "Q30,20"}, "first letter"),
        ({"rule": "B3/S23", "topology": 3}, "not int"),
    ],
)
def test_simulator_refuses_topologies_that_do_not_fit(arguments, words):
    with pytest.raises(ValueError, match=words):
        Simulator(backend="cpu", **arguments)


def test_copies_and_pickles_keep_the_topology():
    simulator = Simulator("B3/S23:S20", backend="cpu", seed=3)
    simulator.step(5)
    for twin in (copy.copy(simulator), pickle.loads(pickle.dumps(simulator))):
        assert twin.topology == simulator.topology
        twin.step(7)
        simulator_copy = copy.copy(simulator)
        simulator_copy.step(7)
        np.testing.assert_array_equal(twin.grid, simulator_copy.grid)


@pytest.mark.parametrize("rule", ["B3/S23", "/2/3", "R2,C0,M1,S3..5,B3..4,NM"])
def test_automatic_backend_chooses_for_a_bounded_grid_as_for_a_torus(rule):
    torus = Simulator(rule, size=(42, 32), backend="auto")
    bounded = Simulator(rule, size=(42, 32), backend="auto", topology="C42,32")
    assert bounded.backend == torus.backend


@needs_bgolly
def test_rle_header_gives_topology_size_and_place_and_is_written_back(tmp_path):
    text = "#CXRLE Pos=-3,-2\nx = 3, y = 3, rule = B3/S23:K12,10*+1\nbo$2bo$3o!\n"
    pattern = patterns.loads(text)
    assert pattern.topology == Topology("K12,10*+1")
    simulator = Simulator(pattern.rule, pattern, backend="cpu")
    assert (simulator.width, simulator.height) == (12, 10)
    # Golly's top-left cell of a 12 x 10 grid is (-6, -5): the glider's top row is grid row 6,
    # its left column 3.
    assert simulator.grid[6].tolist() == [0] * 3 + [0, 1, 0] + [0] * 6
    simulator.step(30)
    frames = golly_oracle.run_cases(
        [("B3/S23", Simulator(pattern.rule, pattern).grid, "K12,10*+1")], 30
    )[0]
    np.testing.assert_array_equal(simulator.grid, frames[30])
    written = patterns.dumps(patterns.Pattern(cells=simulator.grid, rule=simulator.rule_text))
    assert "rule = B3/S23:K12,10*+1" in written
    assert patterns.loads(written).topology == simulator.topology


@pytest.mark.parametrize("suffix", ["C1500,1500", "P1500,1500"])
def test_large_bands_that_step_in_place_fill_their_ring_first(suffix):
    # A million byte cells a thread: the threads step the shared grid in place, no band copies.
    # A plane's dead ring is kept by each band itself, with no meeting between ring and step.
    rule = random_rule(3, seed=11)
    table = table_array(rule).ravel()
    grid = soup(suffix, 3, seed=11)
    with Simulator(rule, grid, backend="cpu", threads=2, topology=suffix) as simulator:
        simulator.step(3)
        expected = topology_reference.run(
            grid, suffix, 1, lambda padded: reference.step(padded, table, 3), 3
        )
        np.testing.assert_array_equal(simulator.grid, expected)


def assert_bands_equal_one_thread(rule, suffix, threads, states):
    grid = soup(suffix, states, seed=threads)
    with (
        Simulator(rule, grid, backend="cpu", threads=threads, topology=suffix) as banded,
        Simulator(rule, grid, backend="cpu", threads=1, topology=suffix) as single,
    ):
        for generations in (1, 23, 40):
            banded.step(generations)
            for _ in range(generations):
                single.step(1)
            np.testing.assert_array_equal(banded.grid, single.grid, f"{suffix} {generations}")


@pytest.mark.parametrize("rule", ["B3/S23", "/2/3", random_rule(3, seed=4)], ids=str)
@pytest.mark.parametrize(
    "suffix",
    # Planes, shifted tori and Klein bottles twisted on the top and bottom edges: bands of
    # consecutive rows. Cross-surfaces and Klein bottles twisted on the sides: bands of a
    # stretch of the lower half and its mirror image, uneven where the halves do not split
    # evenly (301 rows: an odd middle row shared by the last band's two windows).
    ["P70,200", "P13,9", "P70,64", "T70-5,200", "K70*+1,200", "C70,200", "C65,301", "K70,201*"],
)
@pytest.mark.parametrize("threads", [2, 3, 4])
def test_bands_stepping_many_generations_at_once_equal_one_thread(rule, suffix, threads):
    # Bands of 33 to 100 rows run several generations between two meetings, each refilling
    # its copy's ring from its own rows. One thread, a generation a call, is the path that
    # equals bgolly above.
    assert_bands_equal_one_thread(rule, suffix, threads, 2 if rule == "B3/S23" else 3)


@pytest.mark.parametrize("rule", ["B3/S23", random_rule(3, seed=4)], ids=str)
@pytest.mark.parametrize("suffix", ["C5,1", "C7,2", "C9,3", "T7+2,3", "K6*+1,2", "K9,3*"])
@pytest.mark.parametrize("threads", [3, 16])
def test_bands_of_a_row_or_two_equal_one_thread(rule, suffix, threads):
    # More threads than a band of rows can hold a ring's sources for: the first bands are the
    # ring row alone, the mirrored halves a row each or empty.
    assert_bands_equal_one_thread(rule, suffix, threads, 2 if rule == "B3/S23" else 3)


@pytest.mark.parametrize("suffix", ["P800,600", "T800+7,600", "K800*+1,600", "C800,600"])
@pytest.mark.parametrize("rule", ["B3/S23", "/2/3"])
def test_bounded_grids_whose_bands_hold_their_ring_take_the_torus_threads(suffix, rule):
    # Their bands meet no more often than the torus's, so they are as many.
    with (
        Simulator(rule, size=(800, 600), backend="cpu", topology=suffix) as bounded,
        Simulator(rule, size=(800, 600), backend="cpu") as torus,
    ):
        assert bounded.device == torus.device


@needs_bgolly
@pytest.mark.parametrize("name", ["WireWorld", "Langtons-Loops"])
def test_golly_rule_files_equal_bgolly_on_every_topology(instruction_set, name):
    # Tree rules came after the ring: they run bounded grids with no code of their own for it.
    folder = Path("/usr/share/golly/Rules")
    if not (folder / f"{name}.rule").is_file():
        pytest.skip(f"Golly's {name}.rule is not installed")
    rule = Rule(name)
    cases = [
        (name, soup(suffix, rule.states, seed), suffix) for seed, suffix in enumerate(TOPOLOGIES)
    ]
    frames = golly_oracle.run_cases(cases, 4, algorithm="RuleLoader", rule_folder=str(folder))
    for (_, grid, suffix), expected in zip(cases, frames, strict=True):
        for backend in ("cpu", "gpu"):
            with Simulator(rule, grid, backend=backend, topology=suffix) as simulator:
                assert_every_generation(simulator, expected, f"{name}:{suffix} {backend}")


# Every GPU layout (bits, four-bit cells, Generations planes, one cell per texel, trees), at
# widths either side of a 32-bit word and a 128-cell texel, against the CPU, itself held to
# bgolly above. The packed bits and four-bit cells read their ring where it comes from, the
# other layouts draw it with each step. Padded by the ring, a width of 30 or 126 ends a texel
# with a ring cell, 31 or 127 leaves one alone in the last texel.
GPU_LAYOUTS = [
    ("B3/S23", "packed"),
    ("B2-a/S12", "packed"),
    ("fourteen-state table", "packed"),
    ("B3/S23", "cell"),
    ("345/2/4", "packed"),
    ("five-state table", "packed"),
    ("three-state table", "cell"),
    ("Langtons-Loops", "packed"),
]


@pytest.mark.parametrize("width", [30, 31, 32, 33, 63, 64, 65, 126, 127, 129])
def test_gpu_layouts_equal_the_cpu_at_word_boundaries(monkeypatch, width):
    height = 21
    suffixes = [f"P{width},{height}", f"T{width}+3,{height}", f"K{width}*+1,{height}"]
    suffixes += [f"K{width},{height}*", f"T{width},{height}+5", f"C{width},{height}", f"S{width}"]
    tables = {
        "five-state table": random_rule(5, seed=5),
        "three-state table": random_rule(3, 3),
        "fourteen-state table": random_rule(14, seed=14),
    }
    for name, kernel in GPU_LAYOUTS:
        if (
            name == "Langtons-Loops"
            and not Path("/usr/share/golly/Rules/Langtons-Loops.rule").is_file()
        ):
            continue
        rule = tables.get(name) or Rule(name)
        monkeypatch.setenv("MORVANTO_GPU_KERNEL", kernel)
        for seed, suffix in enumerate(suffixes):
            grid = soup(suffix, rule.states, seed)
            with (
                Simulator(rule, grid, backend="cpu", topology=suffix) as cpu,
                Simulator(rule, grid, backend="gpu", topology=suffix) as gpu,
            ):
                for generation in range(1, 4):
                    cpu.step(generation)
                    gpu.step(generation)
                    label = f"{name} on {kernel} kernel, {suffix}, step({generation})"
                    np.testing.assert_array_equal(gpu.grid, cpu.grid, label)


# The Generations kernel draws its ring in the step: 3 and 4 states in one texture of planes, 17
# in two, 256 in three; every kind of ring run (dead, along a row either way, down a column,
# a grid column laid along a ring row) at widths either side of a word, against the CPU.
@pytest.mark.parametrize("states", [3, 4, 17, 256])
@pytest.mark.parametrize("width", [31, 32, 33, 63, 65])
def test_generations_rings_on_the_gpu_equal_the_cpu(states, width):
    height = 35
    suffixes = [f"P{width},{height}", f"T{width}+3,{height}", f"T{width},{height}-5"]
    suffixes += [f"K{width}*+1,{height}", f"K{width},{height}*", f"C{width},{height}"]
    suffixes += [f"S{width}"]
    rule = f"345/2/{states}"
    rng = np.random.default_rng(width * 1000 + states)
    for suffix in suffixes:
        grid = soup(suffix, states, width)
        # Many live cells, whatever the number of states.
        grid[rng.random(grid.shape) < 0.4] = 1
        with (
            Simulator(rule, grid, backend="cpu", topology=suffix) as cpu,
            Simulator(rule, grid, backend="gpu", topology=suffix) as gpu,
        ):
            np.testing.assert_array_equal(gpu.grid, grid, f"{suffix}, as set")
            for generations in (1, 2, 5):
                cpu.step(generations)
                gpu.step(generations)
                np.testing.assert_array_equal(gpu.grid, cpu.grid, f"{rule}:{suffix}")


# Each ring segment is one quad whose interpolated coordinates must land on its own source
# cells all along it: long segments (a sphere's rows become columns) show a drift that short
# grids hide. The packed kernels compute their ring cells' sources from the row instead, on
# the same long rings.
@pytest.mark.parametrize("suffix", ["S1501", "K3001*+1,5", "C7,2001"])
@pytest.mark.parametrize(
    ("kernel", "rule"),
    [("cell", random_rule(3, seed=3)), ("packed", random_rule(3, seed=3)), ("packed", "/2/3")],
    ids=["one-cell table", "packed table", "Generations"],
)
def test_gpu_long_ring_segments_stay_on_their_source_cells(monkeypatch, suffix, kernel, rule):
    monkeypatch.setenv("MORVANTO_GPU_KERNEL", kernel)
    grid = soup(suffix, 3, seed=5)
    with (
        Simulator(rule, grid, backend="cpu", topology=suffix) as cpu,
        Simulator(rule, grid, backend="gpu", topology=suffix) as gpu,
    ):
        cpu.step(2)
        gpu.step(2)
        np.testing.assert_array_equal(gpu.grid, cpu.grid)


# The one-cell and Generations kernels draw their ring with each step, the packed kernels of
# counts and maps read it where it comes from: a grid moved between them, or a packed kernel
# given a map after a count table, keeps its edges.
@pytest.mark.parametrize(
    ("kernel", "rules"),
    [
        ("cell", [random_rule(3, seed=3), "/2/3", random_rule(3, seed=3)]),
        ("packed", [random_rule(3, seed=3), "/2/3", random_rule(3, seed=3)]),
        ("packed", ["B3/S23", "B2-a/S12", "B36/S23"]),
    ],
    ids=["cell", "packed tables", "packed maps"],
)
def test_gpu_keeps_the_ring_when_a_rule_moves_the_grid_between_kernels(monkeypatch, kernel, rules):
    monkeypatch.setenv("MORVANTO_GPU_KERNEL", kernel)
    for suffix in ("K33,21*+1", "C33,21"):
        made = [
            Simulator(rules[0], size=(33, 21), seed=2, backend=b, topology=suffix)
            for b in ("cpu", "gpu")
        ]
        for rule in rules:
            for simulator in made:
                simulator.rule = rule
                simulator.step(3)
            np.testing.assert_array_equal(made[1].grid, made[0].grid, f"{rule} on {suffix}")
