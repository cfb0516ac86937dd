"""MP3 stream figures and ID3 tags, from libzolmp3info.

read_record(path) gives the zolmp3info tool's JSON object of a file; Mp3Info, ZolID3Tag and
Mp3Stream are the library's classes CMp3Info, CZolID3Tag and CMp3Stream; TagFile writes named
fields and pictures through the tag library. Paths are str, bytes or os.PathLike. Loads and
saves release the GIL.
"""

from ._zolmp3info import (
    Error,
    Mp3Info,
    Mp3Stream,
    Problem,
    StreamTag,
    TagFile,
    ZolID3Tag,
    read_record,
)

__all__ = [
    "Error",
    "Mp3Info",
    "Mp3Stream",
    "Problem",
    "StreamTag",
    "TagFile",
    "ZolID3Tag",
    "read_record",
]
