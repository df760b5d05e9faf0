"""The step shader ranks every neighbourhood exactly as `get_index` does, for 1 to 14 states.

Each valid list of neighbour counts gets a 3 x 3 block of its own: its centre cell has exactly
those neighbours. A rule whose next state is one base-`states` digit of the neighbourhood index
makes the GPU write that digit into every centre; a few runs read the whole index back.
"""

from itertools import combinations_with_replacement

import numpy as np
import pytest
from morvanto_ext import Automata, get_index, max_index


def count_lists(states: int) -> list[list[int]]:
    """Every way to give eight neighbours states below `states`, as 14 counts."""
    lists = []
    for neighbours in combinations_with_replacement(range(states), 8):
        counts = [0] * 14
        for state in neighbours:
            counts[state] += 1
        lists.append(counts)
    return lists


def block_grid(lists: list[list[int]], states: int) -> np.ndarray:
    """A grid of 3 x 3 blocks, one per list, whose centres cycle through the states."""
    blocks_across = int(np.ceil(np.sqrt(len(lists))))
    blocks_down = -(-len(lists) // blocks_across)
    grid = np.zeros((3 * blocks_down, 3 * blocks_across), dtype=np.uint32)
    ring = [(0, 0), (0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1), (2, 2)]
    for n, counts in enumerate(lists):
        row, column = divmod(n, blocks_across)
        neighbours = [state for state in range(14) for _ in range(counts[state])]
        for (dy, dx), state in zip(ring, neighbours, strict=True):
            grid[3 * row + dy, 3 * column + dx] = state
        grid[3 * row + 1, 3 * column + 1] = n % states  # every rule row gets used
    return grid


def digit_rule(states: int, place: int) -> list[int]:
    """Next state = digit `place` (base `states`) of the neighbourhood index, in every row."""
    digits = [(index // states**place) % states for index in range(max_index(states))]
    return digits * states


@pytest.mark.parametrize("states", range(1, 15))
def test_gpu_index_equals_get_index_for_every_neighbourhood(states):
    lists = count_lists(states)
    expected = np.array([get_index(counts, states) for counts in lists])
    grid = block_grid(lists, states)
    height, width = grid.shape
    blocks_across = width // 3
    n = np.arange(len(lists))
    centre_rows, centre_columns = 3 * (n // blocks_across) + 1, 3 * (n % blocks_across) + 1

    found = np.zeros(len(lists), dtype=np.int64)
    places = 1
    while states > 1 and states**places < max_index(states):
        places += 1
    for place in range(places if states > 1 else 1):
        automata = Automata(digit_rule(states, place), states, width, height)
        automata.input = grid.ravel().tolist()
        assert automata.run(2) == 0
        after = np.array(automata.output, dtype=np.int64).reshape(height, width)
        found += after[centre_rows, centre_columns] * states**place
    np.testing.assert_array_equal(found, expected)
