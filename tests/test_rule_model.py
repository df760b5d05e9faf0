"""The rule model as Python sees it: `max_index`, `get_index` and their argument handling."""

from itertools import combinations_with_replacement
from math import comb

import pytest
from morvanto_ext import UIntVector, get_index, max_index

U32_MAX = 2**32 - 1


def counts(*entries: int) -> list[int]:
    """A 14-entry neighbour-count list that starts with `entries` and is zero after them."""
    return [*entries, *[0] * (14 - len(entries))]


# ---------------------------------------------------------------------------------------------
# max_index


@pytest.mark.parametrize(
    ("states", "expected"),
    [
        (1, 1),
        (2, 9),
        (3, 45),
        (4, 165),
        (5, 495),
        (6, 1287),
        (7, 3003),
        (8, 6435),
        (9, 12870),
        (10, 24310),
        (11, 43758),
        (12, 75582),
        (13, 125970),
        (14, 203490),
    ],
)
def test_max_index_counts_ways_to_share_eight_neighbours(states, expected):
    assert max_index(states) == expected == comb(states + 7, 8)


@pytest.mark.parametrize(
    ("states", "expected"),
    [
        (0, 0),
        (39, 260932815),  # C(46, 8), the last exact value
        # From 40 states on the 32-bit running product wraps round.
        (40, 4072553879),
        # 4294967289 ... 4294967295 wrap n = states + 7 round to 0 ... 6, below k = 8.
        (U32_MAX - 6, 0),
        (U32_MAX, 0),
        (True, 1),
        ("3", 45),
    ],
)
def test_max_index_edges(states, expected):
    assert max_index(states) == expected


@pytest.mark.parametrize("bad", [-1, 2.0, U32_MAX + 1, None, "x", [3]])
def test_max_index_rejects_unconvertible_states(bad):
    with pytest.raises(TypeError, match=r"max_index\(\): incompatible function arguments"):
        max_index(bad)


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((), {}), ((3, 3), {}), ((), {"arg": 3}), ((), {"states": 3})],
)
def test_max_index_takes_exactly_one_positional_argument(args, kwargs):
    with pytest.raises(TypeError):
        max_index(*args, **kwargs)


# ---------------------------------------------------------------------------------------------
# get_index: values


@pytest.mark.parametrize(
    ("states", "neighbours", "expected"),
    [
        *[(2, counts(8 - c, c), c) for c in range(9)],
        (3, counts(8, 0, 0), 0),
        (3, counts(7, 0, 1), 1),
        (3, counts(0, 0, 8), 8),
        (3, counts(7, 1, 0), 9),
        (3, counts(3, 2, 3), 20),
        (3, counts(0, 8, 0), 44),
        (4, counts(7, 0, 0, 1), 1),
        (4, counts(7, 0, 1, 0), 9),
        (4, counts(7, 1, 0, 0), 45),
        (4, counts(2, 2, 2, 2), 96),
        (4, counts(0, 8, 0, 0), 164),
        # With 14 states: all eight in state 1 is the last index, all eight in state 13 is 8.
        (14, counts(0, 8), 203489),
        (14, [0] * 13 + [8], 8),
    ],
)
def test_get_index_worked_examples(states, neighbours, expected):
    assert get_index(neighbours, states) == expected


def test_get_index_three_states_closed_form():
    for a in range(9):
        for b in range(9 - a):
            expected = 9 * a - a * (a - 1) // 2 + b
            assert get_index(counts(8 - a - b, a, b), 3) == expected, (a, b)


@pytest.mark.parametrize("states", [0, *range(1, 15), 40, U32_MAX])
def test_get_index_of_all_zero_list_is_zero(states):
    assert get_index([0] * 14, states) == 0


def test_entry_zero_is_never_read():
    assert get_index(counts(-5, 2, 1), 3) == get_index(counts(5, 2, 1), 3)


def valid_lists(states: int) -> list[tuple[int, ...]]:
    """Every (c1, ..., c_{S-1}) with non-negative entries summing to at most 8, sorted.

    Each way of putting eight neighbours into `states` states is one multiset of size 8;
    dropping the count of state 0 gives each valid tuple exactly once.
    """
    tuples = []
    for multiset in combinations_with_replacement(range(states), 8):
        c = [0] * states
        for s in multiset:
            c[s] += 1
        tuples.append(tuple(c[1:]))
    return sorted(tuples)


