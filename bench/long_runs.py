"""Many counted runs in one process: do grids stay right, windows go away and memory settle?

    .venv/bin/python bench/long_runs.py [--runs 200] [--warm-up 20] [--size 64x48] [--states 3]

Two series of counted runs, one on the same Automata object (a new starting grid each time) and
one with a new object per run. After every run the grid is compared with the numpy reference
stepper and the display is searched for a window titled "Morvanto". Resident memory is read from
/proc/self/statm after every run; the growth per run is the least-squares slope over the runs
after the warm-up, and the plain difference last - first of those runs is printed beside it.
Starts its own Xvfb when DISPLAY is unset. Exits with status 1 when a grid is wrong, a run does
not return 0 or a window is left open; memory figures are reported, never judged.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time

import numpy as np
from morvanto.testing import reference
from morvanto.testing.virtual_display import virtual_display
from morvanto_ext import Automata, UIntVector, max_index

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def morvanto_windows() -> list[str]:
    """Ids of the windows titled "Morvanto" on the display."""
    if shutil.which("xdotool"):
        found = subprocess.run(
            ["xdotool", "search", "--name", "^Morvanto$"],
            capture_output=True,
            text=True,
            check=False,
        )
        return found.stdout.split()
    tree = subprocess.run(
        ["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True
    )
    return [line.split()[0] for line in tree.stdout.splitlines() if '"Morvanto"' in line]


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def series(name: str, same_object: bool, args: argparse.Namespace) -> bool:
    width, height = args.size
    states = args.states
    rng = np.random.default_rng(len(name))
    table = rng.integers(0, states, states * max_index(states)).astype(np.uint32)
    rule = UIntVector(table.tolist())
    shared = Automata(rule, states, width, height)
    resident, problems = [], []
    started = time.perf_counter()
    for run in range(args.runs):
        automata = shared if same_object else Automata(rule, states, width, height)
        start = rng.integers(0, states, (height, width)).astype(np.uint32)
        automata.input = start.ravel().tolist()
        generations = 1 + run % 4
        result = automata.run(generations + 1)
        windows = morvanto_windows()
        if result != 0:
            problems.append(f"run {run}: returned {result}")
        elif len(automata.output) != width * height:
            problems.append(f"run {run}: output has {len(automata.output)} cells")
        else:
            output = np.array(automata.output, dtype=np.uint32).reshape(height, width)
            expected = reference.run(start, table, states, generations)
            if not np.array_equal(output, expected):
                problems.append(f"run {run}: {np.count_nonzero(output != expected)} cells differ")
        if windows:
            problems.append(f"run {run}: windows left open: {windows}")
        del automata
        resident.append(resident_bytes())
    elapsed = time.perf_counter() - started

    measured = np.array(resident[args.warm_up :], dtype=np.float64)
    slope = np.polyfit(np.arange(measured.size), measured, 1)[0] if measured.size > 1 else 0.0
    print(f"{name}: {args.runs} counted runs of {width} x {height}, {states} states")
    print(f"  time per run              {1000 * elapsed / args.runs:8.1f} ms")
    print(f"  resident after warm-up    {measured[0] / 2**20:8.1f} MiB (run {args.warm_up})")
    print(f"  resident at the end       {measured[-1] / 2**20:8.1f} MiB")
    difference = (measured[-1] - measured[0]) / max(measured.size - 1, 1)
    print(f"  growth per run, slope     {slope / 1024:8.2f} KiB")
    print(f"  growth per run, end-start {difference / 1024:8.2f} KiB")
    print(f"  wrong grids, bad results, windows left open: {len(problems)}")
    for problem in problems[:5]:
        print(f"    {problem}")
    if len(problems) > 5:
        print(f"    ... and {len(problems) - 5} more, the last: {problems[-1]}")
    return not problems


def size(text: str) -> tuple[int, int]:
    width, height = text.lower().split("x")
    return int(width), int(height)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--warm-up", type=int, default=20, help="runs left out of the figures")
    parser.add_argument("--size", type=size, default=(64, 48), help="grid size, WIDTHxHEIGHT")
    parser.add_argument("--states", type=int, default=3)
    args = parser.parse_args()
    if not 0 <= args.warm_up < args.runs:
        parser.error("--warm-up must be below --runs")
    with virtual_display():
        ok = series("same object", True, args)
        ok = series("new object per run", False, args) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
