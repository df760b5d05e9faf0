"""The extension module itself: what it exposes, its doc strings and how it is built."""

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

import morvanto_ext
import pytest


def test_module_doc():
    assert morvanto_ext.__doc__ == "A GPU Accelerated Cellular Automata Library"


def test_public_names():
    public = {name for name in dir(morvanto_ext) if not name.startswith("_")}
    assert public == {"Automata", "UIntVector", "vec_to_list", "max_index", "get_index"}


def test_automata_has_no_class_doc():
    assert morvanto_ext.Automata.__doc__ is None
    assert morvanto_ext.Automata.__module__ == "morvanto_ext"
    assert morvanto_ext.Automata.__name__ == "Automata"


@pytest.mark.parametrize(
    ("function", "doc"),
    [
        ("max_index", "returns max no of indices for given no. of states"),
        ("get_index", "returns the index for given neighbours(list of size 14) and max states"),
        ("vec_to_list", "returns a list for given vector(to convert output)"),
    ],
)
def test_function_doc_strings(function, doc):
    # The binding library puts the rendered signature in front of the registered text.
    assert getattr(morvanto_ext, function).__doc__.rstrip().endswith("\n" + doc)


def test_built_for_the_stable_abi():
    assert Path(morvanto_ext.__file__).name == "morvanto_ext.abi3.so"


def other_interpreters() -> list[str]:
    """CPython interpreters of 3.12 or later other than the one running the tests."""
    found = set()
    for name in ("python3.12", "python3.13", "python3.14"):
        path = shutil.which(name)
        if path:
            found.add(path)
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found.update(glob.glob(os.path.join(pyenv_root, "versions", "3.1[2-9]*", "bin", "python3")))
    result = []
    for path in sorted(found):
        probe = subprocess.run(
            [path, "-c", "import sys; print(sys.version_info >= (3, 12), sys.version_info[:2])"],
            capture_output=True,
            text=True,
        )
        if probe.returncode != 0 or not probe.stdout.startswith("True"):
            continue
        if probe.stdout.split(" ", 1)[1].strip() != str(tuple(sys.version_info[:2])):
            result.append(path)
    return result


def test_same_file_imports_on_newer_interpreters():
    interpreters = other_interpreters()
    if not interpreters:
        pytest.skip("no other CPython 3.12+ interpreter on this machine")
    directory = str(Path(morvanto_ext.__file__).parent)
    code = (
        "import sys; sys.path.insert(0, sys.argv[1])\n"
        "import morvanto_ext as m\n"
        "assert m.__file__.endswith('morvanto_ext.abi3.so'), m.__file__\n"
        "assert m.max_index(14) == 203490\n"
        "assert m.get_index([0, 8] + [0] * 12, 3) == 44\n"
        "a = m.Automata([0] * 18, 2)\n"
        "a.input.append(1)\n"
        "assert m.vec_to_list(a.input) == [1]\n"
    )
    for interpreter in interpreters:
        result = subprocess.run(
            [interpreter, "-I", "-c", code, directory], capture_output=True, text=True
        )
        assert result.returncode == 0, f"{interpreter}: {result.stderr}"
