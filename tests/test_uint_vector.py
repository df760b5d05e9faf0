"""`UIntVector`: the sequence of unsigned 32-bit ints that carries rule tables and grids."""

import gc
import subprocess
import sys

import pytest
from morvanto.testing.tables import LIFE
from morvanto_ext import Automata, UIntVector

U32_MAX = 2**32 - 1
MISMATCH = "The left and right hand side of the slice assignment have mismatched sizes!"


@pytest.fixture
def v123():
    return UIntVector([1, 2, 3])


# ---------------------------------------------------------------------------------------------
# Construction, repr, truth


def test_empty_vector():
    v = UIntVector()
    assert len(v) == 0
    assert not v
    assert repr(v) == "morvanto_ext.UIntVector([])"


def test_repr_and_truth(v123):
    assert repr(v123) == "morvanto_ext.UIntVector([1, 2, 3])"
    assert v123
    assert repr(UIntVector([U32_MAX, 0])) == f"morvanto_ext.UIntVector([{U32_MAX}, 0])"


@pytest.mark.parametrize(
    "source",
    [[0, 1, 2], (0, 1, 2), range(3), iter([0, 1, 2]), UIntVector([0, 1, 2]), [False, True, 2]],
    ids=["list", "tuple", "range", "iterator", "copy", "bools"],
)
def test_construct_from_iterable(source):
    v = UIntVector(source)
    assert list(v) == [0, 1, 2]


def test_copy_constructor_is_independent(v123):
    copy = UIntVector(v123)
    copy.append(4)
    assert list(v123) == [1, 2, 3]


def test_largest_element_round_trips():
    v = UIntVector([U32_MAX])
    assert v[0] == U32_MAX


@pytest.mark.parametrize("item", [U32_MAX + 1, -1, 1.5, None])
def test_construct_with_unconvertible_item_is_runtime_error(item):
    with pytest.raises(RuntimeError):
        UIntVector([1, item])


@pytest.mark.parametrize("source", [3, None, 1.5])
def test_construct_from_non_iterable_is_type_error(source):
    with pytest.raises(TypeError):
        UIntVector(source)


# ---------------------------------------------------------------------------------------------
# Item access by position


@pytest.mark.parametrize(("index", "expected"), [(0, 1), (2, 3), (-1, 3), (-3, 1), (True, 2)])
def test_getitem(v123, index, expected):
    assert v123[index] == expected


@pytest.mark.parametrize("index", [3, -4, 2**62])
def test_getitem_out_of_range_is_index_error_without_message(v123, index):
    with pytest.raises(IndexError) as info:
        v123[index]
    assert str(info.value) == ""


@pytest.mark.parametrize("index", [2**63, -(2**63) - 1, 1.0, None])
def test_getitem_position_outside_int64_or_not_int_is_type_error(v123, index):
    with pytest.raises(TypeError):
        v123[index]


def test_setitem_and_delitem(v123):
    v123[-1] = U32_MAX
    v123[0] = True
    assert list(v123) == [1, 2, U32_MAX]
    del v123[1]
    assert list(v123) == [1, U32_MAX]
    del v123[-2]
    assert list(v123) == [U32_MAX]


@pytest.mark.parametrize("index", [3, -4])
def test_setitem_delitem_out_of_range(v123, index):
    with pytest.raises(IndexError):
        v123[index] = 0
    with pytest.raises(IndexError):
        del v123[index]
    assert list(v123) == [1, 2, 3]


@pytest.mark.parametrize("value", [-1, U32_MAX + 1, 1.0, None])
def test_setitem_rejects_non_u32_value(v123, value):
    with pytest.raises(TypeError):
        v123[0] = value
    assert list(v123) == [1, 2, 3]


# ---------------------------------------------------------------------------------------------
# insert / pop / remove / count / append / extend / clear


@pytest.mark.parametrize(
    ("position", "expected"),
    [(3, [1, 2, 3, 9]), (0, [9, 1, 2, 3]), (-1, [1, 2, 9, 3]), (-3, [9, 1, 2, 3])],
)
def test_insert(v123, position, expected):
    v123.insert(position, 9)
    assert list(v123) == expected


