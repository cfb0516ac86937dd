"""Fixtures of the module's tests: small files made once per run with lame, sox and flac, and
the zolmp3info tool (ZOLMP3INFO_TOOL) as the oracle of read_record."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest


def run(*command: str) -> None:
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def tool() -> str:
    path = os.environ.get("ZOLMP3INFO_TOOL") or shutil.which("zolmp3info")
    if not path:
        pytest.skip("ZOLMP3INFO_TOOL is not set")
    return path


def tool_lines(paths, *options: str) -> list:
    """The tool's --json objects of `paths`, in order (failed files included)."""
    # A sanitizer's runtime preloaded into python is not for the tool, which links its own.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    done = subprocess.run(
        [tool(), "--json", "--no-progress", "-j", "2", *options, "--", *map(os.fsencode, paths)],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        env=env,
    )
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


class Corpus:
    """The generated files, by name."""

    def __init__(self, root: Path) -> None:
        self.root = root
        wav = root / "tone.wav"
        run("sox", "-n", "-r", "44100", "-c", "2", str(wav), "synth", "1.5", "sine", "440")
        mono = root / "mono.wav"
        run("sox", "-n", "-r", "22050", "-c", "1", str(mono), "synth", "1", "sine", "660")
        self.cbr = root / "cbr.mp3"
        run("lame", "--quiet", "-b", "128", "--tt", "Title A", "--ta", "Artist A", "--tl",
            "Album A", "--ty", "2001", "--tn", "3/12", "--tg", "Jazz", "--tc", "a comment",
            "--add-id3v2", str(wav), str(self.cbr))
        self.vbr = root / "vbr.mp3"
        run("lame", "--quiet", "-V", "4", str(wav), str(self.vbr))
        self.mono = root / "mono.mp3"
        run("lame", "--quiet", "-b", "32", "-m", "m", str(mono), str(self.mono))
        self.crc = root / "crc.mp3"
        run("lame", "--quiet", "-p", "-b", "64", str(wav), str(self.crc))
        # Junk inside the stream and a cut end: problems with offsets.
        data = self.vbr.read_bytes()
        self.damaged = root / "damaged.mp3"
        self.damaged.write_bytes(data[:3000] + b"\x55" * 333 + data[3000:-200])
        self.flac = root / "tone.flac"
        run("flac", "--silent", "-T", "TITLE=Flac Title", "-T", "ARTIST=Flac Artist",
            "-o", str(self.flac), str(wav))
        self.text = root / "notes.mp3"
        self.text.write_bytes(b"not audio at all\n" * 100)
        self.missing = root / "missing.mp3"
        # A name that is not UTF-8.
        self.odd_name = os.fsencode(root) + b"/caf\xe9-\xff.mp3"
        shutil.copyfile(self.cbr, self.odd_name)

    def readable(self) -> list:
        return [self.cbr, self.vbr, self.mono, self.crc, self.damaged, self.flac]

    def all(self) -> list:
        return self.readable() + [self.text, self.missing, self.odd_name]

    def copy(self, source, name: str) -> Path:
        target = self.root / "copies" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copyfile(source, target)
        return target


@pytest.fixture(scope="session")
def corpus(tmp_path_factory) -> Corpus:
    return Corpus(tmp_path_factory.mktemp("corpus"))


@pytest.fixture
def scratch(tmp_path) -> Path:
    return tmp_path
