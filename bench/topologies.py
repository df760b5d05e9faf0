"""Bounded topologies beside the torus, same rule, same grid, same run.

    .venv/bin/python bench/topologies.py [--quick] [--threads N] [--backends cpu,gpu]
        [--rules LABEL,...] [--topologies P,T,K,C,S]

At 800 x 600: Life, an isotropic rule (B2-a/S12, run as a map), Brian's Brain (/2/3), 345/2/4 and a
100-state rule (the Generations kernel, its planes in one texture and in two), a random 5-state
count table, Golly's Langtons-Loops rule file (the tree kernel, one cell per texel; when installed),
Bosco's rule (Larger than Life, range 5) and Larger than Life boxes of ranges 1, 2 and 10 (range 1
given to the engine as Larger than Life, on the CPU only, as the Simulator runs it as Life), each on
the plain torus and on a bounded plane, a shifted torus, a Klein bottle with a shifted twist, a
cross-surface and (800 x 800) a sphere, beside the torus of the same size. Every timed run starts
from the same random soup (so that neither side is timed on a grid that has died down), and a rate
is n / t, t the shortest of many runs of step(n) then reading the grid back, n as many generations
as take the torus about 0.2 s (at most 4096, so that the soup stays busy), the two simulators timed
in turns, run after run, for a few such budgets each: on a shared machine the least disturbed run is
the figure that repeats (a median of runs of a few milliseconds moves with whatever else the cores
are running). Each row prints its generations per second, the torus's, and its fraction of the
torus's rate (the median over pairs of runs made one after the other); the goal is 90% or more.

What bounds them: a bounded grid is the torus 2 cells larger each way (2 * range for Larger than
Life) whose ring stands for cells of the grid (engine/bounded_backend.hpp). On the CPU, for range-1
rules (Larger than Life: below), it is refilled before every generation: two row copies and, where
the left and right edges do not join plainly, two cells a row. One thread fills it in stretches of
rows just before stepping them, the ring's columns as runs down the grid; beside a bit-sliced Life
generation (about 6 us at 800 x 600) those two cells a row still cost about a tenth on the
cross-surface, where each is read from another row, and a quarter on the sphere, whose two ring rows
are also taken from columns, a bit from each row. Several threads step bands that run several
generations between two meetings, as on the torus, each refilling its copy's ring from its own rows:
a plane's ring is dead; a torus shifted on its top and bottom edges and a Klein bottle twisted on
them have ring rows only, copies of rows that the first and last bands' copies reach round to; on a
cross-surface (and a Klein bottle twisted on its sides) a band is a stretch of the lower half
together with its mirror image, whose ring columns copy each other. These take the torus's thread
count; a band then pays for the ring columns of its copy's rows every generation, and the
cross-surface's bands for copies of two windows. The sphere's ring columns copy its bottom and top
rows, which no band holds: its threads meet after every generation, and left to choose it takes
fewer (one for Life at 800 x 800). At a thread a core the figures swing with whatever else the
machine's cores are running: compare --threads 1 and 4 too.

On the GPU, layouts of one cell per texel (trees, the one-cell count-table kernel) and
Larger than Life keep the ring on the device: the step draws the interior and, in the same
framebuffer, the next ring as a few dozen thin quads, one per straight segment of it, each
fragment running the step at the grid cell it stands for. No pass is added (each would cost
llvmpipe a flush), and the quads are few where one point a ring cell was thousands of primitives
set up one by one; what is left is the ring's own cells (for Larger than Life a ring `range`
deep, in every pass of the generation). The Generations kernel's bit planes keep it in the
step's own framebuffer too: the step writes the ring 0 and a few quads (a ring row's runs, each
ring column's) OR in the next states of the cells they stand for; what is left is those quads'
fragments: two ring columns of single cells (cross-surface, sphere, the twisted or shifted left
and right edges), each fragment of a quad one texel wide, which llvmpipe shades in blocks of 4 x
4 pixels, so a column costs about four times its cells; and, on the sphere, ring rows whose 32
cells a word come from 32 rows of a grid column. That is 5 to 15% of a generation on the
cross-surface and the sphere, little elsewhere. The packed bits and four-bit cells (Life-like
rules, maps, count tables of 3 to 14 states) never write their ring: the step reads each ring
cell where it comes from, in the generation it computes from (gpu/packed_ring.hpp). A row's
first and last texels send reads they have no use for to the ring columns' sources; the rows
next to the ring rows are drawn by a program of their own that reads a ring row as runs of a
grid row, shifted or reversed (a sphere's one cell at a time, from a column). What is left is a
few more draws a generation and the ring columns' selections in the first and last texels: a few
percent on llvmpipe, about the noise of a loaded machine. (Every simulator runs once before it
is timed, so that neither side is timed building its programs.)

Larger than Life on the CPU keeps up with the torus (ratios of about 0.9 to 1.1 at every range,
one thread or many): its ring is `range` deep, but the stepper computes only the cells inside
it, the torus's own work, and each band writes the cells of the next ring that stand for its
rows as soon as it has computed them, so the threads run generation after generation as on the
torus, with no meeting for the ring and no thread filling it while the others wait. What is
left is the ring's copies (a fraction of a per cent of a generation at 800 x 600, more for the
sphere, whose ring rows are read a cell at a time down the grid's columns) and the noise of a
shared machine.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import time

import numpy as np
from morvanto import Rule, Simulator, _engine, random_rule
from morvanto.rules.larger_than_life import parse as parse_ltl

WIDTH, HEIGHT = 800, 600
TOPOLOGIES = ["P800,600", "T800+7,600", "K800*+1,600", "C800,600", "S800"]


def rules() -> list[tuple[str, object, int]]:
    made: list[tuple[str, object, int]] = [
        ("Life", "B3/S23", 2),
        ("B2-a/S12 (map)", "B2-a/S12", 2),
        ("Brian's Brain", "/2/3", 3),
        ("345/2/4 (Generations)", "345/2/4", 4),
        ("100-state Generations", "345/26/100", 100),
        ("5-state count table", random_rule(5, seed=5), 5),
    ]
    try:
        made.append(("Langtons-Loops (tree)", Rule("Langtons-Loops"), 8))
    except (ValueError, OSError):
        pass  # Golly's rule files are not installed
    made.append(("Bosco (LtL R5)", "R5,C0,M1,S34..58,B34..45,NM", 2))
    # Range 1 is Life by the Simulator (a range-1 kernel): the engine's own Larger than Life
    # rule keeps it on the sliding counts.
    made.append(("LtL R1 (sliding)", EngineRule("R1,C0,M0,S2..3,B3..3,NM"), 2))
    made.append(("LtL R2", "R2,C0,M1,S6..11,B8..10,NM", 2))
    made.append(("LtL R10", "R10,C0,M1,S123..212,B123..170,NM", 2))
    return made


class EngineRule:
    """A Larger than Life rule given to the engine as one, whatever its range."""

    def __init__(self, notation: str) -> None:
        self.native = _engine.ltl_rule(*parse_ltl(notation).engine_arguments())


class EngineSimulator:
    """The few members of Simulator that the timing uses, on the engine's own simulator."""

    def __init__(self, rule: EngineRule, size, threads, topology: str) -> None:
        width, height = size
        edges = "" if topology == "torus" else topology
        blank = np.zeros((height, width), np.uint8)
        self._native = _engine.Simulator(rule.native, blank, "cpu", threads or 0, 0, edges)

    @property
    def grid(self) -> np.ndarray:
        return self._native.read_grid()

    @grid.setter
    def grid(self, cells: np.ndarray) -> None:
        self._native.set_grid(cells)

    def step(self, generations: int) -> None:
        self._native.step(generations)

    def close(self) -> None:
        self._native.close()


