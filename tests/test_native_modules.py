"""What the package builds natively: morvanto_ext at the top level and morvanto._engine inside
the package, each installed with the type stub that editors and type checkers read."""

import re
from pathlib import Path

import morvanto
import morvanto_ext
import pytest
from morvanto import _engine


def test_the_package_holds_one_native_module():
    package = Path(morvanto.__file__).parent
    assert {path.name for path in package.glob("*.abi3.so")} == {"_engine.abi3.so"}
    assert {path.name for path in package.glob("*.pyi")} == {"_engine.pyi"}


@pytest.mark.parametrize(
    "module, name",
    [
        (_engine, "Simulator"),
        (_engine, "gpu_device"),
        (_engine, "cpu_instruction_sets"),
        (_engine, "ViewerWindow"),
        (_engine, "Batcher"),
        (_engine, "packed_picture"),
        (morvanto_ext, "Automata"),
        (morvanto_ext, "UIntVector"),
    ],
)
def test_stub_declares_what_the_module_binds(module, name):
    assert hasattr(module, name)
    stub = Path(module.__file__).with_name(module.__name__.rpartition(".")[2] + ".pyi")
    assert re.search(rf"^(class|def) {name}\b", stub.read_text(), re.MULTILINE), stub
