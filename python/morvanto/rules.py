"""Rule tables for multi-state automata, built from the notations people write.

A rule table holds one next state for every pair of a current state and a neighbourhood: for
``states`` states it has ``states * max_index(states)`` entries, and entry
``current * max_index(states) + index`` is the next state of a cell in state ``current`` whose
eight neighbours have neighbourhood index ``index``. The index ranks how many neighbours are
in each state, regardless of where they lie, so every rule here is a function of the current
state and the neighbour counts.

Every builder returns a :class:`morvanto_ext.UIntVector` of exactly that length, ready for
``morvanto_ext.Automata``, and raises :class:`ValueError` naming what is wrong with its input.
"""

from __future__ import annotations

import operator
import os
import re
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from functools import cache

import numpy as np
import numpy.typing as npt
from morvanto_ext import UIntVector, max_index, vec_to_list

__all__ = [
    "MAX_STATES",
    "Generations",
    "LifeLike",
    "cyclic",
    "from_function",
    "from_string",
    "generations",
    "life_like",
    "neighbour_counts",
    "parse",
    "parse_generations",
    "parse_life_like",
    "random_rule",
    "resolve",
    "states_of",
    "table_array",
]

MAX_STATES = 14
"""The most states a rule may have."""

NEIGHBOURS = 8


def _check_states(states: object, *, least: int = 1) -> int:
    if isinstance(states, bool) or not isinstance(states, int):
        raise ValueError(f"the number of states must be an int, not {type(states).__name__}")
    if not least <= states <= MAX_STATES:
        raise ValueError(f"the number of states must be from {least} to {MAX_STATES}, not {states}")
    return states


@cache
def _tuples(length: int, total: int) -> npt.NDArray[np.int8]:
    """All tuples of `length` counts with sum at most `total`, in ascending lexicographic order."""
    if length == 0:
        return np.zeros((1, 0), dtype=np.int8)
    blocks = []
    for first in range(total + 1):
        rest = _tuples(length - 1, total - first)
        column = np.full((len(rest), 1), first, dtype=np.int8)
        blocks.append(np.hstack([column, rest]))
    return np.vstack(blocks)


def neighbour_counts(states: int) -> npt.NDArray[np.int8]:
    """Every neighbour-count list for `states` states, row ``i`` having neighbourhood index ``i``.

    The result has ``max_index(states)`` rows and `states` columns; column ``s`` is the number
    of the eight neighbours in state ``s``, so every row adds up to 8. The neighbourhood index
    orders the lists by the counts of state 1, then state 2, and so on, which is the order in
    which the rows come out. The array is shared between calls and read-only.
    """
    return _count_lists(_check_states(states))


@cache
def _count_lists(states: int) -> npt.NDArray[np.int8]:
    others = _tuples(states - 1, NEIGHBOURS)
    counts = np.hstack([(NEIGHBOURS - others.sum(axis=1, dtype=np.int8))[:, None], others])
    counts.flags.writeable = False
    return counts


def _to_vector(table: npt.NDArray[np.integer]) -> UIntVector:
    return UIntVector(table.astype(np.uint32).ravel().tolist())


def states_of(table: Sequence[int] | UIntVector) -> int:
    """The number of states a rule table of this length is for.

    Every number of states gives a table of a different length, so the length alone decides.
    """
    length = len(table)
    for states in range(1, MAX_STATES + 1):
        if states * max_index(states) == length:
            return states
    raise ValueError(
        f"a rule table of {length} entries fits no number of states from 1 to {MAX_STATES}"
    )


