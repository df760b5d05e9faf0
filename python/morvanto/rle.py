"""Run-length encoded patterns, read and written the way Golly writes them.

An RLE file holds optional ``#`` lines (``#N`` name, ``#O`` author, ``#C`` comments), a header
``x = <width>, y = <height>, rule = <rule>`` and the cells, row after row from the top, ended
by ``!``. Two-state patterns write dead cells as ``b`` and live ones as ``o``; multi-state
patterns write state 0 as ``.`` and states 1 to 24 as ``A`` to ``X`` (higher states take a
prefix letter ``p`` to ``y``: 25 is ``pA``). A count before a letter repeats it, ``$`` ends a
row, trailing dead cells of a row are left out, and lines are at most 70 characters.

A pattern may be at most :data:`MAX_SIDE` cells wide and high, and no count may exceed it: a
few characters of RLE text can ask for billions of cells, so larger patterns are refused with a
ValueError naming the line before anything is allocated.

The RLE text lists the top row first, while row 0 of a grid is the one shown at the bottom of
the window. Reading therefore puts the last RLE row in row 0 of :attr:`Pattern.cells`, and
writing does the reverse, so a pattern looks in the window as it does in Golly.
"""

from __future__ import annotations

import bisect
import os
import re
from collections.abc import Iterable
from dataclasses import dataclass, field
from importlib import resources

import numpy as np
import numpy.typing as npt

from .grids import as_grid
from .rules import parse

__all__ = ["Pattern", "bundled", "bundled_names", "dump", "dumps", "load", "loads"]

LINE_LENGTH = 70
# Golly writes states up to 255: A..X, then pA..pX, qA..qX, ... yA..yO.
MAX_STATE = 255
LETTERS = 24
MAX_SIDE = 16384
"""The largest width, height or run count a pattern may have: the largest grid side that
OpenGL drivers commonly accept (llvmpipe's included), and at most 1 GiB of cells."""

_HEADER = re.compile(
    r"x\s*=\s*(?P<x>\d+)\s*,\s*y\s*=\s*(?P<y>\d+)\s*(?:,\s*rule\s*=\s*(?P<rule>.*?))?\s*$",
    re.IGNORECASE,
)
_POSITION = re.compile(r"Pos\s*=\s*(-?\d+)\s*,\s*(-?\d+)")


@dataclass
class Pattern:
    """A pattern: its cells as a ``(height, width)`` array (row 0 at the bottom, as in a grid)
    and what the file said about it."""

    cells: npt.NDArray[np.uint32]
    rule: str | None = None
    name: str | None = None
    author: str | None = None
    comments: list[str] = field(default_factory=list)
    position: tuple[int, int] | None = None
    """Golly's coordinates of the top-left cell (``#CXRLE Pos=x,y``), when the file gave them."""

    @property
    def width(self) -> int:
        return int(self.cells.shape[1])

    @property
    def height(self) -> int:
        return int(self.cells.shape[0])


def _state_of(tag: str, where: str) -> int:
    if tag in "b.":
        return 0
    if tag == "o":
        return 1
    if len(tag) == 1 and "A" <= tag <= "X":
        return ord(tag) - ord("A") + 1
    if len(tag) == 2 and "p" <= tag[0] <= "y" and "A" <= tag[1] <= "X":
        state = (ord(tag[0]) - ord("p") + 1) * LETTERS + ord(tag[1]) - ord("A") + 1
        if state <= MAX_STATE:
            return state
    raise ValueError(f"unknown cell {tag!r} {where}")


def _tag_of(state: int, multi: bool) -> str:
    if not multi:
        return "o" if state else "b"
    if state == 0:
        return "."
    if state <= LETTERS:
        return chr(ord("A") + state - 1)
    prefix, letter = divmod(state - 1, LETTERS)
    return chr(ord("p") + prefix - 1) + chr(ord("A") + letter)


_TOKEN = re.compile(r"(\d*)([p-y][A-X]|[A-Za-z.$!])")


