"""Counted runs on the GPU against the numpy reference stepper, run semantics and bad input."""

import time

import numpy as np
import pytest
from morvanto.testing import reference
from morvanto.testing.tables import LIFE
from morvanto_ext import Automata, UIntVector, max_index


def random_rule(states: int, rng: np.random.Generator) -> UIntVector:
    return UIntVector(rng.integers(0, states, states * max_index(states)).tolist())


def make_automata(rule, states: int, grid: np.ndarray) -> Automata:
    height, width = grid.shape
    automata = Automata(rule, states, width, height)
    automata.input = grid.ravel().tolist()
    return automata


def output_grid(automata: Automata) -> np.ndarray:
    return np.array(automata.output, dtype=np.uint32).reshape(
        automata.sim_height, automata.sim_width
    )


def run_on_gpu(rule, states: int, grid: np.ndarray, generations: int) -> np.ndarray:
    automata = make_automata(rule, states, grid)
    assert automata.run(generations + 1) == 0
    return output_grid(automata)


@pytest.mark.parametrize("states", range(1, 15))
@pytest.mark.parametrize("size", [(1, 1), (2, 3), (3, 2), (7, 5), (257, 130)], ids=str)
def test_random_rules_match_reference(states, size):
    """Every number of states, tiny grids whose neighbours repeat, and a grid of odd sides."""
    width, height = size
    rng = np.random.default_rng(states * 1000 + width)
    rule = random_rule(states, rng)
    grid = rng.integers(0, states, (height, width)).astype(np.uint32)
    generations = 4
    expected = reference.run(grid, rule, states, generations)
    np.testing.assert_array_equal(run_on_gpu(rule, states, grid, generations), expected)


@pytest.mark.parametrize("size", [(16383, 3), (3, 16383)], ids=str)
def test_long_sides_wrap_exactly(size):
    """Neighbours are found in normalised texture coordinates, whose rounding grows with the
    side: a side near the largest texture this driver makes must still wrap cell for cell."""
    width, height = size
    rng = np.random.default_rng(width)
    rule = random_rule(3, rng)
    grid = rng.integers(0, 3, (height, width)).astype(np.uint32)
    expected = reference.run(grid, rule, 3, 3)
    np.testing.assert_array_equal(run_on_gpu(rule, 3, grid, 3), expected)


def test_many_states_on_a_large_grid():
    """All 14 states on a grid big enough that every neighbourhood occurs."""
    rng = np.random.default_rng(14)
    rule = random_rule(14, rng)
    grid = rng.integers(0, 14, (301, 403)).astype(np.uint32)
    expected = reference.run(grid, rule, 14, 3)
    np.testing.assert_array_equal(run_on_gpu(rule, 14, grid, 3), expected)


def glider_at(x: int, y: int, width: int, height: int) -> np.ndarray:
    grid = np.zeros((height, width), dtype=np.uint32)
    for dx, dy in [(1, 0), (2, 1), (0, 2), (1, 2), (2, 2)]:
        grid[(y + dy) % height, (x + dx) % width] = 1
    return grid


def grid_with(cells: list[tuple[int, int]], width: int, height: int) -> np.ndarray:
    grid = np.zeros((height, width), dtype=np.uint32)
    for x, y in cells:
        grid[y, x] = 1
    return grid


@pytest.mark.parametrize(
    ("grid", "generations"),
    [
        # A glider moves one cell diagonally every four generations: 40 of them carry it
        # across both edges of a 9 x 8 torus.
        (glider_at(6, 5, 9, 8), 40),
        (grid_with([(4, 0), (0, 0), (1, 0)], 5, 5), 3),
        (grid_with([(0, 5), (0, 0), (0, 1)], 6, 6), 5),
    ],
    ids=["glider-over-the-corner", "blinker-across-left-edge", "blinker-across-bottom-edge"],
)
def test_life_patterns_cross_the_torus_edges(grid, generations):
    expected = reference.run(grid, LIFE, 2, generations)
    np.testing.assert_array_equal(run_on_gpu(LIFE, 2, grid, generations), expected)


def test_glider_returns_to_its_shape_shifted():
    """Independent of the reference: after 4 generations the glider is itself, moved by (1, 1)."""
    start = glider_at(2, 2, 10, 10)
    np.testing.assert_array_equal(run_on_gpu(LIFE, 2, start, 4), glider_at(3, 3, 10, 10))


