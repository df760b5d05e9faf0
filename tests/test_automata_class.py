"""`Automata` construction, its properties with live `input`/`output` views, and `vec_to_list`."""

import gc

import pytest
from morvanto.testing.tables import LIFE
from morvanto_ext import Automata, UIntVector, vec_to_list

U32_MAX = 2**32 - 1

# Two states: a dead cell with three live neighbours is born, a live one with two or three stays.


@pytest.fixture
def automata():
    return Automata(UIntVector(LIFE), 2, 4, 3)


# ---------------------------------------------------------------------------------------------
# Construction


def test_short_constructor_defaults_to_800_by_600():
    a = Automata(UIntVector(LIFE), 2)
    assert (a.states, a.sim_width, a.sim_height) == (2, 800, 600)
    assert len(a.input) == 0
    assert len(a.output) == 0


def test_full_constructor(automata):
    assert (automata.states, automata.sim_width, automata.sim_height) == (2, 4, 3)
    assert len(automata.input) == 0
    assert len(automata.output) == 0


@pytest.mark.parametrize(
    ("args", "kwargs", "size"),
    [
        ((), {"rule": LIFE, "states": 2}, (800, 600)),
        ((), {"rule": LIFE, "states": 2, "sim_width": 5, "sim_height": 7}, (5, 7)),
        ((LIFE,), {"states": 2, "sim_height": 7, "sim_width": 5}, (5, 7)),
        ((LIFE, 2, 5), {"sim_height": 7}, (5, 7)),
    ],
)
def test_constructor_keywords(args, kwargs, size):
    a = Automata(*args, **kwargs)
    assert a.states == 2
    assert (a.sim_width, a.sim_height) == size


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((LIFE, 2, 5), {}),
        ((LIFE, 2), {"sim_width": 5}),
        ((LIFE, 2), {"sim_height": 5}),
        ((LIFE,), {}),
        ((), {}),
        ((LIFE, 2, 5, 7, 9), {}),
        ((LIFE, 2), {"width": 5, "height": 7}),
        ((None, 2), {}),
        ((3, 2), {}),
        ((LIFE, None), {}),
        ((LIFE, 2, 5.0, 7), {}),
        ((LIFE, 2, -5, 7), {}),
    ],
    ids=[
        "three-positional",
        "width-without-height",
        "height-without-width",
        "rule-only",
        "nothing",
        "five-positional",
        "unknown-keywords",
        "rule-None",
        "rule-not-iterable",
        "states-None",
        "width-float",
        "width-negative",
    ],
)
def test_constructor_rejects_unmatched_arguments(args, kwargs):
    with pytest.raises(TypeError, match=r"__init__\(\): incompatible function arguments"):
        Automata(*args, **kwargs)


@pytest.mark.parametrize("states", [-1, 2**32, 2.0])
def test_states_outside_u32_is_type_error(states):
    with pytest.raises(TypeError):
        Automata(LIFE, states)


@pytest.mark.parametrize(("states", "expected"), [(U32_MAX, U32_MAX), (True, 1), (0, 0)])
def test_states_stored_unchanged(states, expected):
    assert Automata(LIFE, states).states == expected


def test_nothing_is_validated_at_construction():
    a = Automata([], 0, 0, 0)
    assert (a.states, a.sim_width, a.sim_height) == (0, 0, 0)


def test_rule_from_plain_iterables():
    for rule in (LIFE, tuple(LIFE), range(5), iter(LIFE)):
        assert Automata(rule, 2).states == 2


def test_rule_list_with_negative_item_prints_conversion_notice(capfd):
    with pytest.raises(TypeError):
        Automata([0, -1], 2)
    err = capfd.readouterr().err
    assert "implicit conversion" in err
    assert "UIntVector" in err


def test_rule_is_not_reachable(automata):
    with pytest.raises(AttributeError):
        automata.rule  # noqa: B018
    with pytest.raises(AttributeError):
        automata.rule = LIFE


# ---------------------------------------------------------------------------------------------
# Integer properties