def table_array(table: Sequence[int] | UIntVector, states: int | None = None) -> npt.NDArray:
    """A rule table as a ``(states, max_index(states))`` array, checked entry by entry.

    Row ``current`` holds the next states of a cell in state ``current``, one per
    neighbourhood index. Raises ValueError when the length does not fit `states` (inferred from
    the length when not given) or an entry is not a state.
    """
    states = states_of(table) if states is None else _check_states(states)
    width = max_index(states)
    if len(table) != states * width:
        raise ValueError(
            f"a rule table for {states} states has {states * width} entries, not {len(table)}"
        )
    values = vec_to_list(table) if isinstance(table, UIntVector) else list(table)
    array = np.asarray(values)
    if array.size and array.dtype.kind not in "iu":
        raise ValueError(f"rule table entries must be ints, not {array.dtype}")
    array = array.astype(np.int64).reshape(states, width)
    bad = np.flatnonzero((array < 0) | (array >= states))
    if bad.size:
        entry = int(bad[0])
        raise ValueError(
            f"rule table entry {entry} is {array.flat[entry]}, but the states are 0 to {states - 1}"
        )
    return array.astype(np.uint32)


def from_function(function: Callable[[int, tuple[int, ...]], int], states: int) -> UIntVector:
    """The rule table of ``function(current, counts) -> next state``.

    `function` is called once for every current state and every neighbour-count list; `counts`
    is a tuple of `states` ints whose entry ``s`` is the number of neighbours in state ``s``
    (they add up to 8). It must return an int from 0 to ``states - 1``.
    """
    _check_states(states)
    rows = [tuple(int(c) for c in row) for row in neighbour_counts(states)]
    table = []
    for current in range(states):
        for counts in rows:
            result = function(current, counts)
            if isinstance(result, bool | float) or not hasattr(result, "__index__"):
                raise ValueError(
                    f"the rule function returned {result!r} for state {current} with counts "
                    f"{counts}; it must return an int state"
                )
            value = operator.index(result)
            if not 0 <= value < states:
                raise ValueError(
                    f"the rule function returned {value} for state {current} with counts "
                    f"{counts}; the states are 0 to {states - 1}"
                )
            table.append(value)
    return UIntVector(table)


# Life-like and Generations notations --------------------------------------------------------


@dataclass(frozen=True)
class LifeLike:
    """A two-state outer-totalistic rule: birth and survival neighbour counts."""

    birth: frozenset[int]
    survival: frozenset[int]

    def __str__(self) -> str:
        return f"B{_digits(self.birth)}/S{_digits(self.survival)}"

    def table(self) -> UIntVector:
        counts = neighbour_counts(2)[:, 1]
        born = np.isin(counts, sorted(self.birth))
        survives = np.isin(counts, sorted(self.survival))
        return _to_vector(np.stack([born, survives]))


@dataclass(frozen=True)
class Generations:
    """A Generations rule: state 1 is alive, states 2 and up are dying.

    A dead cell (0) with a number of live neighbours in `birth` becomes alive; a live cell
    with a number of live neighbours in `survival` stays alive and otherwise starts dying; a
    dying cell advances one state each generation, and the last one returns to 0. Only live
    neighbours count, dying ones do not.
    """

    birth: frozenset[int]
    survival: frozenset[int]
    states: int

    def __str__(self) -> str:
        return f"B{_digits(self.birth)}/S{_digits(self.survival)}/C{self.states}"

    def table(self) -> UIntVector:
        live = neighbour_counts(self.states)[:, 1]
        width = len(live)
        rows = np.empty((self.states, width), dtype=np.uint32)
        rows[0] = np.isin(live, sorted(self.birth))
        rows[1] = np.where(np.isin(live, sorted(self.survival)), 1, 2 % self.states)
        for dying in range(2, self.states):
            rows[dying] = (dying + 1) % self.states
        return _to_vector(rows)


def _digits(counts: frozenset[int]) -> str:
    return "".join(str(c) for c in sorted(counts))


def _counts(text: str, rule: str) -> frozenset[int]:
    for character in text:
        if not character.isdigit():
            raise ValueError(f"rule {rule!r}: {character!r} is not a neighbour count")
        if int(character) > NEIGHBOURS:
            raise ValueError(f"rule {rule!r}: neighbour count {character} is above 8")
    return frozenset(int(c) for c in text)


_LETTERED = re.compile(r"([A-Za-z])(\d*)")
_LETTERED_PART = re.compile(r"(?:[A-Za-z]\d*)+")


