"""What one shown frame of the interactive viewer costs, beside the measured cost of showing a
generation in a window (0.8-2.6 ms at 800 x 600 on llvmpipe under Xvfb).

    .venv/bin/python bench/viewer_frames.py [--frames N] [--size WxH]

For each backend it times, per frame and as medians of a few rounds: handing the grid over
(reading it back from the simulator), drawing it in the window and showing it, and a whole
frame at 1, 8 and 64 generations per frame (step, hand-over, draw), from which the rate a
viewer reaches with no frame cap follows. Opens one window on the display, or on a private Xvfb.
"""

from __future__ import annotations

import argparse
import statistics
import time
from collections.abc import Callable

from morvanto import Simulator
from morvanto.testing.virtual_display import virtual_display

REFERENCE_MS = "0.8-2.6"
ROUNDS = 5


def per_call_ms(call: Callable[[], object], calls: int) -> float:
    timings = []
    for _ in range(ROUNDS):
        started = time.perf_counter()
        for _ in range(calls):
            call()
        timings.append((time.perf_counter() - started) * 1000 / calls)
    return statistics.median(timings)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--size", default="800x600")
    arguments = parser.parse_args()
    width, height = (int(side) for side in arguments.size.lower().split("x"))

    with virtual_display():
        from morvanto._engine import ViewerWindow

        window = ViewerWindow()
        try:
            print(f"{width}x{height} Life, {arguments.frames} frames a round, medians of {ROUNDS}")
            print(f"showing a generation in a window, measured before: {REFERENCE_MS} ms")
            print(f"{'backend':<8} {'hand-over':>10} {'draw+show':>10}  frame at 1 / 8 / 64 gens")
            for backend in ("cpu", "gpu"):
                with Simulator("B3/S23", size=(width, height), seed=1, backend=backend) as sim:
                    grid = sim.grid
                    window.show(grid, 1.0, 0.0, 0.0)  # the shaders are built on the first
                    hand_over = per_call_ms(lambda sim=sim: sim.grid, arguments.frames)
                    draw = per_call_ms(
                        lambda grid=grid: window.show(grid, 1.0, 0.0, 0.0), arguments.frames
                    )
                    frames = []
                    for generations in (1, 8, 64):

                        def frame(sim=sim, generations=generations) -> None:
                            sim.step(generations)
                            window.show(sim.grid, 1.0, 0.0, 0.0)
                            window.events()

                        ms = per_call_ms(frame, max(2, arguments.frames // generations))
                        frames.append(f"{ms:6.1f} ms ({generations * 1000 / ms:7,.0f} gens/s)")
                    print(f"{backend:<8} {hand_over:7.2f} ms {draw:7.2f} ms  " + " / ".join(frames))
        finally:
            window.close()


if __name__ == "__main__":
    main()