def test_get_index_ranks_every_valid_list_densely_in_lexicographic_order():
    total = 0
    for states in range(1, 15):
        tuples = valid_lists(states)
        total += len(tuples)
        assert len(tuples) == max_index(states)
        indices = [get_index([8 - sum(t), *t, *[0] * (14 - states)], states) for t in tuples]
        # Sorted input mapping to exactly 0, 1, 2, ... is both one-to-one onto the range and
        # strictly increasing.
        assert indices == list(range(max_index(states))), f"states={states}"
    assert total == 497420


@pytest.mark.parametrize(
    ("states", "neighbours", "expected"),
    [
        # Out-of-range lists are not checked; they still compute by the same steps.
        (2, counts(0, 9), 9),
        (2, counts(0, -1), 0),
        (3, counts(0, -1, 9), 9),
        # A positive entry i = S contributes C(..., 0) - C(..., 0) = 0.
        (2, counts(7, 0, 1), 0),
    ],
)
def test_get_index_does_not_validate_counts(states, neighbours, expected):
    assert get_index(neighbours, states) == expected


@pytest.mark.parametrize(
    ("states", "neighbours"),
    [
        (1, counts(7, 0, 1)),
        (0, counts(7, 1)),
        (0, [0] * 13 + [1]),
        (12, [0] * 13 + [1]),
        (U32_MAX, counts(7, 1)),
    ],
)
def test_get_index_negative_binomial_k_is_value_error(states, neighbours):
    with pytest.raises(ValueError, match=r"^vector too long$"):
        get_index(neighbours, states)


# ---------------------------------------------------------------------------------------------
# get_index: argument conversion

LIFE_LIKE = counts(5, 2, 1)  # with 3 states: 9a - a(a - 1)/2 + b = 18 - 1 + 1 = 18


@pytest.mark.parametrize(
    "convert",
    [
        tuple,
        UIntVector,  # made in the test, so that no vector outlives the suite
        lambda counts: "".join(map(str, counts)),  # a str's items are digits that int() parses
        lambda counts: [str(c) for c in counts],
        lambda counts: [bool(c) if c <= 1 else c for c in counts],
    ],
    ids=["tuple", "UIntVector", "str", "str-items", "bool-items"],
)
def test_get_index_accepts_any_sequence_of_fourteen_ints(convert):
    assert get_index(convert(LIFE_LIKE), 3) == get_index(LIFE_LIKE, 3) == 18


def test_get_index_accepts_range():
    assert get_index(range(14), 14) == get_index(list(range(14)), 14)
    assert get_index(range(0, -14, -1), 14) == 0


@pytest.mark.parametrize(
    ("states", "expected"),
    [
        (3, 9),
        ("3", 9),
        # True is one state: entry 1 is then state S itself and adds C(..., 0) - C(..., 0).
        (True, 0),
    ],
)
def test_get_index_states_conversion(states, expected):
    assert get_index(counts(7, 1), states) == expected


def test_get_index_accepts_int32_limits_in_items():
    # Entries at or below 0 cost no coefficient, so the most negative one just leaves 0.
    assert get_index(counts(0, -(2**31)), 3) == 0
    assert get_index(counts(0, 0, 2**31 - 1), 2) == 0


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((counts()[:13], 3), {}),
        (([*counts(), 0], 3), {}),
        (([], 3), {}),
        ((counts(7, 0.0), 3), {}),
        ((counts(7, 1.0), 3), {}),
        ((counts(0, 2**31), 3), {}),
        ((counts(0, -(2**31) - 1), 3), {}),
        ((counts(0, None), 3), {}),
        ((counts(0, "x"), 3), {}),
        ((set(range(14)), 3), {}),
        (((c for c in counts()), 3), {}),
        ((counts(), -1), {}),
        ((counts(), 2.0), {}),
        ((counts(), 2**32), {}),
        ((counts(), None), {}),
        ((None, 3), {}),
        ((counts(),), {"states": 3}),
        ((counts(),), {"arg1": 3}),
        ((counts(),), {}),
        ((counts(), 3, 3), {}),
    ],
    ids=[
        "13-items",
        "15-items",
        "empty",
        "float-zero-item",
        "float-item",
        "item-2**31",
        "item-below-int32",
        "None-item",
        "unparsable-str-item",
        "set",
        "generator",
        "states-negative",
        "states-float",
        "states-2**32",
        "states-None",
        "neighbours-None",
        "states-keyword",
        "arg1-keyword",
        "one-argument",
        "three-arguments",
    ],
)
def test_get_index_rejects_unconvertible_arguments(args, kwargs):
    with pytest.raises(TypeError, match=r"get_index\(\): incompatible function arguments"):
        get_index(*args, **kwargs)