def simulator_for(rule, size, backend, threads, topology):
    if isinstance(rule, EngineRule):
        return EngineSimulator(rule, size, threads, topology)
    return Simulator(rule, size=size, seed=1, backend=backend, threads=threads, topology=topology)


def soup(size: tuple[int, int], states: int) -> np.ndarray:
    """A random start: a third of the cells alive, in any live state."""
    width, height = size
    generator = np.random.default_rng(7)
    live = generator.random((height, width)) < 1 / 3
    return np.where(live, generator.integers(1, states, (height, width)), 0).astype(np.uint8)


def timed(simulator: Simulator, start_grid: np.ndarray, generations: int) -> float:
    simulator.grid = start_grid
    simulator.grid  # noqa: B018 - the upload is not timed
    start = time.perf_counter()
    simulator.step(generations)
    simulator.grid  # noqa: B018 - waits for the device
    return time.perf_counter() - start


def rates(
    rule: object,
    states: int,
    size: tuple[int, int],
    topology: str,
    backend: str,
    threads: int | None,
    budget: float,
    repeats: int,
) -> tuple[float, float, float]:
    """Generations per second of the torus and of `topology`, timed in turns so that both see
    the same load, and the bounded grid's fraction of the torus's rate."""
    made = [simulator_for(rule, size, backend, threads, edges) for edges in ("torus", topology)]
    start_grid = soup(size, states)
    try:
        # As many generations as take the torus about `budget` seconds, at most 4096 (the
        # soup dies down).
        generations = 1
        while timed(made[0], start_grid, generations) < budget / 4 and generations < 1024:
            generations *= 2
        generations *= 4
        # First runs touch their buffers and start their threads; the bounded grid's first
        # would also build its programs (and the driver's code for them), which the torus did
        # while its count was chosen above.
        for simulator in made:
            timed(simulator, start_grid, generations)
        # At default threads a run can be a few milliseconds, which a thread the system sets
        # aside for another process's can double: the two run in turns, run after run, until
        # each has had `repeats` budgets' worth. A side's rate is that of its least disturbed
        # run; the ratio is the median of each pair's, as the two runs of a pair see about the
        # same load where runs far apart do not.
        times: list[list[float]] = [[], []]
        while len(times[0]) < 2 * repeats or sum(times[0]) < repeats * budget:
            for which, simulator in enumerate(made):
                times[which].append(timed(simulator, start_grid, generations))
        torus, bounded = (generations / min(t) for t in times)
        ratio = statistics.median(t / b for t, b in zip(*times, strict=True))
        return torus, bounded, ratio
    finally:
        for simulator in made:
            simulator.close()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer generations")
    parser.add_argument("--threads", type=int, default=None, help="CPU threads (default: cores)")
    parser.add_argument("--backends", default="cpu,gpu")
    parser.add_argument(
        "--rules", default="", help="only rules whose label contains one of these (commas)"
    )
    parser.add_argument("--topologies", default="", help="comma-separated letters, e.g. C,S")
    arguments = parser.parse_args()
    repeats = 3 if arguments.quick else 5
    budget = 0.05 if arguments.quick else 0.2
    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print(f"load: {load}")
    print(f"cores: {os.cpu_count()}, threads: {arguments.threads or 'one per core'}")
    print(f"{'backend':8}{'rule':22}{'topology':14}{'gens/s':>10}{'torus':>10}{'ratio':>8}")
    for backend in arguments.backends.split(","):
        cpu = backend == "cpu"
        letters = [t for t in arguments.topologies.split(",") if t]
        for label, rule, states in rules():
            wanted = any(word in label for word in arguments.rules.split(","))
            if not wanted or (isinstance(rule, EngineRule) and not cpu):
                continue
            for topology in TOPOLOGIES:
                if letters and topology[0] not in letters:
                    continue
                size = (800, 800) if topology.startswith("S") else (WIDTH, HEIGHT)
                threads = arguments.threads if cpu else None
                torus, bounded, ratio = rates(
                    rule, states, size, topology, backend, threads, budget, repeats
                )
                print(
                    f"{backend:8}{label:22}{topology:14}{bounded:10.0f}{torus:10.0f}{ratio:8.2f}",
                    flush=True,
                )
    print(f"load: {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")


if __name__ == "__main__":
    np.seterr(all="ignore")
    main()