@pytest.mark.parametrize("position", [4, -4, 2**40])
def test_insert_out_of_range_is_not_clamped(v123, position):
    with pytest.raises(IndexError):
        v123.insert(position, 9)
    assert list(v123) == [1, 2, 3]


def test_pop(v123):
    assert v123.pop() == 3
    assert v123.pop(index=0) == 1
    assert v123.pop(-1) == 2
    assert len(v123) == 0
    with pytest.raises(IndexError):
        v123.pop()


@pytest.mark.parametrize("index", [3, -4])
def test_pop_out_of_range(v123, index):
    with pytest.raises(IndexError):
        v123.pop(index)
    assert list(v123) == [1, 2, 3]


def test_remove_and_count():
    v = UIntVector([5, 1, 5, 2])
    assert v.count(5) == 2
    assert v.count(7) == 0
    v.remove(5)
    assert list(v) == [1, 5, 2]
    with pytest.raises(ValueError) as info:
        v.remove(7)
    assert str(info.value) == ""
    assert list(v) == [1, 5, 2]


def test_append():
    v = UIntVector()
    v.append(True)
    v.append(U32_MAX)
    v.append("7")  # the converting pass goes through int()
    assert list(v) == [1, U32_MAX, 7]


@pytest.mark.parametrize("value", [-1, U32_MAX + 1, 1.0, None, "x"])
def test_append_rejects_non_u32(value):
    v = UIntVector([1])
    with pytest.raises(TypeError):
        v.append(value)
    assert list(v) == [1]


def test_extend(v123):
    v123.extend([4, 5])
    assert list(v123) == [1, 2, 3, 4, 5]
    v123.extend(UIntVector([6]))
    v123.extend(v123)
    assert list(v123) == [1, 2, 3, 4, 5, 6] * 2


def test_extend_with_bad_item_changes_nothing(v123):
    with pytest.raises(TypeError):
        v123.extend([4, -1])
    with pytest.raises(TypeError):
        v123.extend(4)
    assert list(v123) == [1, 2, 3]


def test_clear(v123):
    v123.clear()
    assert len(v123) == 0


# ---------------------------------------------------------------------------------------------
# Slices


@pytest.mark.parametrize(
    ("key", "expected"),
    [
        (slice(None), [1, 2, 3, 4, 5]),
        (slice(1, 3), [2, 3]),
        (slice(None, None, -1), [5, 4, 3, 2, 1]),
        (slice(None, None, 2), [1, 3, 5]),
        (slice(-2, None), [4, 5]),
        (slice(10, 20), []),
    ],
)
def test_getitem_slice_is_independent_copy(key, expected):
    v = UIntVector([1, 2, 3, 4, 5])
    part = v[key]
    assert isinstance(part, UIntVector)
    assert list(part) == expected
    part.append(99)
    assert list(v) == [1, 2, 3, 4, 5]


def test_setitem_slice(v123):
    v123[0:2] = [7, 8]
    assert list(v123) == [7, 8, 3]
    v123[::-2] = UIntVector([10, 20])
    assert list(v123) == [20, 8, 10]


@pytest.mark.parametrize("rhs", [[1], [1, 2, 3], []])
def test_setitem_slice_size_mismatch(v123, rhs):
    with pytest.raises(IndexError) as info:
        v123[0:2] = rhs
    assert str(info.value) == MISMATCH
    assert list(v123) == [1, 2, 3]


@pytest.mark.parametrize(
    ("key", "expected"),
    [
        (slice(None, None, 2), [1, 3, 5]),
        (slice(None, None, -2), [0, 2, 4]),
        (slice(1, 4), [0, 4, 5]),
        (slice(2, 2), [0, 1, 2, 3, 4, 5]),
    ],
)
def test_delitem_slice(key, expected):
    v = UIntVector(range(6))
    del v[key]
    assert list(v) == expected


def test_zero_step_slice_is_value_error(v123):
    with pytest.raises(ValueError):
        v123[::0]


# ---------------------------------------------------------------------------------------------
# Comparison and membership