def loads(text: str) -> Pattern:
    """Read a pattern from RLE text."""
    pattern = Pattern(cells=np.zeros((0, 0), dtype=np.uint32))
    size: tuple[int, int] | None = None
    data: list[tuple[int, str]] = []
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line:
            continue
        if line.startswith("#"):
            if size is None:
                _read_comment(line, pattern)
            continue
        if size is None and not data:
            header = _HEADER.match(line)
            if header:
                size = (int(header["x"]), int(header["y"]))
                if max(size) > MAX_SIDE:
                    raise ValueError(
                        f"line {number}: a pattern of {size[0]}x{size[1]} cells is larger than "
                        f"{MAX_SIDE} cells on a side"
                    )
                pattern.rule = header["rule"] or None
                continue
            if line[0] in "xX":
                raise ValueError(f"line {number}: cannot read the header {line!r}")
        data.append((number, line))
        if "!" in line:
            break
    cells = _decode(data)
    if size is not None:
        height = max(cells.shape[0], size[1])
        width = max(cells.shape[1], size[0])
        grown = np.zeros((height, width), dtype=np.uint32)
        grown[: cells.shape[0], : cells.shape[1]] = cells
        cells = grown
    # The text runs top to bottom; grids run bottom to top.
    pattern.cells = np.ascontiguousarray(np.flipud(cells))
    return pattern


def _read_comment(line: str, pattern: Pattern) -> None:
    kind, _, rest = line[1:].partition(" ")
    rest = rest.strip()
    if kind == "N":
        pattern.name = rest or None
    elif kind == "O":
        pattern.author = rest or None
    elif kind in ("C", "c"):
        pattern.comments.append(rest)
    elif kind == "CXRLE":
        position = _POSITION.search(rest)
        if position:
            pattern.position = (int(position[1]), int(position[2]))
    # Older position lines (#P, #R) and anything else carry nothing that a grid keeps.


class _DataLines:
    """The data lines with white space removed and joined, and the file line of each character:
    a count or a run may go on from one line to the next."""

    def __init__(self, lines: list[tuple[int, str]]) -> None:
        pieces = [(number, re.sub(r"\s+", "", line)) for number, line in lines]
        self.text = "".join(piece for _, piece in pieces)
        self._starts: list[int] = []
        self._numbers: list[int] = []
        offset = 0
        for number, piece in pieces:
            self._starts.append(offset)
            self._numbers.append(number)
            offset += len(piece)

    def line_of(self, position: int) -> int:
        index = bisect.bisect_right(self._starts, position) - 1
        return self._numbers[max(index, 0)] if self._numbers else 1

    def error(self, position: int, message: str) -> ValueError:
        return ValueError(f"line {self.line_of(position)}: {message}")


def _decode(lines: list[tuple[int, str]]) -> npt.NDArray[np.uint32]:
    """Cells of the RLE data as a top-to-bottom array just large enough to hold them."""
    data = _DataLines(lines)
    compact = data.text
    runs: list[tuple[int, int, int, int]] = []
    row = column = 0
    position = 0
    ended = False
    while position < len(compact):
        token = _TOKEN.match(compact, position)
        if token is None:
            raise data.error(
                position,
                f"unknown cell {compact[position]!r} at {compact[position:][:10]!r}",
            )
        count = int(token[1]) if token[1] else 1
        tag = token[2]
        start, position = position, token.end()
        if tag == "!":
            ended = True
            break
        if count > MAX_SIDE:
            raise data.error(start, f"a count of {count} is above the limit of {MAX_SIDE} cells")
        if tag == "$":
            row += count
            column = 0
            continue
        try:
            state = _state_of(tag, f"at {compact[start:][:10]!r}")
        except ValueError as error:
            raise data.error(start, str(error)) from None
        column += count
        if state:
            if row >= MAX_SIDE or column > MAX_SIDE:
                raise data.error(
                    start, f"the pattern grows past {MAX_SIDE} cells on a side, the limit"
                )
            runs.append((row, column - count, count, state))
    if not ended:
        raise ValueError("the pattern's data has no '!' at its end")
    # Dead cells and rows ("b", "$") past the last live cell add no size of their own; the
    # header gives the full size.
    height = max((r for r, _, _, _ in runs), default=-1) + 1
    width = max((c + count for _, c, count, _ in runs), default=0)
    cells = np.zeros((height, width), dtype=np.uint32)
    for r, c, count, state in runs:
        cells[r, c : c + count] = state
    return cells


def load(path: str | os.PathLike[str]) -> Pattern:
    """Read a pattern from an RLE file."""
    with open(path, encoding="utf-8") as file:
        return loads(file.read())


def bundled_names() -> list[str]:
    """Names of the patterns shipped with this package, for :func:`bundled`."""
    folder = resources.files(__package__) / "patterns"
    return sorted(
        item.name.removesuffix(".rle") for item in folder.iterdir() if item.name.endswith(".rle")
    )


