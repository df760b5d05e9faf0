"""Shared fixtures: one virtual X server for the whole session when there is no display."""

import os
import shutil
from collections.abc import Iterator
from pathlib import Path

import morvanto
import pytest
from morvanto.testing.virtual_display import virtual_display


@pytest.fixture(scope="session", autouse=True)
def display() -> Iterator[str]:
    """The X display that windows open on; a private Xvfb unless one is already set."""
    if not os.environ.get("DISPLAY") and shutil.which("Xvfb") is None:
        pytest.skip("no DISPLAY and no Xvfb to start one")
    with virtual_display() as name:
        yield name


@pytest.fixture
def subprocess_env() -> dict[str, str]:
    """The environment for a child Python that imports this same morvanto package."""
    package_parent = str(Path(morvanto.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, env.get("PYTHONPATH")]))
    return env