@pytest.mark.parametrize("name", ["states", "sim_width", "sim_height"])
def test_integer_properties_read_write(automata, name):
    setattr(automata, name, U32_MAX)
    assert getattr(automata, name) == U32_MAX
    setattr(automata, name, True)
    assert getattr(automata, name) == 1
    for bad in (-1, 2**32, 1.0, None):
        with pytest.raises(TypeError):
            setattr(automata, name, bad)
        assert getattr(automata, name) == 1


def test_instances_take_no_other_attributes(automata):
    with pytest.raises(AttributeError):
        automata.speed = 3


def test_subclassing_is_allowed():
    class Mine(Automata):
        pass

    m = Mine(LIFE, 2)
    assert isinstance(m, Automata)
    assert m.sim_width == 800


# ---------------------------------------------------------------------------------------------
# input / output views


def test_input_view_is_live(automata):
    view = automata.input
    assert isinstance(view, UIntVector)
    view.append(1)
    view.extend([0, 1])
    assert automata.input == [1, 0, 1]
    view[1] = 7
    assert list(automata.input) == [1, 7, 1]
    # A second view sees changes made through the first, and the other way round.
    other = automata.input
    del other[0]
    assert list(view) == [7, 1]
    view.clear()
    assert len(automata.input) == 0


def test_view_outlives_its_automata():
    a = Automata(LIFE, 2)
    view = a.input
    out = a.output
    del a
    gc.collect()
    view.append(5)
    out.extend([1, 2])
    assert list(view) == [5]
    assert list(out) == [1, 2]
    assert view == [5]


def test_assigning_list_to_input(automata):
    automata.input = [1, 2, 3]
    assert automata.input == UIntVector([1, 2, 3])


def test_assigned_input_is_a_copy(automata):
    grid = UIntVector([1, 0, 1])
    automata.input = grid
    grid.append(1)
    grid[0] = 9
    assert list(automata.input) == [1, 0, 1]


def test_assigning_input_replaces_contents_of_existing_views(automata):
    view = automata.input
    automata.input = [4, 5]
    assert list(view) == [4, 5]


def test_assigning_input_its_own_view_changes_nothing(automata):
    automata.input = [1, 2, 3]
    automata.input = automata.input
    assert list(automata.input) == [1, 2, 3]


@pytest.mark.parametrize("bad", [None, 3, [1, -1], [1.5]])
def test_input_rejects_unconvertible_values(automata, bad):
    automata.input = [1, 2]
    with pytest.raises(TypeError):
        automata.input = bad
    assert list(automata.input) == [1, 2]


def test_output_is_read_only_but_its_view_is_mutable(automata):
    with pytest.raises(AttributeError):
        automata.output = [1, 2]
    with pytest.raises(AttributeError):
        automata.output = automata.output
    view = automata.output
    view.append(3)
    assert list(automata.output) == [3]
    # input and output are separate fields.
    assert len(automata.input) == 0


def test_properties_are_plain_properties():
    for name in ("states", "input", "output", "sim_width", "sim_height"):
        assert isinstance(getattr(Automata, name), property), name
    assert Automata.output.fset is None
    assert Automata.input.fset is not None


# ---------------------------------------------------------------------------------------------
# vec_to_list


def test_vec_to_list_empty():
    result = vec_to_list(UIntVector())
    assert type(result) is list
    assert result == []


def test_vec_to_list_returns_independent_plain_list():
    v = UIntVector([U32_MAX, 0])
    result = vec_to_list(v)
    assert type(result) is list
    assert result == [U32_MAX, 0]
    assert all(type(x) is int for x in result)
    result.append(1)
    result[0] = 5
    assert list(v) == [U32_MAX, 0]


def test_vec_to_list_of_output_view(automata):
    automata.output.extend([1, 0, 1])
    assert vec_to_list(automata.output) == [1, 0, 1]
    assert vec_to_list(vector=automata.output) == [1, 0, 1]


def test_vec_to_list_converts_iterables():
    assert vec_to_list([3, 4]) == [3, 4]
    assert vec_to_list(range(3)) == [0, 1, 2]


@pytest.mark.parametrize("bad", [None, 3, [-1], [1.5]])
def test_vec_to_list_rejects_unconvertible(bad):
    with pytest.raises(TypeError):
        vec_to_list(bad)
