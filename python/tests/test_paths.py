"""Paths as str, bytes and os.PathLike, a name that is not UTF-8 included: each opens the file
whose name has exactly those bytes."""

import os
import pathlib

import mutagen.id3
import pytest
import zolmp3info


class BytesPath:
    def __init__(self, path: bytes) -> None:
        self.path = path

    def __fspath__(self) -> bytes:
        return self.path


def forms(path: bytes):
    text = os.fsdecode(path)
    return [path, text, pathlib.Path(text), BytesPath(path)]


@pytest.mark.parametrize("form", range(4))
def test_every_form_of_a_name_that_is_not_utf8(corpus, form):
    path = forms(corpus.odd_name)[form]
    assert zolmp3info.Mp3Stream(path).frames == zolmp3info.Mp3Stream(corpus.cbr).frames
    assert zolmp3info.Mp3Info(path).tag["title"] == "Title A"
    assert zolmp3info.ZolID3Tag(path).fields["title"] == "Title A"
    with zolmp3info.TagFile(path) as tags:
        assert tags.get_property("TITLE") == ["Title A"]
    record = zolmp3info.read_record(path)
    # The tool writes the bytes as \udcNN escapes, which give the name back.
    assert os.fsencode(record["path"]) == corpus.odd_name
    assert record["tag"]["title"] == "Title A"


def test_writes_through_a_name_that_is_not_utf8(corpus):
    path = os.fsencode(corpus.root) + b"/copies/\xfe\xfd write.mp3"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(corpus.cbr, "rb") as source, open(path, "wb") as target:
        target.write(source.read())
    info = zolmp3info.Mp3Info(os.fsdecode(path))
    info.set_field("artist", "Bytes")
    info.save()
    with zolmp3info.TagFile(path) as tags:
        tags.set_property("ALBUM", "Bytes Album")
        tags.save()
    tags = mutagen.id3.ID3(path)
    assert (str(tags["TPE1"]), str(tags["TALB"])) == ("Bytes", "Bytes Album")
    assert os.listdir(os.path.dirname(path)).count(os.path.basename(path)) == 1
