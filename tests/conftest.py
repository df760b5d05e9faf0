"""Shared fixtures: one virtual X server for the whole session when there is no display."""

import os
import shutil
import subprocess
import tempfile
from collections.abc import Iterator

import pytest

SCREEN = "1280x1024x24"


def _start_xvfb() -> tuple[subprocess.Popen, str]:
    """Starts Xvfb on a free display number, which it reports through a pipe once ready."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, f":{number}"


@pytest.fixture(scope="session", autouse=True)
def display() -> Iterator[str]:
    """The X display that windows open on; a private Xvfb unless one is already set."""
    if os.environ.get("DISPLAY"):
        yield os.environ["DISPLAY"]
        return
    if shutil.which("Xvfb") is None:
        pytest.skip("no DISPLAY and no Xvfb to start one")
    server, name = _start_xvfb()
    os.environ["DISPLAY"] = name
    try:
        yield name
    finally:
        del os.environ["DISPLAY"]
        server.terminate()
        server.wait(timeout=10)


@pytest.fixture
def scratch_dir() -> Iterator[str]:
    with tempfile.TemporaryDirectory() as path:
        yield path