def _parse(rule: str) -> tuple[frozenset[int], frozenset[int], int]:
    """Birth counts, survival counts and number of states of a rule string."""
    if not isinstance(rule, str):
        raise ValueError(f"a rule must be a string, not {type(rule).__name__}")
    text = rule.strip()
    if not text:
        raise ValueError("empty rule string")
    if text[0].isalpha():
        # Lettered fields: B3/S23, b3s23, S23/B3, B2/S/C3; slashes are optional.
        fields: dict[str, str] = {}
        for part in text.split("/"):
            if not _LETTERED_PART.fullmatch(part):
                raise ValueError(
                    f"rule {rule!r}: cannot read {part!r}; every field is a letter "
                    "followed by digits"
                )
            for letter, digits in _LETTERED.findall(part):
                key = "C" if letter.upper() == "G" else letter.upper()
                if key not in "BSC":
                    raise ValueError(
                        f"rule {rule!r}: unknown field {letter!r}; "
                        "expected B (birth), S (survival) and optionally C (states)"
                    )
                if key in fields:
                    raise ValueError(f"rule {rule!r}: field {key} given twice")
                fields[key] = digits
        if "B" not in fields or "S" not in fields:
            raise ValueError(f"rule {rule!r}: both a B and an S field are needed")
        birth, survival = fields["B"], fields["S"]
        count = fields.get("C", "2")
        if count == "":
            raise ValueError(f"rule {rule!r}: the C field needs a number of states")
    else:
        # Numbers only: survival/birth (Life-like) or survival/birth/states (Generations).
        parts = text.split("/")
        if len(parts) == 2:
            survival, birth = parts
            count = "2"
        elif len(parts) == 3:
            survival, birth, count = parts
            if not count.isdigit():
                raise ValueError(f"rule {rule!r}: the number of states {count!r} is no number")
        else:
            raise ValueError(
                f"rule {rule!r}: unknown notation; expected forms like B3/S23, b3s23, 23/3, "
                "B2/S/C3 or /2/3"
            )
    states = int(count)
    if states > MAX_STATES:
        raise ValueError(f"rule {rule!r} has {states} states; at most {MAX_STATES} are supported")
    if states < 2:
        raise ValueError(f"rule {rule!r}: a rule needs at least 2 states, not {states}")
    return _counts(birth, rule), _counts(survival, rule), states


def parse_life_like(rule: str) -> LifeLike:
    """Read a Life-like rule: "B3/S23", "b3s23", "S23/B3" or the older "23/3" (survival/birth)."""
    birth, survival, states = _parse(rule)
    if states != 2:
        raise ValueError(f"rule {rule!r} has {states} states; a Life-like rule has 2")
    return LifeLike(birth, survival)


def parse_generations(rule: str) -> Generations:
    """Read a Generations rule: "B2/S/C3" or "/2/3" (survival/birth/states), "345/2/4", ...

    A rule without a number of states is read as having 2, which makes it Life-like.
    """
    birth, survival, states = _parse(rule)
    return Generations(birth, survival, states)


def parse(rule: str) -> LifeLike | Generations:
    """Read any rule string these builders know: Life-like when it has 2 states."""
    birth, survival, states = _parse(rule)
    if states == 2:
        return LifeLike(birth, survival)
    return Generations(birth, survival, states)


def life_like(rule: str) -> UIntVector:
    """The 2-state rule table of a Life-like rule string such as "B3/S23" or "B36/S23"."""
    return parse_life_like(rule).table()


def generations(rule: str) -> UIntVector:
    """The rule table of a Generations rule string such as "B2/S/C3", "/2/3" or "345/2/4".

    The table has as many states as the rule; :func:`states_of` reads it back from the table.
    """
    return parse_generations(rule).table()


def from_string(rule: str) -> tuple[UIntVector, int]:
    """The rule table of any Life-like or Generations rule string, with its number of states."""
    parsed = parse(rule)
    states = 2 if isinstance(parsed, LifeLike) else parsed.states
    return parsed.table(), states