def test_equality_with_iterables():
    v = UIntVector(range(3))
    assert v == [0, 1, 2]
    assert not (v != [0, 1, 2])
    assert v == UIntVector([0, 1, 2])
    assert v == (0, 1, 2)
    assert v != [0, 1]
    assert v != [0, 1, 3]
    assert not (v == [0, 1, 2, 3])


@pytest.mark.parametrize("other", [3, None, 1.5])
def test_equality_with_non_iterables(other):
    v = UIntVector(range(3))
    assert (v == other) is False
    assert (v != other) is True


def test_contains():
    v = UIntVector([1, 5, U32_MAX])
    assert 5 in v
    assert U32_MAX in v
    assert 7 not in v
    # Only exact ints are looked up; everything else is simply not an element.
    for other in (-1, U32_MAX + 1, 5.0, True, "5"):
        assert other not in v, other


# ---------------------------------------------------------------------------------------------
# Iteration


def test_iteration_and_exhaustion(v123):
    it = iter(v123)
    assert iter(it) is it
    assert [next(it), next(it), next(it)] == [1, 2, 3]
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)


def test_builtins_work_through_sequence_protocol(v123):
    assert list(reversed(v123)) == [3, 2, 1]
    assert sorted(UIntVector([3, 1, 2])) == [1, 2, 3]
    assert sum(v123) == 6


def test_iterator_keeps_vector_alive():
    it = iter(UIntVector([4, 5]))
    gc.collect()
    assert list(it) == [4, 5]


def test_iterator_survives_the_vector_growing_under_it():
    v = UIntVector(range(1_000_000))
    it = iter(v)
    next(it)
    v.extend(v)  # moves the storage
    # Goes on into the new items, as a list's iterator does.
    assert sum(it) == 2 * sum(range(1_000_000))


def test_iterator_stops_after_clear():
    v = UIntVector(range(10**6))
    it = iter(v)
    v.clear()
    assert sum(1 for _ in it) == 0


def test_iterator_over_output_sees_the_refilled_grid(display):
    a = Automata(LIFE, 2, 1024, 1024)
    assert a.run(2) == 0
    it = iter(a.output)
    assert a.run(2) == 0
    assert next(it) in (0, 1)
    assert list(it) == list(a.output)[1:]


@pytest.mark.parametrize(
    ("change", "rest"),
    [
        (lambda v: v.pop(), [1, 2]),
        (lambda v: v.insert(0, 9), [0, 1, 2, 3]),
        (lambda v: v.append(4), [1, 2, 3, 4]),
        (lambda v: v.__setitem__(slice(None), [7, 8, 9, 6]), [8, 9, 6]),
        (lambda v: v.__delitem__(slice(None)), []),
    ],
    ids=["pop", "insert", "append", "slice", "delete-all"],
)
def test_iterator_reads_positions_of_the_vector_as_it_is_now(change, rest):
    v = UIntVector([0, 1, 2, 3])
    it = iter(v)
    assert next(it) == 0
    change(v)
    assert list(it) == rest


def test_exhausted_iterator_stays_exhausted(v123):
    it = iter(v123)
    assert list(it) == [1, 2, 3]
    v123.append(4)
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_class_is_created_on_first_iteration():
    # The class appears lazily, so this needs an interpreter that has not iterated yet.
    code = (
        "import morvanto_ext as m\n"
        "assert not hasattr(m.UIntVector, 'Iterator')\n"
        "v = m.UIntVector([1])\n"
        "assert not hasattr(m.UIntVector, 'Iterator')\n"
        "it = iter(v)\n"
        "assert type(it) is m.UIntVector.Iterator, type(it)\n"
        "assert m.UIntVector.Iterator.__name__ == 'Iterator'\n"
        "assert m.UIntVector.Iterator.__module__ == 'morvanto_ext'\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# ---------------------------------------------------------------------------------------------
# Shape of the type


def test_instances_take_no_attributes(v123):
    with pytest.raises(AttributeError):
        v123.extra = 1


def test_no_list_extras(v123):
    for name in ("index", "reverse", "sort", "copy"):
        assert not hasattr(v123, name), name
    with pytest.raises(TypeError):
        v123 + v123
