"""Time and memory of a recording: 800 x 600 cells, 1,000 generations of Life, one frame every
10 generations, to GIF and to MP4.

Beside each recording it prints the same generations computed with no recording at all, and the
memory that keeping every frame would take, which streaming the frames to the file avoids. Each
case runs in a fresh process so that its peak resident memory is its own.

    .venv/bin/python bench/recording.py            # the full run
    .venv/bin/python bench/recording.py --quick    # 200 generations
"""

from __future__ import annotations

import argparse
import json
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

WIDTH, HEIGHT = 800, 600
EVERY = 10


def _rss_mb(who: int) -> float:
    return resource.getrusage(who).ru_maxrss / 1024  # kilobytes on Linux


def run_case(case: str, generations: int) -> dict:
    import morvanto

    grid = morvanto.random_grid(WIDTH, HEIGHT, density=0.3, seed=1)
    with morvanto.Simulator("B3/S23", grid) as simulator:
        simulator.step(1)  # first use: contexts, shaders, threads
        device = simulator.device
        before = _rss_mb(resource.RUSAGE_SELF)
        tracemalloc.start()
        start = time.perf_counter()
        size = 0
        if case == "step":
            simulator.step(generations)
            frames = 0
        else:
            with tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / f"bench.{case}"
                result = morvanto.record(
                    simulator,
                    path,
                    generations,
                    every=EVERY,
                    scale=1 if case == "gif" else 2,
                    progress=False,
                )
                size = path.stat().st_size
                frames = result.frames
        seconds = time.perf_counter() - start
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
    return {
        "case": case,
        "device": device,
        "seconds": seconds,
        "frames": frames,
        "file_mb": size / 1e6,
        "python_peak_mb": peak / 1e6,
        "rss_growth_mb": _rss_mb(resource.RUSAGE_SELF) - before,
        "ffmpeg_rss_mb": _rss_mb(resource.RUSAGE_CHILDREN),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="200 generations instead of 1,000")
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--generations", type=int, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    generations = arguments.generations or (200 if arguments.quick else 1000)
    if arguments.case:
        print(json.dumps(run_case(arguments.case, generations)))
        return

    frames = 1 + -(-generations // EVERY)
    print(f"Life, {WIDTH} x {HEIGHT} cells, {generations} generations, a frame every {EVERY}")
    results = []
    for case in ("step", "gif", "mp4"):
        child = [sys.executable, __file__, "--case", case, "--generations", str(generations)]
        output = subprocess.run(child, check=True, capture_output=True, text=True).stdout
        results.append(json.loads(output.strip().splitlines()[-1]))
    print(f"device: {results[0]['device']}\n")
    print(
        f"{'':<22}{'seconds':>9}{'frames':>8}{'file MB':>9}{'Python peak MB':>16}"
        f"{'RSS growth MB':>15}{'ffmpeg MB':>11}"
    )
    names = {"step": "stepping, no frames", "gif": "GIF, scale 1", "mp4": "MP4, scale 2"}
    for result in results:
        ffmpeg = f"{result['ffmpeg_rss_mb']:>11.0f}" if result["case"] == "mp4" else f"{'-':>11}"
        print(
            f"{names[result['case']]:<22}{result['seconds']:>9.2f}{result['frames']:>8}"
            f"{result['file_mb']:>9.1f}{result['python_peak_mb']:>16.1f}"
            f"{result['rss_growth_mb']:>15.0f}{ffmpeg}"
        )
    cells = WIDTH * HEIGHT
    print(
        f"\nEvery frame kept in memory instead: {frames * cells / 1e6:.0f} MB of grids, "
        f"{frames * cells * 3 * 4 / 1e6:.0f} MB of RGB pictures at scale 2."
    )


if __name__ == "__main__":
    main()
