"""PNG pictures of grids: the window's palette, row 0 at the bottom, whole-pixel scaling."""

import numpy as np
import pytest
from morvanto import pictures
from PIL import Image
from window_colours import WINDOW_PALETTE


def test_every_state_in_its_colour(tmp_path):
    grid = np.arange(14).reshape(2, 7)
    path = tmp_path / "states.png"
    pictures.save_png(grid, path)
    with Image.open(path) as image:
        assert image.format == "PNG" and image.size == (7, 2)
        rgb = image.convert("RGB")
        for (y, x), state in np.ndenumerate(grid):
            # Grid row 0 is the bottom row of the picture.
            assert rgb.getpixel((x, 1 - y)) == WINDOW_PALETTE[state]


def test_scale_makes_each_cell_a_square(tmp_path):
    grid = np.zeros((2, 3), dtype=np.uint32)
    grid[0, 2] = 1  # bottom-right cell
    path = tmp_path / "scaled.png"
    pictures.save_png(grid, path, scale=4)
    with Image.open(path) as image:
        pixels = np.asarray(image.convert("RGB"))
    assert pixels.shape == (8, 12, 3)
    white = (pixels == 255).all(axis=2)
    assert white[4:, 8:].all() and white.sum() == 16


@pytest.mark.parametrize(
    ("grid", "scale", "message"),
    [
        ([[0, 14]], 1, "not a state"),
        ([[0, 1]], 0, "from 1 up"),
        ([[0, 1]], 2.0, "whole number"),
        ([0, 1], 1, "two-dimensional"),
    ],
)
def test_bad_pictures(grid, scale, message):
    with pytest.raises(ValueError, match=message):
        pictures.to_image(grid, scale)