def resolve(rule: object, states: int | None = None) -> tuple[UIntVector, int]:
    """Any rule this package reads, as a checked rule table and its number of states.

    `rule` may be a notation ("B3/S23", "B2/S/C3", "/2/3"), the path of a Golly ``.rule`` file
    (a str or path ending in ``.rule``), a rule table (a UIntVector or sequence of ints, its
    number of states read from its length unless `states` is given), a ``(table, states)`` pair
    as :func:`from_string` returns, or an object with ``table`` and ``states`` attributes.
    Every simulator, sweep and command takes its rule through here, so they all accept the same
    things and reject them with the same ValueError.
    """
    if isinstance(rule, os.PathLike) or (isinstance(rule, str) and rule.endswith(".rule")):
        from . import golly

        rule = golly.read_rule_file(rule)
    if isinstance(rule, str):
        table, read_states = from_string(rule)
        if states is not None and states != read_states:
            raise ValueError(f"the rule {rule!r} has {read_states} states, not {states}")
        return table, read_states
    if hasattr(rule, "table") and hasattr(rule, "states"):
        rule, states = rule.table, rule.states if states is None else states  # type: ignore[attr-defined]
    elif isinstance(rule, tuple) and len(rule) == 2 and isinstance(rule[1], int | np.integer):
        rule, states = rule[0], int(rule[1]) if states is None else states
    if isinstance(rule, UIntVector):
        return rule, _checked_vector_states(rule, states)
    if not isinstance(rule, Sequence | np.ndarray):
        raise ValueError(f"a rule is a notation, a .rule file or a rule table, not {rule!r}")
    array = table_array(rule, states)  # type: ignore[arg-type]
    return _to_vector(array.ravel()), array.shape[0]


def _checked_vector_states(table: UIntVector, states: int | None) -> int:
    """The number of states of a rule table that is already a UIntVector, checked.

    A 14-state table has 2.8 million entries: the common case (every entry a state) is decided
    by one pass of max() over the values, and the table is handed on as it is rather than
    copied through numpy and back, which took over a second.
    """
    states = states_of(table) if states is None else _check_states(states)
    if len(table) != states * max_index(states):
        raise ValueError(
            f"a rule table for {states} states has {states * max_index(states)} entries, "
            f"not {len(table)}"
        )
    values = vec_to_list(table)
    if values and max(values) >= states:
        table_array(values, states)  # names the first entry that is not a state
    return states


# Other families -----------------------------------------------------------------------------


def cyclic(states: int, threshold: int = 1) -> UIntVector:
    """A cyclic automaton: a cell in state s advances to (s + 1) mod `states` when at least
    `threshold` of its neighbours are in that next state, and keeps its state otherwise."""
    _check_states(states, least=2)
    if isinstance(threshold, bool) or not isinstance(threshold, int):
        raise ValueError(f"the threshold must be an int, not {type(threshold).__name__}")
    if not 1 <= threshold <= NEIGHBOURS:
        raise ValueError(f"the threshold must be from 1 to 8 neighbours, not {threshold}")
    counts = neighbour_counts(states)
    rows = np.empty((states, len(counts)), dtype=np.uint32)
    for current in range(states):
        following = (current + 1) % states
        rows[current] = np.where(counts[:, following] >= threshold, following, current)
    return _to_vector(rows)


def random_rule(states: int, seed: int | None = None, *, quiescent: bool = True) -> UIntVector:
    """A rule table with every entry drawn uniformly from the states, reproducible from `seed`.

    With `quiescent` (the default) a cell in state 0 whose neighbours are all in state 0 stays
    in state 0, so that empty space stays empty.
    """
    _check_states(states)
    if seed is not None and (isinstance(seed, bool) or not isinstance(seed, int) or seed < 0):
        raise ValueError(f"the seed must be a non-negative int or None, not {seed!r}")
    generator = np.random.default_rng(seed)
    rows = generator.integers(0, states, size=(states, max_index(states)), dtype=np.uint32)
    if quiescent:
        rows[0, 0] = 0
    return _to_vector(rows)
