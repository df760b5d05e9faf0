"""What a sweep measures of one simulation, and how it classes the result.

Sampled every ``every`` generations (and at the last generation):

- ``populations``: cells in each state;
- ``activity``: cells whose state differs from the previous sample (0 at generation 0, which
  has no previous sample).

Exact whatever ``every`` is, from a 64-bit hash of every generation's grid:

- ``first_repeat``: the first generation whose grid equals an earlier one, or none;
- ``period``: how many generations back that earlier grid was (1 for a still life).

Two different grids share a hash with a chance of about one in 2^64 per pair compared, so a
run of a thousand generations is misjudged periodic with a chance below 10^-13.

Classes, tried in this order:

- ``"dies out"``: no live cell (every cell in state 0) at the end;
- ``"periodic"``: the grid repeated within the run (see ``period``);
- ``"growing"``: neither, and the live density rose by at least :data:`GROWTH` (a share of
  all cells) from the middle of the run to its end, rising over both of the last two quarters:
  the live region is still spreading;
- ``"chaotic"``: neither, and not spreading: live cells keep changing (the final activity is
  above 0, since a grid that stopped changing would have repeated).
"""

from __future__ import annotations

import hashlib
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

__all__ = [
    "CLASSES",
    "GROWTH",
    "RunResult",
    "Tracker",
    "classify",
    "grid_hash",
    "sample_generations",
]

GROWTH = 0.05
"""The rise of the live density, over the second half of a run, that makes a row "growing"
(the density of a chaotic soup wanders by a few hundredths)."""

CLASSES = ("dies out", "periodic", "growing", "chaotic")


def sample_generations(generations: int, every: int) -> npt.NDArray[np.int64]:
    """The generations at which a run of `generations` samples its curves."""
    sampled = np.arange(0, generations + 1, every, dtype=np.int64)
    if sampled[-1] != generations:
        sampled = np.append(sampled, generations)
    return sampled


def grid_hash(grid: np.ndarray) -> bytes:
    """A 64-bit digest of a grid's cells, for telling repeated grids apart."""
    return hashlib.blake2b(np.ascontiguousarray(grid).tobytes(), digest_size=8).digest()


@dataclass
class RunResult:
    """The raw outcome of one simulation, before it becomes a row."""

    final_grid: npt.NDArray[np.uint8]
    populations: npt.NDArray[np.int64]  # (samples, states)
    activity: npt.NDArray[np.int64]  # (samples,)
    first_repeat: int | None
    period: int | None
    seconds: float = 0.0


class Tracker:
    """Follows one simulation generation by generation and keeps what a row needs."""

    def __init__(self, states: int, generations: int, every: int) -> None:
        self.states = states
        self.samples = sample_generations(generations, every)
        self.populations = np.zeros((len(self.samples), states), dtype=np.int64)
        self.activity = np.zeros(len(self.samples), dtype=np.int64)
        self._next_sample = 0
        self._previous: np.ndarray | None = None
        self._seen: dict[bytes, int] = {}
        self.first_repeat: int | None = None
        self.period: int | None = None
        self.final_grid: np.ndarray | None = None

    def observe(self, generation: int, grid: np.ndarray) -> None:
        """Records the grid of `generation`; every generation from 0 up must be observed."""
        if self.first_repeat is None:
            digest = grid_hash(grid)
            earlier = self._seen.setdefault(digest, generation)
            if earlier != generation:
                self.first_repeat, self.period = generation, generation - earlier
        index = self._next_sample
        if index < len(self.samples) and self.samples[index] == generation:
            self.populations[index] = np.bincount(grid.ravel(), minlength=self.states)
            if self._previous is not None:
                self.activity[index] = int(np.count_nonzero(grid != self._previous))
            self._previous = grid.copy()
            self._next_sample += 1
        self.final_grid = grid

    def result(self) -> RunResult:
        assert self.final_grid is not None, "no generation observed"
        return RunResult(
            final_grid=np.array(self.final_grid, dtype=np.uint8),
            populations=self.populations,
            activity=self.activity,
            first_repeat=self.first_repeat,
            period=self.period,
        )


def classify(result: RunResult) -> str:
    """The class of a run: one of :data:`CLASSES` (see the module's description)."""
    cells = result.final_grid.size
    live = result.populations[:, 1:].sum(axis=1)
    if live[-1] == 0:
        return "dies out"
    if result.period is not None:
        return "periodic"
    middle, late = len(live) // 2, (3 * len(live)) // 4
    if live[middle] < live[late] < live[-1] and (live[-1] - live[middle]) / cells >= GROWTH:
        return "growing"
    return "chaotic"
