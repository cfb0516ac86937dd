#!/usr/bin/python3
"""Differential test of the tag write paths.

Files tagged the way users' files are (mutagen, mid3v2, eyeD3, ffmpeg, TagLib, and hand-built
tags for what no tool writes) go through each write path with the title changed; mutagen,
eyeD3, ffprobe and TagLib then read each file before and after. Every frame a reader saw before
must be there after with the same content, the title excepted, and no reader may warn where it
did not warn before. A save from ID3v2.4 to ID3v2.3 is compared in the terms ID3v2.3 has
(TDRC as TYER + TDAT + TIME, TDOR as TORY, TIPL + TMCL as IPLS, several values as one joined
with "/"). Every UTF-16 string written must carry a byte order mark. Two control write paths
check the test itself and pass on every file: mutagen changing the title in the file's own
version, and mutagen making ID3v2.3 of it as a CMp3Info save should (conversions, frames with
no 2.3 form kept, an ID3v1 tag of the values).

Run by ctest with Debian's /usr/bin/python3 (python3-mutagen, eyed3); also by hand:
  differential_test.py --write-paths B/tests/interop/interop_write_paths
      --taglib-tool B/tests/interop/interop_taglib_tool --tool B/cli/zolmp3info [-k FILTER] [-v]
"""
import argparse
import collections
import json
import logging
import os
import re
import shutil
import subprocess
import sys
import tempfile

import eyed3
import eyed3.id3
import mutagen.id3
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.id3._frames import (APIC, CHAP, COMM, CTOC, PRIV, TALB, TCON, TDOR, TDRC, TIPL, TIT2,
                                 TMCL, TMOO, TPE1, TRCK, TSOP, TXXX, USLT)
from mutagen.id3 import CTOCFlags

TITLE = "Neu Ünï 日本 🎵"
# A 1x1 PNG.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4"
                    "890000000d49444154789c63f8cfc0f01f00050001ff89993d1d0000000049454e44ae426082")


def run(*argv, **kwargs):
    done = subprocess.run([str(a) for a in argv], capture_output=True, **kwargs)
    if done.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(map(str, argv)), done.returncode,
                                                done.stderr.decode(errors="replace")))
    return done


def latin1_form(text, size=30):
    """The ID3v1 form of a value: Latin-1, '?' for any other character, whole characters."""
    out = "".join(c if ord(c) < 256 else "?" for c in text).encode("latin-1")
    return out[:size].decode("latin-1")


# --- The files --------------------------------------------------------------------------------

def full_frames():
    """What a well-kept library file carries, as mutagen builds it (ID3v2.4 forms)."""
    return [
        TIT2(encoding=3, text="Orig"),
        TPE1(encoding=3, text=["A", "B"]),
        TALB(encoding=3, text="Album 日本"),
        TDRC(encoding=3, text="2019-05-04"),
        TCON(encoding=3, text=["Rock", "Pop"]),
        TRCK(encoding=3, text="3/10"),
        TDOR(encoding=3, text="2018"),
        TSOP(encoding=3, text="Sort, A"),
        TMOO(encoding=3, text="calm"),
        TIPL(encoding=3, people=[["producer", "P"]]),
        TMCL(encoding=3, people=[["guitar", "G"]]),
        COMM(encoding=3, lang="eng", desc="", text="naïve ‘q’"),
        COMM(encoding=1, lang="eng", desc="iTunNORM", text=" 0000AAAA 0000AAAA 00001234"),
        COMM(encoding=0, lang="eng", desc="iTunSMPB", text=" 00000000 00000210 00000A2C"),
        COMM(encoding=0, lang="deu", desc="Notiz", text="Grüße"),
        COMM(encoding=1, lang="jpn", desc="説明", text="コメント 🎵"),
        TXXX(encoding=3, desc="MOOD", text="calm"),
        TXXX(encoding=1, desc="説明", text="値 🎸"),
        USLT(encoding=1, lang="eng", desc="", text="la ‘la’ 🎤"),
        APIC(encoding=0, mime="image/png", type=3, desc="cover", data=PNG),
        CHAP(element_id="ch0", start_time=0, end_time=150, start_offset=0xFFFFFFFF,
             end_offset=0xFFFFFFFF, sub_frames=[TIT2(encoding=3, text="Kapitel ü")]),
        CHAP(element_id="ch1", start_time=150, end_time=300, start_offset=0xFFFFFFFF,
             end_offset=0xFFFFFFFF, sub_frames=[TIT2(encoding=3, text="章 2")]),
        CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
             child_element_ids=["ch0", "ch1"], sub_frames=[TIT2(encoding=3, text="Inhalt")]),
        PRIV(owner="www.example.com/priv", data=b"\x00\x01\x02\xff"),
    ]


