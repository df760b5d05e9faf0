"""Progress bars for long runs and recordings.

A bar appears only where someone can see it: a terminal (standard error attached to one) or a
notebook, and only once the work has lasted a moment, so that quick calls print nothing.
Output redirected to a file or a pipe, as in scripts, CI and tests, never gets a bar.
"""

from __future__ import annotations

import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Protocol

__all__ = ["Progress", "generation_progress", "is_interactive"]

# Seconds of work before a bar appears: calls shorter than this stay silent.
SHOW_AFTER = 1.0


class Progress(Protocol):
    """What the code being measured sees: a counter to advance."""

    def update(self, n: int = 1) -> object: ...


class _Silent:
    def update(self, n: int = 1) -> None:
        return None


def in_notebook() -> bool:
    """Whether this Python is a Jupyter kernel (where widgets and HTML can be shown)."""
    shell = sys.modules.get("IPython")
    if shell is None:
        return False
    get_ipython = getattr(shell, "get_ipython", None)
    instance = get_ipython() if get_ipython is not None else None
    return instance is not None and "IPKernelApp" in getattr(instance, "config", {})


def is_interactive() -> bool:
    """Whether a progress bar would be seen: a notebook, or standard error on a terminal."""
    if in_notebook():
        return True
    stream = sys.stderr
    try:
        return stream is not None and stream.isatty() and os.environ.get("TERM") != "dumb"
    except (AttributeError, ValueError):  # replaced or closed streams
        return False


def _bar_class() -> type:
    # tqdm.auto would pick the widget bar in a notebook but warn and fall back when ipywidgets
    # is missing; the plain bar is the quiet fallback there.
    if in_notebook():
        try:
            import ipywidgets  # noqa: F401
            from tqdm.notebook import tqdm as notebook_bar

            return notebook_bar
        except ImportError:
            pass
    from tqdm import tqdm

    return tqdm


@contextmanager
def generation_progress(
    total: int, progress: bool | None = None, description: str = "generations", unit: str = "gen"
) -> Iterator[Progress]:
    """A bar counting up to `total`, or a silent counter.

    `progress` None shows the bar when :func:`is_interactive`; True shows it wherever standard
    error goes; False never shows it. The bar shows the count done, the rate and the time left,
    and closes when the block ends, however it ends.
    """
    if progress is not None and not isinstance(progress, bool):
        raise ValueError(f"progress is True, False or None, not {progress!r}")
    if progress is False or (progress is None and not is_interactive()):
        yield _Silent()
        return
    bar = _bar_class()(
        total=total, desc=description, unit=unit, delay=0 if progress else SHOW_AFTER, leave=False
    )
    try:
        yield bar
    finally:
        bar.close()
