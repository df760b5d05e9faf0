"""The examples: their rules and grids, end-to-end runs on the GPU against the reference
stepper, the command line and the scripts in examples/."""

import os
import re
import subprocess
import sys
from pathlib import Path

import morvanto
import numpy as np
import pytest
from morvanto import examples, grids, pictures, rules, simulation
from morvanto.__main__ import main
from morvanto.testing import reference
from morvanto_ext import Automata, max_index
from PIL import Image

needs_gpu = pytest.mark.skipif(
    not hasattr(Automata, "run"), reason="this morvanto_ext has no Automata.run yet"
)

REPOSITORY = Path(__file__).resolve().parent.parent
SCRIPTS = sorted((REPOSITORY / "examples").glob("*.py"))


def subprocess_env():
    """The environment for a child Python that imports this same morvanto package."""
    package_parent = str(Path(morvanto.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, env.get("PYTHONPATH")]))
    return env


@pytest.mark.parametrize("name", list(examples.EXAMPLES))
def test_example_rule_and_grid(name):
    example = examples.EXAMPLES[name]
    rule = example.rule()
    assert len(rule) == example.states * max_index(example.states)
    assert rules.states_of(rule) == example.states
    grid = example.grid(60, 40, seed=9)
    assert grid.shape == (40, 60) and int(grid.max()) < example.states
    np.testing.assert_array_equal(grid, example.grid(60, 40, seed=9))
    assert example.grid().shape == example.size[::-1]


def test_glider_gun_sits_at_the_top_left():
    grid = examples.EXAMPLES["life"].grid(60, 40)
    live_rows, live_columns = np.nonzero(grid)
    # The gun's 9 rows end 4 cells below the top edge (row 39), its 36 columns start at 4.
    assert (live_rows.min(), live_rows.max()) == (27, 35)
    assert (live_columns.min(), live_columns.max()) == (4, 39)
    assert grid.sum() == 36
    with pytest.raises(ValueError, match="at least 44x17 cells"):
        examples.EXAMPLES["life"].grid(43, 40)


def test_rock_paper_scissors_is_the_three_state_cyclic_automaton():
    assert examples.rock_paper_scissors(3) == rules.cyclic(3, threshold=3)


def test_random_examples_use_every_state():
    for name in ("cyclic", "rock-paper-scissors"):
        example = examples.EXAMPLES[name]
        counts = grids.populations(example.grid(seed=2), example.states)
        assert min(counts) > 0.8 * max(counts), name


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (["chess"], "invalid choice"),
        (["life", "--size", "20by10"], "expected WIDTHxHEIGHT"),
        (["life", "--size", "0x10"], "expected WIDTHxHEIGHT"),
        (["life", "--generations", "-2"], "from 0 up"),
        (["cyclic", "--seed", "x"], "whole number"),
        (["cyclic", "--scale", "0"], "at least 1"),
        (["life", "--size", "30x30"], "at least 44x17"),
    ],
)
def test_command_line_errors(capsys, arguments, message):
    with pytest.raises(SystemExit) as exit_info:
        main(arguments)
    assert exit_info.value.code == 2
    assert message in capsys.readouterr().err


@needs_gpu
@pytest.mark.parametrize("name", list(examples.EXAMPLES))
def test_example_on_the_gpu_matches_the_reference(name):
    example = examples.EXAMPLES[name]
    grid = example.grid(64, 40, seed=3)
    rule = example.rule()
    result = simulation.simulate(grid, rule, 30, example.states)
    expected = reference.run(grid, np.array(list(rule)), example.states, 30)
    np.testing.assert_array_equal(result, expected)
    assert len(np.unique(result)) > 1


@needs_gpu
def test_command_line_run(tmp_path):
    picture = tmp_path / "brain.png"
    command = [sys.executable, "-m", "morvanto", "brians-brain", "--size", "40x30"]
    command += ["--generations", "12", "--seed", "4", "--save", str(picture), "--scale", "2"]
    completed = subprocess.run(
        command,
        capture_output=True,
        text=True,
        timeout=120,
        env=subprocess_env(),
    )
    assert completed.returncode == 0, completed.stderr
    example = examples.EXAMPLES["brians-brain"]
    expected = reference.run(example.grid(40, 30, seed=4), np.array(list(example.rule())), 3, 12)
    counts = grids.populations(expected, 3)
    assert "ran 12 generations" in completed.stdout
    assert f"population at the end: 0: {counts[0]}, 1: {counts[1]}, 2: {counts[2]}" in (
        completed.stdout
    )
    with Image.open(picture) as image:
        saved = np.asarray(image.convert("RGB"))
    np.testing.assert_array_equal(saved, np.asarray(pictures.to_image(expected, 2).convert("RGB")))


@needs_gpu
@pytest.mark.parametrize("script", SCRIPTS, ids=lambda path: path.name)
def test_example_script_runs_as_written(tmp_path, script):
    picture = tmp_path / "picture.png"
    completed = subprocess.run(
        [sys.executable, str(script), str(picture)],
        capture_output=True,
        text=True,
        timeout=300,
        env=subprocess_env(),
        cwd=tmp_path,
    )
    assert completed.returncode == 0, completed.stderr
    assert re.search(r"after \d+ generations", completed.stdout)
    with Image.open(picture) as image:
        assert image.format == "PNG"
        colours = {colour for _, colour in image.convert("RGB").getcolors(maxcolors=256)}
    assert len(colours) > 1 and colours <= set(pictures.PALETTE)
