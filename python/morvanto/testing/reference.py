"""A plain numpy stepper for multi-state automata on a torus, written from the definitions.

It is the yardstick for the GPU: same rule-table layout, same neighbourhood ranking, computed
with exact binomial coefficients (math.comb) and numpy rolls instead of textures.
"""

from math import comb

import numpy as np

MAX_STATES = 14

# Eight neighbours as (row offset, column offset); the cell itself is left out.
NEIGHBOUR_OFFSETS = [(dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1) if (dy, dx) != (0, 0)]


def max_index(states: int) -> int:
    """Number of ways to share eight neighbours among `states` states."""
    return comb(states + 7, 8)


def neighbourhood_index(counts: np.ndarray, states: int) -> np.ndarray:
    """Rank of each neighbour-count list (axis 0 holds the count of state s at s).

    Lexicographic rank of (c1, ..., c_{S-1}) among tuples with sum <= 8: for each state i the
    lists that agree before i and have a smaller c_i number C(r + x, x) - C(r - c_i + x, x),
    with r the neighbours not yet accounted for and x = S - i.
    """
    index = np.zeros(counts.shape[1:], dtype=np.int64)
    remaining = np.full(counts.shape[1:], 8, dtype=np.int64)
    table = np.array([[comb(n, k) for k in range(MAX_STATES)] for n in range(8 + MAX_STATES)])
    for state in range(1, states):
        x = states - state
        c = counts[state].astype(np.int64)
        index += table[remaining + x, x] - table[remaining - c + x, x]
        remaining -= c
    return index


def step(grid: np.ndarray, rule: np.ndarray, states: int) -> np.ndarray:
    """One generation of a (height, width) grid; the edges wrap round."""
    grid = np.asarray(grid, dtype=np.int64)
    counts = np.zeros((MAX_STATES, *grid.shape), dtype=np.int64)
    for dy, dx in NEIGHBOUR_OFFSETS:
        neighbour = np.roll(grid, shift=(-dy, -dx), axis=(0, 1))
        for state in range(states):
            counts[state] += neighbour == state
    index = neighbourhood_index(counts, states)
    table = np.asarray(rule, dtype=np.int64)[: states * max_index(states)]
    return table[grid * max_index(states) + index].astype(np.uint32)


def run(grid: np.ndarray, rule, states: int, generations: int) -> np.ndarray:
    """`generations` steps from `grid`."""
    grid = np.asarray(grid, dtype=np.uint32)
    for _ in range(generations):
        grid = step(grid, rule, states)
    return grid
