"""Ctrl-C during a window run: the run ends at once, its window closes, `output` stays as it
was, and the process can run again. Each run happens in a child process that the test signals."""

from __future__ import annotations

import json
import signal
import subprocess
import sys

import pytest
import x11

TIMEOUT = 30.0

# Runs until interrupted, reporting each step on a line; a SIGUSR1 handler tries to start a
# second run in the middle of the first.
CHILD = r"""
import json, signal, sys
import morvanto
from morvanto_ext import Automata
from morvanto.testing.tables import LIFE

automata = Automata(LIFE, 2, 64, 48)
kept = morvanto.Simulator(LIFE, size=(8, 8), backend="gpu")

# The window run holds the GPU on this thread: neither a second run nor a GPU simulator may
# start here, and one closed here must wait to free its GPU memory (without crashing).
def start_another_run(signum, frame):
    refused = []
    for attempt in (lambda: automata.run(2),
                    lambda: morvanto.Simulator(LIFE, size=(8, 8), backend="gpu")):
        try:
            attempt()
        except RuntimeError as error:
            refused.append(str(error))
    kept.close()
    print(json.dumps({"nested": refused}), flush=True)

signal.signal(signal.SIGUSR1, start_another_run)
print(json.dumps({"ready": True}), flush=True)
try:
    automata.run(int(sys.argv[1]))
except KeyboardInterrupt:
    print(json.dumps({"interrupted": True, "output": len(automata.output)}), flush=True)
sys.stdin.readline()
again = automata.run(3)
with morvanto.Simulator(LIFE, size=(8, 8), backend="gpu") as simulator:
    simulator.step(2)
print(json.dumps({"again": again, "output": len(automata.output)}), flush=True)
"""


@pytest.fixture
def child():
    procs = []

    def start(iterations: int) -> subprocess.Popen:
        proc = subprocess.Popen(
            [sys.executable, "-c", CHILD, str(iterations)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        procs.append(proc)
        return proc

    yield start
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=TIMEOUT)


def next_report(proc: subprocess.Popen) -> dict:
    line = proc.stdout.readline()
    assert line, f"child ended: {proc.stderr.read()}"
    return json.loads(line)


# An endless run and a counted one too long to end by itself.
@pytest.mark.parametrize("iterations", [-1, 2**31 - 1])
def test_interrupt_ends_the_run_and_a_nested_run_is_refused(child, iterations):
    proc = child(iterations)
    assert next_report(proc) == {"ready": True}
    x11.wait_for_window(proc.pid, TIMEOUT, lambda: proc.poll() is None)

    proc.send_signal(signal.SIGUSR1)
    nested_run, nested_simulator = next_report(proc)["nested"]
    assert "in progress" in nested_run
    assert "window run is in progress" in nested_simulator
    assert x11.windows_of(proc.pid) != []  # the first run goes on

    proc.send_signal(signal.SIGINT)
    assert next_report(proc) == {"interrupted": True, "output": 0}
    assert x11.windows_of(proc.pid) == []

    proc.stdin.write("\n")
    proc.stdin.flush()
    assert next_report(proc) == {"again": 0, "output": 64 * 48}
    assert proc.wait(timeout=TIMEOUT) == 0