@pytest.mark.parametrize(("iterations", "generations"), [(0, 0), (1, 0), (2, 1), (3, 2)])
def test_counted_run_computes_one_generation_less_than_its_count(iterations, generations):
    grid = glider_at(1, 1, 8, 8)
    automata = make_automata(LIFE, 2, grid)
    assert automata.run(iterations) == 0
    np.testing.assert_array_equal(output_grid(automata), reference.run(grid, LIFE, 2, generations))


def test_second_run_starts_afresh_from_input():
    grid = glider_at(0, 0, 8, 8)
    automata = make_automata(LIFE, 2, grid)
    view = automata.output
    assert automata.run(5) == 0
    first = output_grid(automata)
    assert automata.run(5) == 0
    np.testing.assert_array_equal(output_grid(automata), first)
    # A view taken before the runs shows the newest read-back grid.
    np.testing.assert_array_equal(np.array(view).reshape(8, 8), reference.run(grid, LIFE, 2, 4))


@pytest.mark.parametrize("states", [1, 2, 5, 14])
def test_without_input_the_start_is_random_and_below_states(states):
    automata = Automata(random_rule(states, np.random.default_rng(0)), states, 64, 48)
    automata.input = [0, 1]  # any other length than the grid's is ignored
    assert automata.run(1) == 0
    cells = np.array(automata.output)
    assert cells.shape == (64 * 48,)
    assert cells.max() < states
    if states > 1:
        assert len(np.unique(cells)) == states


def test_random_start_is_seeded_by_the_second():
    automata = Automata(LIFE, 2, 50, 40)
    for _ in range(3):  # retry when the two runs straddle a second boundary
        started = int(time.time())
        automata.run(1)
        first = list(automata.output)
        automata.run(1)
        if int(time.time()) == started:
            assert list(automata.output) == first
            return
    pytest.skip("the clock kept crossing a second between the two runs")


def test_a_longer_rule_table_is_accepted_and_its_tail_ignored():
    grid = glider_at(1, 1, 8, 8)
    rule = [*LIFE, 7, 99]
    np.testing.assert_array_equal(run_on_gpu(rule, 2, grid, 4), reference.run(grid, LIFE, 2, 4))


def test_a_normal_run_prints_nothing(capfd):
    make_automata(LIFE, 2, glider_at(0, 0, 6, 6)).run(3)
    assert capfd.readouterr().out == ""


def test_grid_with_a_side_of_zero_reports_both_framebuffers(capfd):
    automata = Automata(LIFE, 2, 0, 5)
    assert automata.run(3) == 0
    assert list(automata.output) == []
    message = "ERROR::FRAMEBUFFER:: Framebuffer is not complete!\n"
    assert capfd.readouterr().out == message * 2


def bad_input_grid() -> list[int]:
    grid = [0] * 12
    grid[7] = 2
    return grid


@pytest.mark.parametrize(
    ("rule", "states", "size", "grid", "words"),
    [
        (LIFE, 0, (4, 3), None, ["states", "0", "1 and 14"]),
        ([0] * 15 * 300000, 15, (4, 3), None, ["states", "15"]),
        (LIFE[:-1], 2, (4, 3), None, ["rule", "17", "18"]),
        ([*LIFE[:10], 2, *LIFE[11:]], 2, (4, 3), None, ["rule[10]", "2"]),
        (LIFE, 2, (4, 3), bad_input_grid(), ["input[7]", "2"]),
        (LIFE, 2, (2**16, 2**16), None, ["sim_width", "65536", "4294967296"]),
        (LIFE, 2, (20000, 1), None, ["sim_width", "20000"]),
        (LIFE, 2, (1, 20000), None, ["sim_height", "20000"]),
    ],
    ids=[
        "no-states",
        "too-many-states",
        "short-rule",
        "rule-entry-no-state",
        "input-cell-no-state",
        "cells-beyond-32-bits",
        "wider-than-driver",
        "taller-than-driver",
    ],
)
def test_bad_setups_raise_value_error_naming_the_problem(rule, states, size, grid, words):
    automata = Automata(rule, states, *size)
    if grid is not None:
        automata.input = grid
    before = list(automata.output)
    with pytest.raises(ValueError) as raised:
        automata.run(2)
    for word in words:
        assert word in str(raised.value)
    assert list(automata.output) == before
    # The failure leaves the windowing library able to run again.
    assert make_automata(LIFE, 2, glider_at(0, 0, 5, 5)).run(2) == 0
