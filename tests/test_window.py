"""The simulation window as a person sees it, and what window events do to a run.

`run` holds the interpreter until its window closes, so every run here happens in a child Python
process that the test drives from outside: it finds the child's window on the X display, looks
at it, presses keys or sends window events, and reads what each run returned. The child waits
after every run until told to go on, so the display can be checked for leftover windows while
the process is still alive.
"""

from __future__ import annotations

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager

import numpy as np
import pytest
import x11
from window_colours import WINDOW_PALETTE

TIMEOUT = 30.0  # seconds; the bound on every wait for the child or the display

PALETTE = np.array(WINDOW_PALETTE, dtype=np.uint8)

# A 4 x 3 grid in three states, row 0 first; no flip or turn of it maps it onto itself.
GRID = np.array(
    [
        [1, 1, 0, 2],
        [0, 0, 0, 1],
        [2, 0, 0, 0],
    ],
    dtype=np.uint32,
)

# Runs one automaton through a list of runs as the test's JSON plan says. Before each run it may
# set the grid size, the starting grid and DISPLAY; it reports each run on a line of its own
# starting with "@@", and then waits for a line on standard input.
CHILD = r"""
import json, os, sys
from morvanto_ext import Automata, UIntVector, max_index

plan = json.loads(sys.argv[1])
states = plan["states"]
# Every cell goes to (current + shift) % states whatever its neighbours: shift 0 keeps the
# grid still, shift 1 moves every cell on by one state each generation.
rule = [(c + plan["shift"]) % states for c in range(states) for _ in range(max_index(states))]
automata = Automata(UIntVector(rule), states, plan["width"], plan["height"])
own_display = os.environ.get("DISPLAY")

def say(**event):
    print("@@ " + json.dumps(event), flush=True)

for k, step in enumerate(plan["runs"]):
    if "size" in step:
        automata.sim_width, automata.sim_height = step["size"]
    if "input" in step:
        automata.input = UIntVector(step["input"])
    display = step.get("display", own_display)
    if display is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = display
    say(begin=k)
    try:
        result = automata.run() if step["n"] is None else automata.run(step["n"])
    except Exception as error:
        say(end=k, error=type(error).__name__, message=str(error))
    else:
        say(end=k, result=result, output=list(automata.output))
    sys.stdin.readline()
"""


class Child:
    """One child process running a plan, and the test's view of it."""

    def __init__(self, plan: dict) -> None:
        plan = {"states": 3, "shift": 0, "width": 4, "height": 3, **plan}
        self.proc = subprocess.Popen(
            [sys.executable, "-c", CHILD, json.dumps(plan)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.pid = self.proc.pid
        self._lines: queue.Queue[str | None] = queue.Queue()
        self.stderr: list[str] = []
        self.printed: list[str] = []  # lines on standard output since the last "begin"
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self) -> None:
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _read_stderr(self) -> None:
        self.stderr.extend(self.proc.stderr)

    def _event(self) -> dict:
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                line = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"child said nothing for {TIMEOUT} s") from None
            if line is None:
                self.proc.wait(timeout=TIMEOUT)
                raise AssertionError(
                    f"child exited with {self.proc.returncode}: {''.join(self.stderr)}"
                )
            if line.startswith("@@ "):
                return json.loads(line[3:])
            self.printed.append(line)

    def begin(self, k: int) -> None:
        assert self._event() == {"begin": k}
        self.printed.clear()

    def window(self) -> int:
        """The child's window, as soon as it is on the screen. A window that goes away before it
        is shown was an attempt that failed (a slow X server), which the run retries: the next
        one is looked for."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            window = x11.wait_for_window(self.pid, TIMEOUT, lambda: self.proc.poll() is None)
            try:
                while not x11.geometry(window).mapped:
                    if time.monotonic() > deadline:
                        raise TimeoutError(f"window {window:#x} not shown within {TIMEOUT} s")
                    time.sleep(0.005)
                return window
            except LookupError:
                if time.monotonic() > deadline:
                    raise

    def end(self, k: int) -> dict:
        """The report of run `k`, once the display has been checked for leftover windows."""
        event = self._event()
        assert event.pop("end") == k
        assert x11.windows_of(self.pid) == []
        assert x11.windows_named("Morvanto") == []
        return event

    def go_on(self) -> None:
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()

    @contextmanager
    def paused(self) -> Iterator[None]:
        """The child stopped, so that events sent meanwhile all wait for its next event poll."""
        os.kill(self.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self.pid, signal.SIGCONT)

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)


@pytest.fixture
def start() -> Iterator:
    children: list[Child] = []

    def start(**plan) -> Child:
        children.append(Child(plan))
        return children[-1]

    yield start
    for child in children:
        child.kill()


def grid_mismatches(image, grid: np.ndarray) -> int:
    """How many pixels of `image` differ from `grid` stretched over it, row 0 at the bottom and
    each state in its palette colour. Pixels within one pixel of a cell border are not counted;
    at least three quarters of the image is."""
    pixels = np.asarray(image)
    height, width = pixels.shape[:2]
    rows, columns = grid.shape
    # Cell coordinates of each pixel centre; image rows count from the top.
    u = (np.arange(width) + 0.5) * columns / width
    v = (height - np.arange(height) - 0.5) * rows / height
    u_clear = np.minimum(u % 1, 1 - u % 1) * width / columns >= 1
    v_clear = np.minimum(v % 1, 1 - v % 1) * height / rows >= 1
    counted = v_clear[:, None] & u_clear[None, :]
    assert counted.mean() > 0.75
    expected = PALETTE[grid[v.astype(int)][:, u.astype(int)]]
    return int((np.any(pixels != expected, axis=2) & counted).sum())


def assert_shows(window: int, grid: np.ndarray) -> None:
    """Waits until `window` shows `grid` (it may not have drawn yet), then checks it does."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        image = x11.screenshot(window)
        wrong = grid_mismatches(image, grid)
        if wrong == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    corners = [image.getpixel(p) for p in ((0, 0), (image.width - 1, image.height - 1))]
    assert wrong == 0, f"{wrong} pixels off in a {image.size} window; corners {corners}"
    # Cells are sampled, not blended: the border pixels too are in the grid's colours.
    shown = {tuple(c) for c in np.asarray(image).reshape(-1, 3)}
    assert shown == {tuple(PALETTE[s]) for s in np.unique(grid)}


