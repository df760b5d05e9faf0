"""Notebook display: pictures, animations, and the tour notebook run by a real kernel."""

import base64
import io
import re
import shutil
from pathlib import Path

import numpy as np
import pytest
from morvanto import animate, show
from morvanto.examples import EXAMPLES
from morvanto.testing import reference, tables
from PIL import Image
from recordings import SteppedByReference, expected_grids, gif_frames, picture

TOUR = Path(__file__).parent.parent / "examples" / "tour.ipynb"


def embedded(html, mime):
    """The bytes of the first data URL of type `mime` in an HTML snippet."""
    match = re.search(rf'src="data:{re.escape(mime)};base64,([^"]+)"', html)
    assert match, f"no embedded {mime} in {html[:200]!r}"
    return base64.b64decode(match[1])


def decoded_png(data):
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "PNG"
        return np.asarray(image.convert("RGB"))


@pytest.fixture
def soup():
    return (np.random.default_rng(8).random((16, 20)) < 0.4).astype(np.uint8)


def test_show_is_a_png_of_the_grid(soup):
    assert np.array_equal(decoded_png(show(soup, scale=3)._repr_png_()), picture(soup, 3))
    # By default a small grid is drawn large enough to see: 20 cells at 8 pixels each.
    assert show(soup).image.size == (160, 128)


def test_animation_embeds_a_gif_that_plays_and_saves(tmp_path, soup):
    animation = animate(SteppedByReference(soup, tables.LIFE, 2), 10, every=2, scale=2)
    gif = embedded(animation._repr_html_(), "image/gif")
    path = animation.save(tmp_path / "saved.gif")
    assert path.read_bytes() == gif == animation.data
    frames, _, info = gif_frames(path)
    grids = expected_grids(soup, tables.LIFE, 2, 10, 2)
    assert info["loop"] == 0 and animation.frames == len(frames) == len(grids)
    assert all(np.array_equal(f, picture(g, 2)) for f, g in zip(frames, grids, strict=True))
    with pytest.raises(ValueError, match=r"save it under a \.gif name"):
        animation.save(tmp_path / "saved.mp4")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["saved.gif"]


def test_video_animation_is_an_embedded_video(soup):
    animation = animate(SteppedByReference(soup, tables.LIFE, 2), 4, format="mp4")
    html = animation._repr_html_()
    assert html.startswith("<video") and "autoplay" in html and "loop" in html
    assert embedded(html, "video/mp4")[4:8] == b"ftyp"  # an MP4 container
    with pytest.raises(ValueError, match="format is one of"):
        animate(SteppedByReference(soup, tables.LIFE, 2), 4, format="avi")


def outputs_by_tag(notebook):
    return {
        cell.metadata["tags"][0]: cell.outputs for cell in notebook.cells if "tags" in cell.metadata
    }


def data_of(outputs, mime):
    found = [output.data[mime] for output in outputs if mime in output.get("data", {})]
    assert found, f"no {mime} output"
    return found[-1]


def test_tour_notebook_runs_without_a_display(tmp_path, monkeypatch):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    shutil.copy(TOUR, tmp_path / TOUR.name)
    notebook = nbformat.read(tmp_path / TOUR.name, as_version=4)
    monkeypatch.delenv("DISPLAY", raising=False)
    client = nbclient.NotebookClient(
        notebook, timeout=600, kernel_name="python3", resources={"metadata": {"path": tmp_path}}
    )
    client.execute()
    outputs = outputs_by_tag(notebook)
    assert not [o for cell in outputs.values() for o in cell if o.output_type == "error"]

    gun = EXAMPLES["life"].grid(128, 96)
    start = decoded_png(base64.b64decode(data_of(outputs["life-start"], "image/png")))
    assert np.array_equal(start, picture(gun, 4))
    after = decoded_png(base64.b64decode(data_of(outputs["life-100"], "image/png")))
    assert np.array_equal(after, picture(reference.run(gun, tables.LIFE, 2, 100), 4))

    for tag, frames in (("brain", 31), ("cyclic", 31), ("save", 31)):
        gif = embedded(data_of(outputs[tag], "text/html"), "image/gif")
        with Image.open(io.BytesIO(gif)) as image:
            assert image.n_frames == frames, tag
    with Image.open(tmp_path / "glider_gun.gif") as image:
        assert image.n_frames == 31
    assert (tmp_path / "glider_gun_later.gif").exists()