def with_v1_frames():
    return [
        TIT2(encoding=0, text="Orig"),
        TPE1(encoding=0, text="Artist"),
        TALB(encoding=0, text="Album"),
        TDRC(encoding=0, text="2019"),
        TCON(encoding=0, text="Rock"),
        TRCK(encoding=0, text="3"),
        COMM(encoding=0, lang="eng", desc="", text="plain comment"),
        COMM(encoding=1, lang="eng", desc="iTunNORM", text=" 0000AAAA 0000AAAA"),
    ]


def itunes_frames():
    """As iTunes leaves a file: gapless and loudness data in comments, no plain comment."""
    return [
        TIT2(encoding=1, text="Orig"),
        TPE1(encoding=1, text="Artist"),
        TCON(encoding=1, text="Pop"),
        COMM(encoding=1, lang="eng", desc="iTunNORM", text=" 0000AAAA 0000AAAA 00001234"),
        COMM(encoding=1, lang="eng", desc="iTunSMPB", text=" 00000000 00000210 00000A2C"),
        COMM(encoding=1, lang="eng", desc="iTunPGAP", text="0"),
        APIC(encoding=0, mime="image/png", type=3, desc="", data=PNG),
    ]


def by_mutagen(frames, version, v1=0):
    def build(path, _ctx):
        tag = ID3()
        for frame in frames():
            tag.add(frame)
        if version == 3:
            tag.update_to_v23()
        tag.save(path, v2_version=version, v1=v1)
    return build


def by_mid3v2(path, _ctx):
    run("/usr/bin/mid3v2", "-t", "Orig", "-a", "X", "-y", "2019", "-c", "naïve ‘q’",
        "--TXXX", "MOOD:calm", path)


def by_eyed3(version, encoding):
    def build(path, ctx):
        lyrics = os.path.join(ctx.tmp, "lyrics.txt")
        with open(lyrics, "w", encoding="utf-8") as f:
            f.write("la ‘la’ 日本")
        png = os.path.join(ctx.tmp, "cover.png")
        with open(png, "wb") as f:
            f.write(PNG)
        run("/usr/bin/eyeD3", "--quiet", "--no-color", "--to-v%s" % version, "--encoding", encoding,
            "-t", "Orig 日本", "-a", "Artist", "-A", "Album ë", "-G", "Rock", "-n", "3", "-N", "10",
            "--recording-date", "2019-05-04", "-c", "plain ‘q’",
            "--add-comment", "Notiz:desc:deu", "--add-comment", "x 0000AAAA:iTunNORM",
            "--add-lyrics", lyrics, "--add-image", png + ":FRONT_COVER:cover",
            "--user-text-frame", "MOOD:calm 🎸", "--text-frame", "TCOM:Komponist", path)
    return build


def by_ffmpeg(version, v1):
    def build(path, ctx):
        meta = os.path.join(ctx.tmp, "meta%d.txt" % version)
        with open(meta, "w", encoding="utf-8") as f:
            f.write(";FFMETADATA1\ntitle=Orig ü\nartist=Artist 日本\nalbum=Album 🎶\n"
                    "date=2019\ngenre=Rock\ntrack=3/10\ncomment=plain ‘q’\nMOOD=calm\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=150\ntitle=Kapitel 1\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=150\nEND=300\ntitle=章 2\n")
        out = path + ".ff.mp3"
        run("ffmpeg", "-v", "error", "-y", "-i", ctx.base, "-i", meta, "-map", "0",
            "-map_metadata", "1", "-map_chapters", "1", "-c", "copy",
            "-id3v2_version", str(version), "-write_id3v1", "1" if v1 else "0", out)
        os.replace(out, path)
    return build


def by_taglib(version):
    def build(path, ctx):
        run(ctx.taglib_tool, "write", path, str(version))
    return build


def utf16(text, bom=True):
    return (b"\xff\xfe" if bom else b"") + text.encode("utf-16-le")


def by_hand(major, frames, v1=None):
    """Tag bytes no tool writes: frame contents given here, headers by the ID3v2 module."""
    def build(path, ctx):
        argv = [ctx.write_paths, "build", path, ctx.base, str(major)]
        for fid, content in frames:
            argv += [fid, content.hex()]
        if v1:
            argv += ["--v1"] + [str(v) for v in v1]
        run(*argv)
    return build


Z16 = b"\x00\x00"  # a UTF-16 terminator