def bundled(name: str) -> Pattern:
    """One of the patterns shipped with this package, such as ``"gosper_glider_gun"``."""
    resource = resources.files(__package__) / "patterns" / f"{name}.rle"
    if not resource.is_file():
        raise ValueError(f"no bundled pattern {name!r}; there are {', '.join(bundled_names())}")
    return loads(resource.read_text(encoding="utf-8"))


def _is_multi_state(cells: np.ndarray, rule: str | None, states: int | None) -> bool:
    if states is not None:
        return states > 2
    if cells.size and int(cells.max()) > 1:
        return True
    if rule:
        try:
            parsed = parse(rule.split(":")[0])
        except ValueError:
            return False
        return getattr(parsed, "states", 2) > 2
    return False


def _row_tokens(row: np.ndarray, multi: bool) -> list[str]:
    tokens = []
    changes = np.flatnonzero(np.diff(row)) + 1
    starts = np.concatenate([[0], changes])
    ends = np.concatenate([changes, [len(row)]])
    for start, end in zip(starts, ends, strict=True):
        state = int(row[start])
        if state == 0 and end == len(row):
            break  # trailing dead cells are left out
        count = int(end - start)
        tokens.append(f"{count if count > 1 else ''}{_tag_of(state, multi)}")
    return tokens


def dumps(
    pattern: Pattern | npt.ArrayLike,
    *,
    rule: str | None = None,
    name: str | None = None,
    comments: Iterable[str] | None = None,
    states: int | None = None,
) -> str:
    """RLE text of a pattern, or of a ``(height, width)`` grid (row 0 at the bottom).

    Keyword arguments replace what `pattern` says. The cells are written with ``b``/``o`` for
    two states and ``.``/``A``... for more; more states are assumed when `states` is above 2,
    a cell is above 1, or the rule is a Generations rule of more than two states. A cell of
    state `states` or more is a ValueError.
    """
    if not isinstance(pattern, Pattern):
        pattern = Pattern(cells=as_grid(pattern))
    cells = as_grid(pattern.cells) if pattern.cells.size else pattern.cells
    if cells.size and int(cells.max()) > MAX_STATE:
        raise ValueError(f"RLE holds states up to {MAX_STATE}, not {int(cells.max())}")
    if states is not None:
        if isinstance(states, bool) or not isinstance(states, int | np.integer) or states < 1:
            raise ValueError(f"states must be an int of at least 1, not {states!r}")
        if cells.size and int(cells.max()) >= states:
            # Written with fewer letters, such a cell would read back as another state.
            raise ValueError(
                f"a cell of state {int(cells.max())} does not fit {states} states "
                f"(0 to {states - 1})"
            )
    rule = pattern.rule if rule is None else rule
    name = pattern.name if name is None else name
    notes = list(pattern.comments if comments is None else comments)
    multi = _is_multi_state(cells, rule, states)

    lines = []
    if pattern.position is not None:
        lines.append(f"#CXRLE Pos={pattern.position[0]},{pattern.position[1]}")
    for label, value in (("N", name), ("O", pattern.author)):
        if value:
            lines.append(f"#{label} {_one_line(value)}")
    lines.extend(f"#C {_one_line(note)}" if note else "#C" for note in notes)
    height, width = cells.shape if cells.ndim == 2 else (0, 0)
    header = f"x = {width}, y = {height}"
    if rule:
        header += f", rule = {_one_line(rule)}"
    lines.append(header)

    tokens: list[str] = []
    pending_rows = 0
    for row in np.flipud(cells) if cells.size else []:
        row_tokens = _row_tokens(row, multi)
        if row_tokens:
            if pending_rows:
                tokens.append(f"{pending_rows if pending_rows > 1 else ''}$")
            tokens.extend(row_tokens)
            pending_rows = 0
        pending_rows += 1
    tokens.append("!")

    line = ""
    for token in tokens:
        if len(line) + len(token) > LINE_LENGTH:
            lines.append(line)
            line = ""
        line += token
    lines.append(line)
    return "\n".join(lines) + "\n"


def _one_line(text: str) -> str:
    return " ".join(str(text).split())


def dump(
    pattern: Pattern | npt.ArrayLike,
    path: str | os.PathLike[str],
    **options: object,
) -> None:
    """Write a pattern to an RLE file; the options are those of :func:`dumps`."""
    text = dumps(pattern, **options)  # type: ignore[arg-type]
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
