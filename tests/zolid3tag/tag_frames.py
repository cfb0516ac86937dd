"""Makes and reads the tags of the keep-what-was-there tests, through mutagen.

  tag_frames.py make FILE KIND CODE   runs the Python file CODE on a fresh tag `t` of FILE, saves it
                                      (KIND mp3: ID3v2.4, or the version CODE sets in `version`
                                      (2.3 holds a date as TYER + TDAT), and ID3v1 when CODE
                                      sets v1 = True;
                                      KIND flac: the Vorbis comment)
  tag_frames.py dump FILE KIND        one line a frame (key, then its values but the encoding),
                                      (ID3v2.3 dates shown as TDRC), the ID3v2 version, and
                                      the ID3v1 tag's presence and title
"""
import sys

from mutagen.id3 import ID3, COMM, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TXXX, TYER, TDAT  # noqa: F401


def value_text(value):
    if isinstance(value, list):
        return "[" + ", ".join(repr(str(v)) for v in value) + "]"
    return repr(str(value))


def make(path, kind, code):
    if kind == "flac":
        from mutagen.flac import FLAC
        f = FLAC(path)
        if f.tags is None:
            f.add_tags()
        exec(code, {"t": f.tags})
        f.save()
        return
    t = ID3()
    scope = {"t": t, "v1": False, "version": 4}
    scope.update({k: v for k, v in globals().items() if k.isupper()})
    exec(code, scope)
    t.save(path, v2_version=scope["version"], v1=2 if scope["v1"] else 0)


def dump(path, kind):
    if kind == "flac":
        from mutagen.flac import FLAC
        for key, value in sorted(FLAC(path).tags or [], key=lambda kv: kv[0].upper()):
            print(f"{key.upper()}={value!r}")
        return
    t = ID3(path, load_v1=False)
    lines = []
    for frame in t.values():
        # A frame's fields are its instance attributes, in the frame's own order.
        values = [f"{name}={value_text(v)}" for name, v in vars(frame).items() if name != "encoding"]
        lines.append(f"{frame.HashKey}\t{' '.join(values)}")
    lines.extend(f"{u.FrameID}\t<unknown>" for u in t.unknown_frames)
    lines.append(f"ID3v2\t2.{t.version[1]}")
    print("\n".join(sorted(lines)))
    with open(path, "rb") as f:
        f.seek(-128, 2)
        tail = f.read(128)
    print("ID3v1\t" + (repr(tail[3:33].rstrip(b"\0 ").decode("latin-1"))
                       if tail[:3] == b"TAG" else "none"))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        with open(sys.argv[4], encoding="utf-8") as code:
            make(sys.argv[2], sys.argv[3], code.read())
    else:
        dump(sys.argv[2], sys.argv[3])