def still(grid: np.ndarray = GRID) -> list[int]:
    return grid.ravel().tolist()


# ---------------------------------------------------------------------------------------------
# What the window looks like


def test_first_window_of_a_process_is_morvanto_at_800_by_600(start):
    child = start(runs=[{"n": None}])
    child.begin(0)
    window = child.window()
    assert x11.windows_of(child.pid) == [(window, "Morvanto")]
    names = subprocess.run(
        ["xprop", "-id", str(window), "WM_NAME", "_NET_WM_NAME"],
        capture_output=True,
        text=True,
        timeout=10,
        check=True,
    ).stdout.splitlines()
    assert names == ['WM_NAME(STRING) = "Morvanto"', '_NET_WM_NAME(UTF8_STRING) = "Morvanto"']
    where = x11.geometry(window)
    assert (where.width, where.height, where.mapped) == (800, 600, True)
    x11.press_escape(window)
    assert child.end(0) == {"result": 0, "output": []}


# A 7 x 2 grid does not divide the window evenly, so cells are 114 or 115 pixels wide. Every
# number of states draws its own way, so two and fourteen states are shown as well as three.
@pytest.mark.parametrize(
    ("states", "grid"),
    [
        (3, GRID),
        (3, np.array([[1, 0, 2, 1, 0, 0, 2], [0, 2, 1, 1, 2, 0, 0]], dtype=np.uint32)),
        (2, np.array([[1, 0, 0], [0, 1, 1]], dtype=np.uint32)),
        (14, np.arange(14, dtype=np.uint32).reshape(2, 7)),
    ],
    ids=["3-states-4x3", "3-states-7x2", "2-states", "14-states"],
)
def test_grid_drawn_in_palette_colours_row_0_at_bottom(start, states, grid):
    rows, columns = grid.shape
    child = start(
        states=states, width=columns, height=rows, runs=[{"n": None, "input": still(grid)}]
    )
    child.begin(0)
    window = child.window()
    assert_shows(window, grid)
    x11.press_escape(window)
    assert child.end(0) == {"result": 0, "output": []}
    assert child.printed == []


# ---------------------------------------------------------------------------------------------
# Endings: Escape and the close control


def send(event: str, window: int) -> None:
    if event == "escape":
        x11.press_escape(window)
    else:
        x11.send_close_request(window)


# Events go to the window once it is shown, as a person's would (a key sent to it earlier is
# lost). Escape is read at the start of a frame from the key state that the previous frame's
# event poll brought in; a close request ends the run right after the poll that brings it in. An
# event sent before the first frame's poll is therefore seen by Escape at frame 2 and by the close
# control at the end of frame 1. A counted run(n) reads back at the start of frame n, before
# drawing, so with n = 2 the readback comes first for Escape (output filled with generation 1)
# but not for the close control. Every cell moves on by one state each generation, so any
# readback would show.
ENDINGS = [
    pytest.param("escape", "first", 2, "readback", id="escape-first-frame-count-runs-out"),
    pytest.param("escape", "first", 3, "kept", id="escape-first-frame"),
    pytest.param("close", "first", 2, "kept", id="close-first-frame-before-count-runs-out"),
    pytest.param("escape", "mid", 10**6, "kept", id="escape-mid-run-counted"),
    pytest.param("close", "mid", 10**6, "kept", id="close-mid-run-counted"),
    pytest.param("escape", "mid", None, "empty", id="escape-mid-run"),
    pytest.param("close", "mid", None, "empty", id="close-mid-run"),
    pytest.param("escape", "mid", -5, "empty", id="escape-mid-run-negative-count"),
]


