"""Running an automaton on the GPU from numpy grids."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
from morvanto_ext import Automata, UIntVector

from .grids import as_grid, get_output
from .rules import states_of, table_array

__all__ = ["automaton", "simulate", "watch"]

# run(n) takes a signed 32-bit count and computes n - 1 generations.
MAX_GENERATIONS = 2**31 - 2


def automaton(
    grid: npt.ArrayLike, rule: UIntVector | Sequence[int], states: int | None = None
) -> Automata:
    """An Automata of the grid's size with `grid` as its starting grid.

    `states` is read from the rule table's length when not given. The rule table and the grid
    are checked first, so that the GPU only ever sees states it can count: every rule entry
    and every cell must be below `states`.
    """
    table = rule if isinstance(rule, UIntVector) else UIntVector(list(rule))
    states = states_of(table) if states is None else states
    table_array(table, states)
    cells = as_grid(grid, states)
    height, width = cells.shape
    automata = Automata(table, states, width, height)
    automata.input = UIntVector(cells.ravel().tolist())
    return automata


def _check_run(result: int) -> None:
    if result != 0:
        raise RuntimeError(
            "could not open an OpenGL 3.3 window; a desktop session or a virtual X server "
            "(for example xvfb-run) is needed"
        )


def simulate(
    grid: npt.ArrayLike,
    rule: UIntVector | Sequence[int],
    generations: int,
    states: int | None = None,
) -> npt.NDArray[np.uint32]:
    """The grid `generations` generations after `grid`, computed on the GPU.

    A window shows the run while it lasts. Generation 0 is `grid` itself. Raises RuntimeError
    when no window can be opened, or when the window is closed before the run is over.
    """
    if isinstance(generations, bool) or not isinstance(generations, int | np.integer):
        raise ValueError(f"generations must be an int, not {type(generations).__name__}")
    if not 0 <= generations <= MAX_GENERATIONS:
        raise ValueError(f"generations must be from 0 to {MAX_GENERATIONS}, not {generations}")
    automata = automaton(grid, rule, states)
    _check_run(automata.run(int(generations) + 1))
    try:
        return get_output(automata)
    except ValueError:
        raise RuntimeError("the window was closed before the run was over") from None


def watch(grid: npt.ArrayLike, rule: UIntVector | Sequence[int], states: int | None = None) -> None:
    """Show the automaton in a window, one generation per frame, until the window is closed
    (its close control or the Escape key)."""
    _check_run(automaton(grid, rule, states).run())
