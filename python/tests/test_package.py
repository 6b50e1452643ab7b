"""What ships with the module for type checkers and for `help`."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

import kerv
from kerv import _kerv

PACKAGE = Path(kerv.__file__).parent


def test_the_stub_names_what_the_extension_has():
    tree = ast.parse((PACKAGE / "_kerv.pyi").read_text(encoding="utf-8"))
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}  # type: ignore[union-attr]
    present = {name for name in dir(_kerv) if not name.startswith("_")}
    assert stubbed == present
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            cls = getattr(_kerv, node.name)
            assert members - {"__init__"} == {n for n in dir(cls) if not n.startswith("__")}, node.name


def test_the_package_is_marked_typed():
    assert (PACKAGE / "py.typed").is_file()


def test_all_lists_every_class_and_function_of_the_package():
    defined = {
        name
        for name, value in vars(kerv).items()
        if not name.startswith("_") and getattr(value, "__module__", None) == "kerv"
    }
    assert defined | {"MAX_INPUT_SIZE"} == set(kerv.__all__)
    assert all(getattr(kerv, name).__doc__ for name in defined)


def test_dir_shows_only_what_the_package_offers():
    shown = {name for name in dir(kerv) if not name.startswith("_")}
    assert shown == set(kerv.__all__)


def test_the_annotations_and_the_stub_type_check():
    api = pytest.importorskip("mypy.api", reason="mypy is not installed (python3-mypy)")
    out, err, status = api.run(["--strict", "--cache-dir", "/dev/null", str(PACKAGE)])
    assert status == 0, out + err
