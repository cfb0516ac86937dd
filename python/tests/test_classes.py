"""The three classes' figures against the tool's engines over the same class, and mutagen."""

import mutagen.flac
import mutagen.mp3
import pytest
import zolmp3info

from conftest import tool_lines


def test_stream_figures_match_the_stream_engine(corpus):
    paths = [corpus.cbr, corpus.vbr, corpus.mono, corpus.crc, corpus.damaged]
    for fast in (False, True):
        lines = tool_lines(paths, "--engine", "stream", *(["--fast"] if fast else []))
        for path, line in zip(paths, lines):
            stream = zolmp3info.Mp3Stream(path, fast=fast)
            got = {
                "mode": stream.mode,
                "mpeg_version": stream.mpeg_version,
                "layer": stream.layer,
                "channel_mode": stream.channel_mode,
                "channels": stream.channels,
                "sample_rate": stream.sample_rate,
                "bit_rate": stream.bit_rate,
                "bit_rate_mode": stream.bit_rate_mode,
                "vbr_header": stream.vbr_header,
                "frames": stream.frames,
                "frames_counted": stream.frames_counted,
                "encoder": stream.encoder,
                "encoder_delay": stream.encoder_delay,
                "encoder_padding": stream.encoder_padding,
                "lame_tag_crc_ok": stream.lame_tag_crc_ok if stream.has_lame_tag else None,
                "samples": stream.samples,
                "gapless": stream.gapless,
                "duration": round(stream.duration, 3),
                "audio_offset": stream.audio_offset,
                "audio_length": stream.audio_length,
                "tags": [{"kind": t.kind, "version": t.version, "offset": t.offset,
                          "size": t.size} for t in stream.tags],
                "problems": [{"kind": p.kind, "offset": p.offset, "detail": p.detail}
                             for p in stream.problems],
            }
            assert got == {key: line[key] for key in got}, f"{path} fast={fast}"


def test_stream_problems_of_a_damaged_file(corpus):
    kinds = [problem.kind for problem in zolmp3info.Mp3Stream(corpus.damaged).problems]
    assert "junk_inside" in kinds, kinds
    assert zolmp3info.Mp3Stream(corpus.cbr).problems == []


@pytest.mark.parametrize("name", ["cbr", "vbr", "mono", "crc"])
def test_stream_figures_match_mutagen(corpus, name):
    path = getattr(corpus, name)
    stream = zolmp3info.Mp3Stream(path)
    info = mutagen.mp3.MP3(path).info
    assert (stream.sample_rate, stream.channels, stream.layer) == (
        info.sample_rate, info.channels, info.layer), path
    # mutagen counts LAME's delay and padding off the length as the stream does.
    assert stream.duration == pytest.approx(info.length, abs=0.03), path


def test_mp3info_record_matches_the_mp3_engine(corpus):
    paths = [corpus.cbr, corpus.vbr, corpus.mono, corpus.crc]
    for path, line in zip(paths, tool_lines(paths, "--engine", "mp3")):
        info = zolmp3info.Mp3Info(path)
        record = info.record
        assert info.header_source == line["source"], path
        got = {"layer": record["layer"], "channel_mode": record["channel_mode"],
               "bit_rate": record["bit_rate"], "sample_rate": record["frequency"],
               "play_time": record["time"]}
        if info.header_source == "id3lib":
            got["mpeg_version"] = record["version"]
        assert got == {key: line[key] for key in got}, path
        assert info.tag == line["tag"], path
        assert info.text_frames == line["text_frames"], path


def test_zolid3tag_matches_the_tag_engine(corpus):
    paths = [corpus.cbr, corpus.vbr, corpus.mono, corpus.flac]
    for path, line in zip(paths, tool_lines(paths, "--engine", "tag")):
        tag = zolmp3info.ZolID3Tag(path)
        header = tag.header
        assert header["valid"], path
        assert (header["bit_rate"] or None, header["sample_rate"] or None,
                header["channels"] or None, header["play_time"]) == (
            line["bit_rate"], line["sample_rate"], line["channels"], line["play_time"]), path
        fields = tag.fields
        for name in ("title", "artist", "album", "genre", "comment"):
            assert (fields[name] or None) == line["tag"][name], f"{path}: {name}"
        assert (fields["year"] or None, fields["track"] or None) == (
            line["tag"]["year"], line["tag"]["track"]), path


def test_tagfile_reads_what_mutagen_reads(corpus):
    with zolmp3info.TagFile(corpus.flac) as tags:
        assert tags.get_property("TITLE") == mutagen.flac.FLAC(corpus.flac)["TITLE"]
        assert tags.header["sample_rate"] == 44100
    with zolmp3info.TagFile(corpus.cbr) as tags:
        assert tags.get_property("ALBUM") == ["Album A"]
        assert tags.get_property("TRACKNUMBER") == ["3/12"]
        assert tags.pictures == []