FILES = {
    "mutagen-2.4-full": by_mutagen(full_frames, 4),
    "mutagen-2.3-full": by_mutagen(full_frames, 3),
    "mutagen-2.4+id3v1": by_mutagen(with_v1_frames, 4, v1=2),
    "itunes-2.3": by_mutagen(itunes_frames, 3),
    "mid3v2-cli-2.4": by_mid3v2,
    "eyed3-2.4-utf8": by_eyed3("2.4", "utf8"),
    "eyed3-2.3-utf16": by_eyed3("2.3", "utf16"),
    "ffmpeg-2.3+id3v1": by_ffmpeg(3, True),
    "ffmpeg-2.4": by_ffmpeg(4, False),
    "taglib-2.4": by_taglib(4),
    "taglib-2.3": by_taglib(3),
    "hand-2.2": by_hand(2, [
        ("TT2", b"\x00Orig"),
        ("TP1", b"\x01" + utf16("Ärtist 日本")),
        ("TAL", b"\x00Album"),
        ("TYE", b"\x002019"),
        ("TCO", b"\x00(17)"),
        ("TRK", b"\x003"),
        ("COM", b"\x00eng\x00Kommentar"),
        ("COM", b"\x01eng" + utf16("iTunNORM") + Z16 + utf16(" 0000AAAA")),
        ("TXX", b"\x01" + utf16("MOOD") + Z16 + utf16("calm 🎸")),
        ("ULT", b"\x01eng" + utf16("") + Z16 + utf16("la ‘la’")),
    ]),
    # Empty descriptions without a byte order mark, as id3lib writes them, and a text without
    # one in little-endian order (which mutagen and eyeD3 read; TagLib and ffmpeg reject it).
    "hand-2.3-utf16-no-bom": by_hand(3, [
        ("TIT2", b"\x00Orig"),
        ("TALB", b"\x01" + utf16("Älbum", bom=False)),
        ("TPE1", b"\x01" + utf16("Ärtist")),
        ("COMM", b"\x01eng" + Z16 + utf16("naïve ‘q’")),
        ("COMM", b"\x01eng" + utf16("iTunNORM") + Z16 + utf16(" 0000AAAA")),
        ("USLT", b"\x01eng" + Z16 + utf16("la ‘la’")),
    ]),
    "id3v1-only": by_hand(3, [], v1=["Orig", "Artist", "Album", "2019", "v1 comment", 3, 17]),
}


# --- The write paths --------------------------------------------------------------------------

def retitle_v1(path):
    with open(path, "r+b") as f:
        f.seek(-128, os.SEEK_END)
        if f.read(3) == b"TAG":
            f.write(latin1_form(TITLE).encode("latin-1").ljust(30, b"\x00"))


def retitle_with_mutagen(path, add_id3v2=False, plain_comment_only=False):
    """The title changed by mutagen in the file's own ID3v2 version (2.2 becomes 2.4); an ID3v1
    tag keeps its bytes but the title's (mutagen would make it anew from the ID3v2 values).
    A file with ID3v1 alone gets an ID3v2 title with `add_id3v2`, else its ID3v1 title.
    `plain_comment_only` drops the comments with a description, which are not the comment field."""
    try:
        tag = ID3(path, load_v1=False)
    except ID3NoHeaderError:
        if not add_id3v2:
            retitle_v1(path)
            return
        tag = ID3()
        tag.version = (2, 4, 0)
    version = 3 if tag.version[1] == 3 else 4
    tag.setall("TIT2", [TIT2(encoding=3, text=TITLE)])
    if plain_comment_only:
        tag.setall("COMM", [f for f in tag.getall("COMM") if not f.desc])
    if version == 3:
        tag.update_to_v23()
        if "TCON" in tag:  # ID3v2.3's form of several genres: "(17)(13)"
            genres = tag["TCON"].genres
            if all(g in TCON.GENRES for g in genres):
                tag["TCON"].text = ["".join("(%d)" % TCON.GENRES.index(g) for g in genres)]
    with open(path, "rb") as f:
        f.seek(-128, os.SEEK_END)
        v1 = f.read()
    tag.save(path, v2_version=version, v1=0)
    if v1[:3] == b"TAG":
        with open(path, "ab") as f:
            f.write(v1)
        retitle_v1(path)


def path_mutagen(ctx, original, target):
    retitle_with_mutagen(target)


# ID3v2.4 frames with no ID3v2.3 form: kept as they are.
V24_ONLY = ("TSOP", "TSOA", "TSOT", "TMOO", "TPRO", "TSST", "TDRL", "TDEN", "TDTG")


def id3v1_of(tag, old):
    """An ID3v1.1 tag of the values a host sees: ID3v2's, else the old ID3v1 tag's."""
    def value(fid):
        if fid == "COMM":
            plain = [f for f in tag.getall("COMM") if not f.desc]
            if plain:
                return str(plain[0].text[0])
        elif fid in tag:
            frame = tag[fid]
            if fid == "TCON":
                known = [g for g in frame.genres if g in TCON.GENRES]
                return known[0] if known else ""
            return "/".join(str(t) for t in frame.text)
        return old.get(fid, "")
    field = lambda fid, size: latin1_form(value(fid), size).encode("latin-1").ljust(size, b"\0")
    track = value("TRCK").split("/")[0]
    genre = value("TCON")
    return (b"TAG" + field("TIT2", 30) + field("TPE1", 30) + field("TALB", 30) +
            value("TDRC")[:4].encode("latin-1").ljust(4, b"\0") + field("COMM", 28) + b"\0" +
            bytes([int(track) if track.isdigit() and 0 < int(track) < 256 else 0]) +
            bytes([TCON.GENRES.index(genre) if genre in TCON.GENRES else 255]))


