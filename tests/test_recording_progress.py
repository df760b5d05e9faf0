"""Progress bars: shown on terminals and in notebooks, never in redirected output."""

import io
import sys

import numpy as np
import pytest
from morvanto import progress, record
from morvanto.testing import tables
from recordings import SteppedByReference


class Terminal(io.StringIO):
    def isatty(self):
        return True


def glider_target():
    grid = np.zeros((12, 12), dtype=np.uint8)
    grid[[2, 1, 0, 0, 0], [1, 2, 0, 1, 2]] = 1
    return SteppedByReference(grid, tables.LIFE, 2)


@pytest.mark.parametrize(
    ("stream", "term", "expected"),
    [(Terminal(), "xterm", True), (Terminal(), "dumb", False), (io.StringIO(), "xterm", False)],
)
def test_interactive_means_a_terminal_or_a_notebook(monkeypatch, stream, term, expected):
    monkeypatch.setattr(sys, "stderr", stream)
    monkeypatch.setenv("TERM", term)
    assert progress.is_interactive() is expected


@pytest.mark.parametrize("choice", [None, False])
def test_nothing_is_printed_when_not_asked_or_not_interactive(tmp_path, capfd, choice):
    record(glider_target(), tmp_path / "quiet.gif", 30, progress=choice)
    assert capfd.readouterr() == ("", "")


def test_terminal_bar_counts_generations(tmp_path, monkeypatch):
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    record(glider_target(), tmp_path / "loud.gif", 30, every=3, progress=True)
    shown = terminal.getvalue()
    assert "recording loud.gif" in shown and "/30" in shown and "gen" in shown


def test_progress_choice_is_checked():
    with pytest.raises(ValueError, match="True, False or None"):
        with progress.generation_progress(5, progress="always"):
            pass
