"""Running an automaton from numpy grids: computed with no window, or shown in one."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
from morvanto_ext import Automata, UIntVector

from .grids import as_grid
from .rules import states_of, table_array

__all__ = ["automaton", "simulate", "watch"]

# A simulator counts generations in 64 bits.
MAX_SIMULATED = 2**64 - 1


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
    rule: object,
    generations: int,
    states: int | None = None,
    *,
    backend: str = "auto",
) -> npt.NDArray[np.uint32]:
    """The grid `generations` generations after `grid`, with no window.

    `rule` is anything :func:`morvanto.rules.resolve` reads. Generation 0 is `grid` itself.
    The computing is done by a :class:`morvanto.Simulator` on `backend` ("auto" picks the
    faster of the GPU and the CPU), so no display is needed.
    """
    from .simulator import Simulator

    if isinstance(generations, bool) or not isinstance(generations, int | np.integer):
        raise ValueError(f"generations must be an int, not {type(generations).__name__}")
    if not 0 <= generations <= MAX_SIMULATED:
        raise ValueError(f"generations must be from 0 to {MAX_SIMULATED}, not {generations}")
    with Simulator(rule, grid, states=states, backend=backend) as simulator:
        simulator.step(int(generations))
        return simulator.grid.astype(np.uint32)


def watch(grid: npt.ArrayLike, rule: UIntVector | Sequence[int], states: int | None = None) -> None:
    """Show the automaton in a window, one generation per frame, until the window is closed
    (its close control or the Escape key)."""
    _check_run(automaton(grid, rule, states).run())