def path_mutagen_v23(ctx, original, target):
    """What a CMp3Info save should make of a file, as mutagen makes it: ID3v2.3 with the
    conversions, the frames with no 2.3 form kept, and an ID3v1 tag of the values."""
    old = read_id3v1(target) or {}
    try:
        tag = ID3(target, load_v1=False)
    except ID3NoHeaderError:
        tag = ID3()
    tag.setall("TIT2", [TIT2(encoding=3, text=TITLE)])
    v1 = id3v1_of(tag, old)
    kept = [f for fid in V24_ONLY for f in tag.getall(fid)]
    tag.update_to_v23()
    for frame in kept:
        tag.add(frame)
    if "TCON" in tag:
        genres = tag["TCON"].genres
        if all(g in TCON.GENRES for g in genres):
            tag["TCON"].text = ["".join("(%d)" % TCON.GENRES.index(g) for g in genres)]
    tag.save(target, v2_version=3, v1=0)
    with open(target, "ab") as f:
        f.write(v1)


def path_mp3info(ctx, original, target):
    run(ctx.write_paths, "mp3info-title", target, TITLE)


def path_mp3info_copy(ctx, original, target):
    run(ctx.write_paths, "mp3info-copy-title", target, TITLE)


def path_zolid3tag(ctx, original, target):
    source = target + ".src.mp3"
    shutil.copy(original, source)
    run(ctx.write_paths, "zolid3tag-copy", source, target, TITLE)


def path_cli_set(ctx, original, target):
    run(ctx.tool, "--no-progress", "--set", "title=" + TITLE, target)


def path_cli_copy(ctx, original, target):
    source = target + ".src.mp3"
    shutil.copy(original, source)
    # The source's seven values are the target's but the title; its comments with a description
    # (iTunNORM, iTunSMPB ...) are left out: they are no field, and the target keeps its own.
    retitle_with_mutagen(source, add_id3v2=True, plain_comment_only=True)
    run(ctx.tool, "--no-progress", "--copy-tag", source, target)


WRITE_PATHS = {
    "control:mutagen": path_mutagen,
    "control:mutagen-2.3": path_mutagen_v23,
    "CMp3Info::SaveMp3": path_mp3info,
    "CMp3Info copy": path_mp3info_copy,
    "CZolID3Tag::SaveMp3": path_zolid3tag,
    "--set": path_cli_set,
    "--copy-tag": path_cli_copy,
}
# The CMp3Info paths write an ID3v1 tag to every file; the others (the tag library's, --set
# and --copy-tag among them) only keep one.
ADDS_ID3V1 = {"CMp3Info::SaveMp3", "CMp3Info copy", "control:mutagen-2.3"}
# CMp3Info reads both tags: a field the ID3v2 tag lacks shows the ID3v1 value, and a save keeps
# it in the ID3v2 tag (once: the next load finds it there).
FILLS_FROM_ID3V1 = {"CMp3Info::SaveMp3", "CMp3Info copy"}


# --- The readers: each gives (records, warnings, title records) -------------------------------
# A record is (frame, key, values): frame the reader's name for it, key what tells frames of one
# name apart, values a tuple of strings. Readers that translate ID3v2.3 to ID3v2.4 names do so.

def mutagen_value(frame):
    if isinstance(frame, (CHAP, CTOC)):
        sub = sorted(repr(mutagen_record(f)) for f in frame.sub_frames.values())
        if isinstance(frame, CHAP):
            return (str(frame.start_time), str(frame.end_time), str(frame.start_offset),
                    str(frame.end_offset)) + tuple(sub)
        return (str(int(frame.flags)),) + tuple(frame.child_element_ids) + tuple(sub)
    if hasattr(frame, "people"):
        return tuple("%s=%s" % tuple(p) for p in frame.people)
    if isinstance(frame, APIC):
        return (frame.mime, str(int(frame.type)), frame.desc, frame.data.hex())
    if isinstance(frame, PRIV):
        return (frame.data.hex(),)
    if hasattr(frame, "text"):
        text = frame.text
        return tuple(str(t) for t in text) if isinstance(text, list) else (str(text),)
    # A frame's fields are its instance attributes, in the frame's own order.
    fields = {name: v for name, v in vars(frame).items() if name != "encoding"}
    return (repr(sorted(fields.items())),)


def mutagen_record(frame):
    key = frame.HashKey[len(frame.FrameID):]
    return (frame.FrameID, key, mutagen_value(frame))


