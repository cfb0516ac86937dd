"""The type stubs name every public name of the module, and nothing it lacks."""

import ast
import pathlib

import zolmp3info

STUB = pathlib.Path(zolmp3info.__file__).with_name("__init__.pyi")


def stub_names():
    tree = ast.parse(STUB.read_text())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {
                item.name for item in node.body if isinstance(item, ast.FunctionDef)}
    return top, members


def test_stub_names_the_public_names():
    top, members = stub_names()
    assert set(zolmp3info.__all__) == top
    for name in zolmp3info.__all__:
        value = getattr(zolmp3info, name)
        if not isinstance(value, type) or issubclass(value, BaseException):
            continue
        public = {member for member in vars(value) if not member.startswith("_")}
        assert public == members[name] - {"__init__", "__enter__", "__exit__"}, name


def test_package_is_typed():
    assert STUB.with_name("py.typed").exists()
