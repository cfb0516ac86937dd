# The independent reader (and writer of the fields a test starts from) of the tag edit tests:
# mutagen, run by /usr/bin/python3.
#   setup KIND PATH [ID3V2_VERSION]  sets the same fields, a picture and private data in every
#                                    format (KIND: id3, vorbis, mp4, ape)
#   dump PATH                        every field and picture as mutagen shows it, one per line,
#                                    sorted, keys in lower case; "id3v2.N" first for ID3 tags
#   values PATH KEY                  the values of one field (an ID3 frame id, TXXX:NAME, a
#                                    Vorbis key), one per line
import sys, mutagen
from mutagen import id3
from mutagen.mp4 import MP4FreeForm, MP4Cover
from mutagen.flac import Picture
from mutagen.apev2 import APEValue, BINARY

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 24

def setup_id3(tags):
    tags.add(id3.TIT2(encoding=3, text=["Old title"]))
    tags.add(id3.TPE1(encoding=3, text=["Artist A", "Artist B"]))
    tags.add(id3.TALB(encoding=3, text=["Old album"]))
    tags.add(id3.TDRC(encoding=3, text=["2019-05-04"]))
    tags.add(id3.TRCK(encoding=3, text=["3/12"]))
    tags.add(id3.TCON(encoding=3, text=["Rock"]))
    tags.add(id3.TCOM(encoding=3, text=["Composer C"]))
    tags.add(id3.TXXX(encoding=3, desc="Mood", text=["calm"]))
    tags.add(id3.COMM(encoding=3, lang="eng", desc="", text=["Old comment"]))
    tags.add(id3.COMM(encoding=3, lang="eng", desc="iTunNORM", text=[" 0000AAAA"]))
    tags.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=PNG))
    tags.add(id3.PRIV(owner="zolmp3info.test", data=b"\x00\x01\x02"))

def setup_vorbis(tags):
    tags["TITLE"] = ["Old title"]
    tags["ARTIST"] = ["Artist A", "Artist B"]
    tags["ALBUM"] = ["Old album"]
    tags["DATE"] = ["2019-05-04"]
    tags["TRACKNUMBER"] = ["3"]
    tags["GENRE"] = ["Rock"]
    tags["COMPOSER"] = ["Composer C"]
    tags["MOOD"] = ["calm"]
    tags["COMMENT"] = ["Old comment"]

def setup_mp4(tags):
    tags["\xa9nam"] = ["Old title"]
    tags["\xa9ART"] = ["Artist A", "Artist B"]
    tags["\xa9alb"] = ["Old album"]
    tags["\xa9day"] = ["2019-05-04"]
    tags["trkn"] = [(3, 12)]
    tags["\xa9gen"] = ["Rock"]
    tags["\xa9wrt"] = ["Composer C"]
    tags["----:com.apple.iTunes:MOOD"] = [MP4FreeForm(b"calm")]
    tags["\xa9cmt"] = ["Old comment"]
    tags["covr"] = [MP4Cover(PNG, imageformat=MP4Cover.FORMAT_PNG)]

def setup_ape(tags):
    tags["Title"] = "Old title"
    tags["Artist"] = ["Artist A", "Artist B"]
    tags["Album"] = "Old album"
    tags["Year"] = "2019-05-04"
    tags["Track"] = "3/12"
    tags["Genre"] = "Rock"
    tags["Composer"] = "Composer C"
    tags["Mood"] = "calm"
    tags["Comment"] = "Old comment"
    tags["Cover Art (Front)"] = APEValue(b"cover.png\x00" + PNG, BINARY)

def setup(kind, path, version):
    f = mutagen.File(path)
    if f.tags is None:
        f.add_tags()
    {"id3": setup_id3, "vorbis": setup_vorbis, "mp4": setup_mp4, "ape": setup_ape}[kind](f.tags)
    if kind == "vorbis" and path.endswith(".flac"):
        picture = Picture()
        picture.type, picture.mime, picture.data = 3, "image/png", PNG
        f.add_picture(picture)
    if kind == "id3":
        f.save(v2_version=version)
    else:
        f.save()

def dump(path):
    f = mutagen.File(path)
    if f is None:
        print("unreadable")
        return
    if getattr(f, "pictures", None):
        for p in f.pictures:
            print("picture=%d %s %d" % (p.type, p.mime, len(p.data)))
    if f.tags is None:
        print("no tags")
        return
    if isinstance(f.tags, id3.ID3):
        print("id3v2.%d" % f.tags.version[1])
    lines = []
    for line in f.tags.pprint().splitlines():
        key, _, value = line.partition("=")
        lines.append(key.lower() + "=" + value)
    for line in sorted(lines):
        print(line)

def values(path, key):
    f = mutagen.File(path)
    if f is None or f.tags is None:
        return
    if isinstance(f.tags, id3.ID3):
        for frame in f.tags.getall(key):
            for text in [frame.text] if isinstance(frame.text, str) else frame.text:
                print(text)
    elif key in f.tags:
        for value in f.tags[key]:
            print(value)

if sys.argv[1] == "setup":
    setup(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 4)
elif sys.argv[1] == "values":
    values(sys.argv[2], sys.argv[3])
else:
    dump(sys.argv[2])