def read_mutagen(path):
    try:
        tag = ID3(path, load_v1=False)
    except ID3NoHeaderError:
        return [], [], None
    records = [mutagen_record(f) for f in tag.values()]
    # mutagen does not warn: frames it could not read are left aside.
    warnings = ["unreadable frame " + f[:4].decode("latin-1", "replace")
                for f in tag.unknown_frames]
    return records, warnings, tag.version[1]


def read_id3v1(path):
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        if f.tell() < 128:
            return None
        f.seek(-128, os.SEEK_END)
        data = f.read()
    if data[:3] != b"TAG":
        return None
    frames = mutagen.id3.ParseID3v1(data)
    return {fid: "/".join(frame.genres) if fid == "TCON" else str(frame)
            for fid, frame in frames.items()}


class LogCatcher(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def eyed3_record(fid, f):
    fid = fid.decode("latin-1")
    if isinstance(f, eyed3.id3.frames.ChapterFrame):
        sub = sorted("%s=%s" % (k.decode(), getattr(s, "text", "")) for k, v in
                     f.sub_frames.items() for s in v)
        return (fid, f.element_id.decode("latin-1"),
                (str(tuple(f.times)), str(tuple(f.offsets))) + tuple(sub))
    if isinstance(f, eyed3.id3.frames.TocFrame):
        sub = ("description=%s" % f.description,)
        return (fid, f.element_id.decode("latin-1"),
                (str(f.toplevel), str(f.ordered)) + tuple(c.decode() for c in f.child_ids) +
                tuple(sub))
    if isinstance(f, eyed3.id3.frames.ImageFrame):
        return (fid, f.description, (f.mime_type.decode() if isinstance(f.mime_type, bytes)
                                     else str(f.mime_type), str(f.picture_type),
                                     f.image_data.hex()))
    if isinstance(f, eyed3.id3.frames.PrivateFrame):
        return (fid, f.owner_id.decode("latin-1"), (f.owner_data.hex(),))
    key = []
    for attr in ("lang", "description"):
        if hasattr(f, attr):
            value = getattr(f, attr)
            key.append(value.decode("latin-1") if isinstance(value, bytes) else str(value))
    if hasattr(f, "text"):
        return (fid, "|".join(key), (str(f.text),))
    return (fid, "|".join(key), (f.data.hex(),))


def read_eyed3(path):
    catcher = LogCatcher()
    log = logging.getLogger("eyed3")
    log.addHandler(catcher)
    try:
        audio = eyed3.load(path)
        records = []
        version = None
        if audio is not None and audio.tag is not None and audio.tag.version[0] == 2:
            version = audio.tag.version[1]
            for fid, frames in audio.tag.frame_set.items():
                records += [eyed3_record(fid, f) for f in frames]
            # Reading the seven values as a host would also logs what eyeD3 finds wrong.
            tag = audio.tag
            _ = (tag.title, tag.artist, tag.album, tag.genre, tag.track_num, tag.comments,
                 tag.getBestDate())
    finally:
        log.removeHandler(catcher)
    return records, catcher.lines, version


def read_ffprobe(path):
    done = subprocess.run(["ffprobe", "-v", "warning", "-show_entries", "format_tags",
                           "-show_chapters", "-of", "json", path], capture_output=True)
    out = json.loads(done.stdout.decode("utf-8", "replace") or "{}")
    records = [(k, "", (v,)) for k, v in out.get("format", {}).get("tags", {}).items()]
    for chapter in out.get("chapters", []):
        records.append(("chapter", "%s-%s" % (chapter.get("start_time"), chapter.get("end_time")),
                        tuple(sorted("%s=%s" % kv for kv in chapter.get("tags", {}).items()))))
    warnings = [l for l in done.stderr.decode("utf-8", "replace").splitlines() if l.strip()]
    return records, warnings, None


def read_taglib(ctx, path):
    done = run(ctx.taglib_tool, "dump", path)
    records = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        head, _, sub = line.partition(" > ")
        parts = head.split("\t")
        fid = parts[0]
        if fid in ("COMM", "USLT", "TXXX", "APIC", "PRIV", "CHAP", "CTOC"):
            n = 3 if fid in ("COMM", "USLT") else 2
            key, values = "|".join(parts[1:n]), tuple(parts[n:])
        else:
            key, values = "", tuple(parts[1:])
        if sub:
            values = values + (sub,)
        records.append((fid, key, values))
    # Debian's TagLib prints no diagnostics (built with NDEBUG): nothing to catch.
    return records, [], None


READERS = ["mutagen", "eyeD3", "ffprobe", "TagLib"]
TITLE_FRAME = {"mutagen": "TIT2", "eyeD3": "TIT2", "ffprobe": "title", "TagLib": "TIT2"}


def read_all(ctx, path):
    readers = {
        "mutagen": read_mutagen,
        "eyeD3": read_eyed3,
        "ffprobe": read_ffprobe,
        "TagLib": lambda p: read_taglib(ctx, p),
    }
    views = {}
    for name, read in readers.items():
        try:
            views[name] = read(path)
        except Exception as error:  # a reader that gives up on a file: its one warning
            views[name] = ([], ["cannot read the file: %s: %s" % (type(error).__name__, error)],
                           None)
    return views


# --- Comparison in the terms of the weaker version --------------------------------------------

def genre_names(values):
    names = []
    for value in values:
        names += TCON(encoding=0, text=value.split("\x00")).genres
    return "/".join(names)


def in_v23_terms(reader, records):
    """What ID3v2.3 can hold of each record, in one form for 2.3 and 2.4 tags alike."""
    out = []
    people = []
    for fid, key, values in records:
        joined = tuple(v.replace("\x00", "/").replace("\ufeff", "") for v in values)
        if reader == "ffprobe":
            alias = {"artist-sort": "TSOP", "album-sort": "TSOA", "title-sort": "TSOT",
                     "TORY": "TDOR", "originalyear": "TDOR"}
            fid = alias.get(fid, fid)
            if fid in ("TIPL", "TMCL", "IPLS"):
                continue  # ffmpeg shows the first of ID3v2.4's lists and no IPLS
            if fid == "date":
                joined = (values[0].replace("T", " ")[:16],)
            elif fid == "TDOR":
                joined = (values[0][:4],)
            elif fid == "genre":
                joined = (genre_names(values),)
            out.append((fid, key, joined))
            continue
        if fid in ("TIPL", "TMCL", "IPLS"):
            people += list(values)
            continue
        if fid in ("TDRC", "TYER"):
            # eyeD3 reads no TDAT in ID3v2.3 (see EYED3_QUIRKS): the year is what it shows.
            joined = (values[0][:4] if reader == "eyeD3" else values[0].replace("T", " ")[:16],)
            fid = "TDRC"
        elif fid in ("TDOR", "TORY"):
            fid, joined = "TDOR", (values[0][:4],)
        elif fid in ("TDAT", "TIME"):
            continue  # eyeD3 and TagLib list them beside the TDRC they make of them
        elif fid == "TCON":
            joined = (genre_names(values),)
        elif fid.startswith("T") and fid != "TXXX" and reader != "eyeD3":
            joined = ("/".join(joined),)
        out.append((fid, key, joined))
    if people:
        people.sort()
        # eyeD3 shows IPLS as raw bytes and TIPL as text: only that the list is there.
        out.append(("IPLS", "", ("...",) if reader == "eyeD3" else tuple(people)))
    return out


def matches(reader, before, after, across):
    """ffmpeg shows only the first of several ID3v2.4 values, the 2.3 form all of them."""
    if before == after:
        return True
    return (across and reader == "ffprobe" and len(before) == 1 and len(after) == 1 and
            after[0].startswith(before[0] + "/"))


# Warnings a reader gives on a correct ID3v2.3 tag: on the frames a 2.3 save converts to.
EYED3_QUIRKS = [
    re.compile(r"^Invalid date: \d{4}$"),  # eyeD3 parses TDAT (DDMM) as a date and fails,
    re.compile(r"^Invalid v2.3 TYER, TDAT, or TIME frame: Invalid date string: \d{4}--"),
    re.compile(r"^Frame 'IPLS' is not yet supported"),
]
# eyeD3 warns on several genres in every form (2.4 "Rock\0Pop", 2.3 "(17)(13)" or "Rock/Pop"):
# one warning, whatever its words; the genres themselves are compared as frames.
EYED3_GENRE_WARNING = re.compile(r"^(Non standard genre name|Genre ID takes precedence)")


def warning_key(reader, warning):
    if reader == "eyeD3" and EYED3_GENRE_WARNING.search(warning):
        return "eyeD3 finds several genres non-standard"
    return warning


def compare(reader, before, after, versions, from_id3v1=()):
    """Failures of one reader: lost, changed or added frames and new warnings. `from_id3v1`:
    the ID3v1 values that may appear as frames the ID3v2 tag did not have."""
    (b_records, b_warn, _), (a_records, a_warn, _) = before, after
    title = TITLE_FRAME[reader]
    failures = []
    a_titles = [r for r in a_records if r[0] == title]
    if [r[2] for r in a_titles] != [(TITLE,)]:
        failures.append("title is %r, not %r" % ([r[2] for r in a_titles], TITLE))
    b_records = [r for r in b_records if r[0] != title]
    a_records = [r for r in a_records if r[0] != title]
    across = versions[0] != versions[1] or min(versions) < 4
    if across:
        b_records, a_records = in_v23_terms(reader, b_records), in_v23_terms(reader, a_records)
    left = list(a_records)
    # TagLib shows a string it cannot decode as empty, without a warning.
    unread = [r for r in b_records if reader == "TagLib" and r[2] and not any(r[2])]
    b_records = [r for r in b_records if r not in unread]
    for record in unread:
        left = [r for r in left if r[:2] != record[:2]]
    for record in b_records:
        hit = next((r for r in left if r[:2] == record[:2] and
                    matches(reader, record[2], r[2], across)), None)
        if hit is None:
            now = [r[2] for r in left if r[:2] == record[:2]]
            left = [r for r in left if r[:2] != record[:2]]
            failures.append("%s %s: %r %s" % (record[0], record[1] or "-", record[2],
                                              "now %r" % now if now else "lost"))
        else:
            left.remove(hit)
    # A reader that warned on the original may have left out frames it now reads; ffmpeg reads
    # fewer ID3v2.2 frames (no ULT) than their later forms.
    if not b_warn and not (reader == "ffprobe" and versions[0] == 2):
        had = {r[0] for r in b_records}
        for record in left:
            if record[0] not in had and record[2] and record[2][0] in from_id3v1:
                continue
            failures.append("%s %s: %r added" % record)
    allowed = EYED3_QUIRKS if reader == "eyeD3" and versions[1] == 3 else []
    counted = collections.Counter(warning_key(reader, w) for w in b_warn)
    for warning in a_warn:
        if counted[warning_key(reader, warning)] > 0:
            counted[warning_key(reader, warning)] -= 1
        elif not any(q.search(warning) for q in allowed):
            failures.append("warns: " + warning)
    return failures


V1_SIZES = {"TIT2": 30, "TPE1": 30, "TALB": 30, "TDRC": 4, "COMM": 28}


def v1_forms(fid, records):
    """What an ID3v1 field may hold for the ID3v2 values a reader (mutagen) sees."""
    values = [r[2] for r in records if r[0] == fid and (fid != "COMM" or r[1].startswith("::"))]
    if not values:
        return set()
    first = values[0]
    if fid == "TCON":  # by number: a genre ID3v1 has no number for is none (255)
        names = TCON(encoding=0, text=list(first)).genres
        known = {name for name in names if name in TCON.GENRES}
        if known:
            return known
        # "Rock/Pop" as one ID3v2.3 value: no number, or that of a part
        parts = {part for name in names for part in name.split("/") if part in TCON.GENRES}
        return parts | {None} if parts else set()
    if fid == "TRCK":
        return {first[0].split("/")[0].lstrip("0")}
    texts = {first[0], "/".join(first)} if fid != "TDRC" else {first[0][:4]}
    return {latin1_form(t, V1_SIZES.get(fid, 30)).rstrip(" ") for t in texts}


def compare_id3v1(path_name, before, after, after_v2):
    """The title the new one; each other field as before, or the Latin-1 form of the ID3v2
    value. A path that writes ID3v1 from the values must give every value ID3v1 can hold."""
    if after is None:
        return ["ID3v1 lost"] if before is not None else []
    if before is None and path_name not in ADDS_ID3V1:
        return ["ID3v1 added"]
    failures = []
    if after.get("TIT2") != latin1_form(TITLE):
        failures.append("ID3v1 title %r, not %r" % (after.get("TIT2"), latin1_form(TITLE)))
    fields = set(before or {}) | set(after)
    if path_name in ADDS_ID3V1:
        fields |= {fid for fid in ("TPE1", "TALB", "TDRC", "COMM", "TRCK", "TCON")
                   if v1_forms(fid, after_v2)}
    for fid in sorted(fields - {"TIT2"}):
        was, now = (before or {}).get(fid), after.get(fid)
        forms = v1_forms(fid, after_v2)
        if now in forms or (now == was and (was is not None or not forms or
                                            path_name not in ADDS_ID3V1)):
            continue
        failures.append("ID3v1 %s: %r now %r (ID3v2: %s)" % (
            fid, was, now, sorted(forms) or "none"))
    return failures


# --- Byte order marks in the bytes written ----------------------------------------------------

def split_utf16(data, limit=None):
    """UTF-16 strings split at terminators (two zero bytes at an even offset), at most `limit`."""
    strings, at = [], 0
    while limit is None or len(strings) < limit - 1:
        end = at
        while end + 1 < len(data) and data[end:end + 2] != Z16:
            end += 2
        if end + 1 >= len(data):
            break
        strings.append(data[at:end])
        at = end + 2
    strings.append(data[at:])
    return strings


def without_terminator(strings):
    """A list of values ends with a terminator or not: the empty string after it is none."""
    return strings[:-1] if len(strings) > 1 and strings[-1] == b"" else strings


def audio_bytes(ctx, path):
    start, end = map(int, run(ctx.write_paths, "audio", path).stdout.split())
    with open(path, "rb") as f:
        return f.read()[start:end]


def bom_failures(ctx, path):
    lines = run(ctx.write_paths, "frames", path).stdout.decode().splitlines()
    failures = []
    for line in lines[1:]:
        fid, _, hexdata = line.partition(" ")
        data = bytes.fromhex(hexdata)
        if fid == "?" or not data or data[0] != 1:
            continue
        if fid in ("COMM", "USLT"):
            desc, text = split_utf16(data[4:], 2)
            strings = [desc, text[:-2] if text.endswith(Z16) else text]
        elif fid == "WXXX":
            strings = split_utf16(data[1:], 2)[:1]
        elif fid == "APIC":
            mime_end = data.index(b"\x00", 1)
            strings = split_utf16(data[mime_end + 2:], 2)[:1]
        elif fid.startswith("T") or fid == "IPLS":
            strings = without_terminator(split_utf16(data[1:]))
        else:
            continue
        # Empty strings too: readers such as ffmpeg reject a UTF-16 string without a mark.
        if any(s[:2] not in (b"\xff\xfe", b"\xfe\xff") for s in strings):
            failures.append("%s: a UTF-16 string without a byte order mark (%s)" %
                            (fid, data[:24].hex()))
    return failures


# --- The run ----------------------------------------------------------------------------------

class Context:
    pass


def make_base(ctx):
    wav = os.path.join(ctx.tmp, "tone.wav")
    run("sox", "-n", "-r", "44100", "-c", "1", wav, "synth", "0.3", "sine", "440")
    ctx.base = os.path.join(ctx.tmp, "base.mp3")
    run("lame", "--quiet", "-b", "64", wav, ctx.base)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write-paths", required=True)
    parser.add_argument("--taglib-tool", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("-k", default="", help="only cases whose 'file / path' contains this")
    parser.add_argument("-v", action="store_true", help="print each reader's records")
    parser.add_argument("--keep", action="store_true", help="keep the files")
    args = parser.parse_args()
    ctx = Context()
    ctx.write_paths, ctx.taglib_tool, ctx.tool = args.write_paths, args.taglib_tool, args.tool
    ctx.tmp = tempfile.mkdtemp(prefix="interop-")
    # eyeD3 logs to stderr on its own; the test collects its warnings instead.
    logging.getLogger("eyed3").propagate = False
    try:
        make_base(ctx)
        failed, cases = [], 0
        for file_name, build in FILES.items():
            original = os.path.join(ctx.tmp, file_name + ".mp3")
            shutil.copy(ctx.base, original)
            build(original, ctx)
            before = read_all(ctx, original)
            before_v1 = read_id3v1(original)
            before_audio = audio_bytes(ctx, original)
            before_version = before["mutagen"][2]
            for path_name, write in WRITE_PATHS.items():
                case = "%s / %s" % (file_name, path_name)
                if args.k not in case:
                    continue
                cases += 1
                target = os.path.join(ctx.tmp, "%s.%s.mp3" % (
                    file_name, re.sub(r"[^A-Za-z0-9]+", "_", path_name)))
                shutil.copy(original, target)
                try:
                    write(ctx, original, target)
                except RuntimeError as error:
                    failed.append("FAIL %s: write failed: %s\n" % (case, error))
                    continue
                after = read_all(ctx, target)
                after_version = after["mutagen"][2]
                messages = []
                if before_version is not None:
                    for reader in READERS:
                        versions = (before_version, after_version)
                        filled = (set((before_v1 or {}).values())
                                  if path_name in FILLS_FROM_ID3V1 else set())
                        messages += ["%s: %s" % (reader, m) for m in
                                     compare(reader, before[reader], after[reader], versions,
                                             filled)]
                        if args.v:
                            for r in after[reader][0]:
                                print("   ", case, reader, r)
                elif after_version is not None:
                    messages += ["%s: %s" % (reader, m) for reader in READERS for m in
                                 compare(reader, ([], before[reader][1], None), after[reader],
                                         (after_version, after_version))
                                 if m.startswith("title") or m.startswith("warns")]
                messages += ["id3v1: " + m for m in compare_id3v1(
                    path_name, before_v1, read_id3v1(target), after["mutagen"][0])]
                messages += ["bytes: " + m for m in bom_failures(ctx, target)]
                if audio_bytes(ctx, target) != before_audio:
                    messages.append("bytes: the audio between the tags changed")
                if messages:
                    failed.append("FAIL %s (ID3v2.%s -> 2.%s)\n" % (case, before_version,
                                                                   after_version) +
                                  "".join("    %s\n" % m for m in messages))
        sys.stdout.write("".join(failed))
        print("%d of %d cases failed" % (len(failed), cases))
        return 1 if failed else 0
    finally:
        if args.keep:
            print("files kept in", ctx.tmp)
        else:
            shutil.rmtree(ctx.tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
