"""Helpers for the recording tests: the frames a recording should hold, computed with the
reference stepper, and the frames a file really holds, decoded with Pillow and imageio."""

import math

import numpy as np
from morvanto.testing import reference
from PIL import Image, ImageSequence
from window_colours import WINDOW_PALETTE

PALETTE = np.array(WINDOW_PALETTE, dtype=np.uint8)


def expected_grids(grid, rule, states, generations, every):
    """The reference stepper's grids at generations 0, every, 2 every, ... and the last."""
    grids = [np.asarray(grid)]
    done = 0
    while done < generations:
        step = min(every, generations - done)
        grids.append(reference.run(grids[-1], rule, states, step))
        done += step
    assert len(grids) == 1 + math.ceil(generations / every)
    return grids


def picture(grid, scale):
    """The RGB picture of a grid: window colours, row 0 at the bottom, scale x scale cells."""
    rows = np.flipud(np.asarray(grid))
    return PALETTE[np.repeat(np.repeat(rows, scale, axis=0), scale, axis=1)]


def gif_frames(path):
    """Every frame of a GIF as RGB, each frame's duration in milliseconds, and the file's info."""
    with Image.open(path) as image:
        info = dict(image.info)
        frames, durations = [], []
        for frame in ImageSequence.Iterator(image):
            durations.append(frame.info.get("duration"))
            frames.append(np.asarray(frame.convert("RGB")))
    return frames, durations, info


def video_frames(path):
    import imageio.v3 as iio

    return list(iio.imiter(path))


def cell_colours(frame, shape, scale):
    """Each cell's average colour in a decoded video frame, as a (height, width, 3) grid with
    row 0 at the bottom; the padding along the top and right edges is left out."""
    height, width = shape
    cells = frame[frame.shape[0] - height * scale :, : width * scale].astype(float)
    colours = cells.reshape(height, scale, width, scale, 3).mean(axis=(1, 3))
    return np.flipud(colours)


def nearest_states(colours):
    distances = ((colours[..., None, :] - PALETTE.astype(float)) ** 2).sum(axis=-1)
    return distances.argmin(axis=-1)


class SteppedByReference:
    """Stands in for a Simulator where a test needs to control what happens while frames are
    computed: it steps with the reference stepper, and can raise `failure` once `fail_after`
    frames have been handed out."""

    def __init__(self, grid, rule, states, fail_after=None, failure=None):
        self._grid = np.asarray(grid, dtype=np.uint8)
        self.height, self.width = self._grid.shape
        self.rule, self.states = rule, states
        self.generation = 0
        self.frames_handed_out = 0
        self._fail_after, self._failure = fail_after, failure

    def frames(self, generations, every=1):
        end = self.generation + generations
        while True:
            if self.frames_handed_out == self._fail_after:
                raise self._failure
            self.frames_handed_out += 1
            yield self._grid.copy()
            if self.generation == end:
                return
            step = min(every, end - self.generation)
            self._grid = reference.run(self._grid, self.rule, self.states, step).astype(np.uint8)
            self.generation += step
