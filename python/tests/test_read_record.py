"""read_record gives the tool's own --json object of each file, for every engine."""

import os

import pytest
import zolmp3info

from conftest import tool_lines

ENGINES = [("auto", False), ("auto", True), ("stream", False), ("stream", True), ("mp3", False),
           ("tag", False)]


@pytest.mark.parametrize("engine,fast", ENGINES)
def test_read_record_equals_the_tools_line(corpus, engine, fast):
    paths = corpus.all()
    options = ["--engine", engine] + (["--fast"] if fast else [])
    expected = tool_lines(paths, *options)
    assert len(expected) == len(paths)
    for path, line in zip(paths, expected):
        got = zolmp3info.read_record(path, engine=engine, fast=fast)
        assert got == line, f"{os.fsdecode(path)} --engine {engine} fast={fast}"
        assert list(got) == list(line), f"{os.fsdecode(path)}: keys out of the tool's order"


def test_read_record_failures_are_objects(corpus):
    assert zolmp3info.read_record(corpus.missing)["error"] == "missing"
    assert zolmp3info.read_record(corpus.text)["error"] == "not audio"
    assert zolmp3info.read_record(corpus.root)["error"] == "not readable"


@pytest.mark.parametrize("engine,fast", [("best", False), ("mp3", True), ("tag", True)])
def test_read_record_refuses_what_the_tool_refuses(corpus, engine, fast):
    with pytest.raises(ValueError):
        zolmp3info.read_record(corpus.cbr, engine=engine, fast=fast)