@pytest.mark.parametrize(("event", "when", "n", "expected"), ENDINGS)
def test_window_event_ends_the_run(start, event, when, n, expected):
    before = (GRID + 1) % 3  # output of a first run(1), unless the object is fresh
    grid = np.zeros_like(GRID)  # generations 1, 2, ... are all ones, all twos, ...
    runs = [{"n": 1, "input": still(before)}] if expected != "empty" else []
    child = start(shift=1, runs=[*runs, {"n": n, "input": still(grid)}])
    if runs:
        child.begin(0)
        assert child.end(0) == {"result": 0, "output": still(before)}
        child.go_on()
    k = len(runs)
    child.begin(k)
    window = child.window()
    if when == "first":
        # The window is shown well before the first frame ends: its draws build the programs.
        with child.paused():
            send(event, window)
    else:
        # Mid-run once two different generations have been on screen (generation g is all g % 3).
        seen: set[tuple[int, ...]] = set()
        deadline = time.monotonic() + TIMEOUT
        while len(seen) < 2:
            assert time.monotonic() < deadline, f"the window showed only {seen}"
            colours = {tuple(c) for c in np.asarray(x11.screenshot(window)).reshape(-1, 3)}
            if len(colours) == 1 and colours <= {tuple(c) for c in PALETTE}:
                seen |= colours
        send(event, window)
    report = child.end(k)
    assert report["result"] == 0
    if expected == "readback":
        assert report["output"] == still((grid + n - 1) % 3)
    elif expected == "kept":
        assert report["output"] == still(before)
    else:
        assert report["output"] == []
    assert child.printed == []


# ---------------------------------------------------------------------------------------------
# The window size, kept from run to run within a process


@pytest.mark.parametrize("size", [(640, 400), (1000, 700)], ids=["smaller", "larger"])
def test_resize_stretches_the_grid_and_sizes_the_next_window(start, size):
    child = start(runs=[{"n": None, "input": still()}, {"n": None}, {"n": 3}])
    child.begin(0)
    window = child.window()
    assert_shows(window, GRID)
    x11.resize(window, *size)
    where = x11.geometry(window)
    assert (where.width, where.height) == size
    assert_shows(window, GRID)  # the picture follows the window from the next frame on
    x11.press_escape(window)
    assert child.end(0) == {"result": 0, "output": []}
    child.go_on()

    child.begin(1)
    window = child.window()
    where = x11.geometry(window)
    assert (where.width, where.height) == size
    assert_shows(window, GRID)
    x11.send_close_request(window)
    assert child.end(1) == {"result": 0, "output": []}
    child.go_on()

    # The grid never depends on the window.
    child.begin(2)
    assert child.end(2) == {"result": 0, "output": still()}
    assert child.printed == []


def test_zero_size_report_is_not_kept_for_the_next_window(start):
    # X refuses to make a window 0 x 0, so the window is told so by a ConfigureNotify, as a
    # window manager may report a minimised window. The 512 x 384 report before it shows that
    # such reports do reach the run.
    child = start(runs=[{"n": None, "input": still()}, {"n": None}])
    child.begin(0)
    window = child.window()
    assert_shows(window, GRID)
    x11.send_size_report(window, 512, 384)
    x11.send_size_report(window, 0, 0)
    x11.press_escape(window)
    assert child.end(0) == {"result": 0, "output": []}
    child.go_on()

    child.begin(1)
    window = child.window()
    where = x11.geometry(window)
    assert (where.width, where.height) == (512, 384)
    assert_shows(window, GRID)
    x11.press_escape(window)
    assert child.end(1) == {"result": 0, "output": []}
    assert child.printed == []


# ---------------------------------------------------------------------------------------------
# Runs that cannot show a window, and runs after them


@pytest.mark.parametrize("display", [":9999", None], ids=["unreachable", "unset"])
def test_no_display_reports_and_the_next_run_works(start, display):
    child = start(runs=[{"n": 3, "input": still(), "display": display}, {"n": 3}])
    child.begin(0)
    assert child.end(0) == {"result": -1, "output": []}
    assert child.printed == ["Failed to create GLFW window"]
    child.go_on()
    child.begin(1)
    assert child.end(1) == {"result": 0, "output": still()}
    assert child.printed == []


def test_grid_too_wide_for_the_driver_ends_its_window_then_raises(start):
    # The driver's texture limit is known only once a context exists, so this run opens a window
    # before it fails; the window must be gone when the error arrives (checked by `end`).
    child = start(runs=[{"n": 3, "size": [1 << 20, 1]}, {"n": 3, "size": [4, 3], "input": still()}])
    child.begin(0)
    report = child.end(0)
    assert report["error"] == "ValueError"
    assert "sim_width" in report["message"]
    child.go_on()
    child.begin(1)
    assert child.end(1) == {"result": 0, "output": still()}
