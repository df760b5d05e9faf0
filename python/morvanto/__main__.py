"""Command line: run one of the examples and report what it did.

python -m morvanto <example> [--size WxH] [--generations N] [--save out.png] [--seed S]
"""

from __future__ import annotations

import argparse
import re
import secrets
import sys
from collections.abc import Sequence

from . import grids, pictures, simulation
from .examples import EXAMPLES


def _size(text: str) -> tuple[int, int]:
    match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not match or int(match[1]) < 1 or int(match[2]) < 1:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT such as 200x150, not {text!r}")
    return int(match[1]), int(match[2])


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number from 0 up, not {value}")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m morvanto",
        description="Run an example automaton on the GPU and report the result.",
        epilog="examples:\n" + "\n".join(f"  {e.name:<20} {e.title}" for e in EXAMPLES.values()),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "example", choices=list(EXAMPLES), metavar="example", help="one of the examples below"
    )
    parser.add_argument("--size", type=_size, metavar="WxH", help="grid size in cells")
    parser.add_argument("--generations", type=_count, metavar="N", help="generations to run")
    parser.add_argument("--save", metavar="out.png", help="save the last generation as a PNG")
    parser.add_argument(
        "--scale", type=_count, default=1, metavar="K", help="pixels per cell in the picture"
    )
    parser.add_argument("--seed", type=_count, metavar="S", help="seed of the random grid")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.scale < 1:
        parser.error("--scale must be at least 1")
    example = EXAMPLES[arguments.example]
    width, height = arguments.size or example.size
    generations = example.generations if arguments.generations is None else arguments.generations
    seed = secrets.randbelow(2**31) if arguments.seed is None else arguments.seed

    try:
        grid = example.grid(width, height, seed)
    except ValueError as error:
        parser.error(str(error))
    print(f"{example.name}: {example.title}")
    print(f"grid {width}x{height}, {example.states} states, seed {seed}")
    try:
        result = simulation.simulate(grid, example.rule(), generations, example.states)
    except RuntimeError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    print(f"ran {generations} generations")
    counts = grids.populations(result, example.states)
    print("population at the end: " + ", ".join(f"{s}: {n}" for s, n in enumerate(counts)))
    if arguments.save:
        try:
            pictures.save_png(result, arguments.save, arguments.scale)
        except OSError as error:
            print(f"error: cannot save {arguments.save}: {error}", file=sys.stderr)
            return 1
        print(
            f"saved {arguments.save} ({width * arguments.scale}x{height * arguments.scale} pixels)"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
