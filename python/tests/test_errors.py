"""Failures raise exceptions that say why: errno-based OSErrors with the file name, else
zolmp3info.Error."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest
import zolmp3info

READERS = [zolmp3info.Mp3Info, zolmp3info.ZolID3Tag, zolmp3info.Mp3Stream, zolmp3info.TagFile]


@pytest.mark.parametrize("reader", READERS)
def test_missing_file(corpus, reader):
    with pytest.raises(FileNotFoundError) as caught:
        reader(corpus.missing)
    assert caught.value.filename == corpus.missing


@pytest.mark.parametrize("reader", READERS)
def test_directory(corpus, reader):
    with pytest.raises(IsADirectoryError):
        reader(corpus.root)


@pytest.mark.parametrize("reader", READERS)
def test_not_audio(corpus, reader):
    with pytest.raises(zolmp3info.Error) as caught:
        reader(corpus.text)
    assert "not audio" in str(caught.value)
    assert caught.value.filename == corpus.text
    assert not isinstance(caught.value, OSError)


UNREADABLE_CHECK = """
import os, sys
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
import zolmp3info
path = sys.argv[1]
for reader in (zolmp3info.Mp3Info, zolmp3info.ZolID3Tag, zolmp3info.Mp3Stream,
               zolmp3info.TagFile):
    try:
        reader(path)
    except PermissionError as error:
        assert error.filename == path, (reader, error.filename)
    else:
        raise AssertionError(f"{reader.__name__} read a file without read permission")
assert zolmp3info.read_record(path)["error"] == "not readable"
"""


def test_unreadable(corpus):
    # Root reads any file: the check runs as nobody then, in a directory everyone may enter.
    directory = pathlib.Path(tempfile.mkdtemp())
    try:
        directory.chmod(0o755)
        path = directory / "unreadable.mp3"
        shutil.copyfile(corpus.cbr, path)
        path.chmod(0)
        done = subprocess.run([sys.executable, "-c", UNREADABLE_CHECK, str(path)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        assert done.returncode == 0, done.stdout
    finally:
        shutil.rmtree(directory)


def test_save_into_a_read_only_file(corpus):
    path = corpus.copy(corpus.cbr, "read-only.mp3")
    path.chmod(0o444)
    before = path.read_bytes()
    info = zolmp3info.Mp3Info(path)
    info.set_field("title", "Other")
    with pytest.raises(PermissionError):
        info.save()
    with pytest.raises(PermissionError):
        zolmp3info.ZolID3Tag(corpus.vbr).save(path)
    with zolmp3info.TagFile(path) as tags:
        tags.set_property("TITLE", "Other")
        with pytest.raises(PermissionError):
            tags.save()
    assert path.read_bytes() == before


def test_save_into_a_missing_file(corpus):
    with pytest.raises(FileNotFoundError):
        zolmp3info.Mp3Info(corpus.cbr).save(corpus.missing)


def test_save_into_a_file_that_is_not_audio(corpus):
    path = corpus.copy(corpus.text, "text.mp3")
    with pytest.raises(zolmp3info.Error):
        zolmp3info.ZolID3Tag(corpus.cbr).save(path)


def test_bad_path_arguments():
    with pytest.raises(TypeError):
        zolmp3info.Mp3Stream(42)
    with pytest.raises(ValueError):
        zolmp3info.Mp3Stream("a\0b.mp3")
    with pytest.raises(ValueError):
        zolmp3info.read_record(b"a\0b.mp3")


def test_error_is_an_exception():
    assert issubclass(zolmp3info.Error, Exception)
    assert not issubclass(zolmp3info.Error, OSError)
