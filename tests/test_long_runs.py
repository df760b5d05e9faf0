"""Many counted runs in one process: each one succeeds, computes the right grid and leaves no
window behind. (Resident memory over 200 runs is measured by bench/long_runs.py.)"""

import shutil
import subprocess

import numpy as np
import pytest
from morvanto.testing import reference
from morvanto_ext import Automata, UIntVector, max_index

# Past the two hundred or so load and unload cycles of the GL library that once broke GLX.
RUNS = 250


def morvanto_windows() -> list[str]:
    found = subprocess.run(
        ["xdotool", "search", "--name", "^Morvanto$"], capture_output=True, text=True, check=False
    )
    return found.stdout.split()


@pytest.mark.skipif(shutil.which("xdotool") is None, reason="needs xdotool")
def test_many_counted_runs_in_a_row():
    rng = np.random.default_rng(50)
    rules = {s: rng.integers(0, s, s * max_index(s)).astype(np.uint32) for s in (2, 3, 5)}
    vectors = {s: UIntVector(table.tolist()) for s, table in rules.items()}
    reused = Automata(vectors[3], 3, 9, 7)
    failures = []
    for run in range(RUNS):
        # Even runs reuse one object with a new starting grid, odd runs make a new object.
        states = 3 if run % 2 == 0 else [2, 5][(run // 2) % 2]
        height, width = (7, 9) if run % 2 == 0 else (int(rng.integers(1, 30)), 11)
        automata = reused if run % 2 == 0 else Automata(vectors[states], states, width, height)
        start = rng.integers(0, states, (height, width)).astype(np.uint32)
        automata.input = start.ravel().tolist()
        generations = run % 5
        result = automata.run(generations + 1)
        output = np.array(automata.output, dtype=np.uint32).reshape(height, width)
        expected = reference.run(start, rules[states], states, generations)
        if result != 0 or not np.array_equal(output, expected) or morvanto_windows():
            failures.append((run, result, morvanto_windows()))
    assert failures == []
