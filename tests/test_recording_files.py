"""The GIF and video writers on their own, fed grids directly."""

import os
import signal

import numpy as np
import pytest
from morvanto import animation_files
from morvanto.recording import VIDEO_TOLERANCE
from recordings import PALETTE, cell_colours, gif_frames, nearest_states, picture, video_frames


def write_gif(path, grids, scale=1, delay=5, hold=5, loop=0):
    writer = animation_files.GifWriter(str(path), scale, delay, hold, loop)
    for grid in grids:
        writer.add(np.asarray(grid, dtype=np.uint8))
    writer.close()
    return writer.frames


@pytest.fixture
def changing_grids():
    """Frames that change in part, change nowhere (twice) and change everywhere."""
    rng = np.random.default_rng(5)
    first = rng.integers(0, 14, (9, 13))
    part = first.copy()
    part[2:4, 5:11] = (part[2:4, 5:11] + 1) % 14
    everywhere = (part + 3) % 14
    return [first, part, part, part, everywhere, first]


@pytest.mark.parametrize("scale", [1, 3])
def test_gif_holds_every_frame_in_exact_colours(tmp_path, changing_grids, scale):
    path = tmp_path / "frames.gif"
    assert write_gif(path, changing_grids, scale=scale, delay=7, hold=150) == 6
    frames, durations, info = gif_frames(path)
    assert len(frames) == len(changing_grids)
    for frame, grid in zip(frames, changing_grids, strict=True):
        assert np.array_equal(frame, picture(grid, scale))
    assert durations == [70] * 5 + [1500]
    assert info["loop"] == 0


def test_gif_palette_is_one_entry_per_state(tmp_path):
    path = tmp_path / "palette.gif"
    write_gif(path, [np.arange(14).reshape(2, 7)], loop=None)
    from PIL import Image

    with Image.open(path) as image:
        assert image.mode == "P" and "loop" not in image.info
        palette = np.array(image.getpalette()[: 3 * 14]).reshape(14, 3)
        assert np.array_equal(palette, PALETTE)
        # Each state is drawn with its own palette entry: nothing was dithered or merged.
        assert np.array_equal(np.asarray(image)[::-1].ravel(), np.arange(14))


def test_gif_of_an_unchanging_grid_keeps_all_its_frames(tmp_path):
    still = np.zeros((6, 6), dtype=np.uint8)
    still[2:4, 2:4] = 1
    path = tmp_path / "still.gif"
    write_gif(path, [still] * 40, delay=4, hold=4)
    frames, durations, _ = gif_frames(path)
    assert len(frames) == 40 and durations == [40] * 40
    assert all(np.array_equal(frame, picture(still, 1)) for frame in frames)


def test_video_frame_pads_top_and_right_with_state_zero():
    grid = np.arange(15).reshape(3, 5) % 14
    frame = animation_files.video_frame(grid.astype(np.uint8), 2, (16, 16))
    assert frame.shape == (16, 16, 3)
    # Row 0 of the grid sits on the bottom edge, column 0 on the left edge.
    assert np.array_equal(frame[10:, :10], picture(grid, 2))
    assert (frame[:10] == PALETTE[0]).all() and (frame[:, 10:] == PALETTE[0]).all()


@pytest.mark.parametrize("kind", ["mp4", "webm"])
def test_video_keeps_every_cell_colour_within_tolerance(tmp_path, kind):
    # Noise over all 14 states is the hardest picture for a codec: every cell differs from
    # its neighbours.
    rng = np.random.default_rng(11)
    grids = [rng.integers(0, 14, (24, 40)).astype(np.uint8) for _ in range(6)]
    scale, size = 2, (80, 48)
    path = tmp_path / f"noise.{kind}"
    writer = animation_files.VideoWriter(str(path), kind, size, scale, fps=12, repeats=3)
    for grid in grids:
        writer.add(grid)
    writer.close()
    frames = video_frames(path)
    assert writer.frames == len(frames) == len(grids) + 3
    for frame, grid in zip(frames, [*grids, grids[-1], grids[-1], grids[-1]], strict=True):
        colours = cell_colours(frame, grid.shape, scale)
        assert np.abs(colours - PALETTE[grid]).max() <= VIDEO_TOLERANCE
        assert np.array_equal(nearest_states(colours), grid)


def test_interrupt_waits_for_the_frame_being_written():
    finished = []
    with pytest.raises(KeyboardInterrupt):
        with animation_files.interrupts_deferred():
            os.kill(os.getpid(), signal.SIGINT)
            finished.append(True)
    assert finished == [True]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
