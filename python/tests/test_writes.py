"""Writes through both classes and the tag library, read back by mutagen."""

import mutagen.flac
import mutagen.id3
import mutagen.mp3
import pytest
import zolmp3info

# The smallest PNG: one pixel.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def id3(path) -> mutagen.id3.ID3:
    return mutagen.id3.ID3(path)


def test_mp3info_save_writes_the_fields_set(corpus):
    path = corpus.copy(corpus.cbr, "mp3info.mp3")
    info = zolmp3info.Mp3Info(path)
    info.set_field("title", "Névtelen dal")
    info.set_field("year", 1999)
    info.set_field("comment", None)
    info.save()
    tags = id3(path)
    assert str(tags["TIT2"]) == "Névtelen dal"
    assert str(tags["TPE1"]) == "Artist A"
    assert not tags.getall("COMM")
    assert zolmp3info.Mp3Info(path).tag["year"] == 1999
    # The audio is the same stream as before.
    assert zolmp3info.Mp3Stream(path).frames == zolmp3info.Mp3Stream(corpus.cbr).frames


def test_mp3info_save_into_another_file(corpus):
    target = corpus.copy(corpus.vbr, "mp3info-target.mp3")
    zolmp3info.Mp3Info(corpus.cbr).save(target)
    assert str(id3(target)["TALB"]) == "Album A"


def test_mp3info_refuses_unknown_fields(corpus):
    info = zolmp3info.Mp3Info(corpus.cbr)
    with pytest.raises(KeyError):
        info.set_field("mood", "calm")


def test_zolid3tag_copies_seven_fields(corpus):
    target = corpus.copy(corpus.vbr, "copy-target.mp3")
    source = zolmp3info.ZolID3Tag(corpus.cbr)
    source.set_field("genre", "Blues")
    source.save(target)
    tags = id3(target)
    assert (str(tags["TIT2"]), str(tags["TPE1"]), str(tags["TCON"])) == (
        "Title A", "Artist A", "Blues")
    assert str(tags["TRCK"]).split("/")[0] == "3"
    copied = zolmp3info.ZolID3Tag(target).fields
    assert copied["year"] == 2001 and copied["album"] == "Album A"


def test_tagfile_named_fields_and_versions(corpus):
    path = corpus.copy(corpus.cbr, "named.mp3")
    with zolmp3info.TagFile(path) as tags:
        tags.set_property("ARTIST", ["One", "Two"])
        tags.set_property("TXXX:Mood", "calm")
        tags.remove_property("COMMENT")
        tags.set_id3v2_version(4)
        tags.set_id3v1_mode("remove")
        tags.save()
        assert tags.get_property("ARTIST") == ["One", "Two"]
    tags = id3(path)
    assert tags.version[:2] == (2, 4)
    assert tags["TPE1"].text == ["One", "Two"]
    assert tags.getall("TXXX:Mood")[0].text == ["calm"]
    assert not tags.getall("COMM")
    with open(path, "rb") as file:
        file.seek(-128, 2)
        assert file.read(3) != b"TAG"


def test_tagfile_flac_fields_and_strip(corpus):
    path = corpus.copy(corpus.flac, "named.flac")
    with zolmp3info.TagFile(path) as tags:
        tags.set_property("REPLAYGAIN_TRACK_GAIN", "-6.2 dB")
        tags.save()
    assert mutagen.flac.FLAC(path)["REPLAYGAIN_TRACK_GAIN"] == ["-6.2 dB"]
    with zolmp3info.TagFile(path) as tags:
        tags.strip()
        tags.set_property("TITLE", "Only")
        tags.save()
    flac = mutagen.flac.FLAC(path)
    assert dict(flac.tags) == {"TITLE": ["Only"]} or list(flac.tags) == [("TITLE", "Only")]


def test_tagfile_pictures(corpus):
    path = corpus.copy(corpus.cbr, "pictures.mp3")
    with zolmp3info.TagFile(path) as tags:
        tags.add_picture(PNG, "image/png", type=4, description="back")
        tags.save()
        pictures = tags.pictures
    assert [(p["type"], p["mime_type"], p["description"], p["data"]) for p in pictures] == [
        (4, "image/png", "back", PNG)]
    apic = id3(path).getall("APIC")
    assert [(frame.type, frame.mime, frame.desc, frame.data) for frame in apic] == [
        (4, "image/png", "back", PNG)]
    with zolmp3info.TagFile(path) as tags:
        tags.remove_pictures()
        tags.save()
    assert id3(path).getall("APIC") == []


def test_tagfile_refuses_bad_input(corpus):
    with zolmp3info.TagFile(corpus.cbr) as tags:
        with pytest.raises(ValueError):
            tags.set_property("BAD=KEY", "x")
        with pytest.raises(ValueError):
            tags.set_id3v2_version(2)
        with pytest.raises(ValueError):
            tags.set_id3v1_mode("sometimes")
    tags.close()
    with pytest.raises(ValueError):
        tags.get_property("TITLE")
