#include "nesting.h"

#include <taglib/mpegheader.h>
#include <taglib/tfile.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "id3v2/frame_header.h"
#include "id3v2/syncsafe.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"

namespace zolmp3::tag_library {
namespace {

using id3v2::Bytes;
using id3v2::ByteView;

// ---- ID3v2 frames, as TagLib's frame factory and chapter frames read them ----

constexpr std::size_t kFrameHeaderBytes = id3v2::kFrameLayoutV4.header_bytes();
// Everything that TagLib inflates out of compressed frames during one walk.
constexpr std::size_t kMaxInflatedBytes = 64u << 20;
// The work a walk may do, per byte of the tag: a frame looked at costs its header's bytes, a
// frame whose unsynchronisation is undone also the bytes decoded. Read once, as TagLib reads
// frames unless a data length reaches past its frame, a tag costs at most the levels' count
// times its bytes; overlapping frames make TagLib parse the same bytes again and again.
constexpr std::uint64_t kWorkPerTagByte = 64;
constexpr std::uint64_t kWorkBase = 1u << 20;

// TagLib reads a syncsafe number with a top bit set as a plain big-endian one.
std::uint32_t TagLibSyncsafe(ByteView bytes, std::size_t offset) {
  return id3v2::IsSyncsafe(bytes, offset) ? id3v2::ReadSyncsafe(bytes, offset)
                                          : id3v2::ReadBigEndian(bytes, offset, 4);
}

bool IsFrameId(ByteView bytes, std::size_t count) {
  if (bytes.size < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!id3v2::IsFrameIdByte(bytes[i])) return false;
  }
  return true;
}

bool IdIs(ByteView bytes, const char (&id)[5]) {
  return std::memcmp(bytes.data, id, 4) == 0;
}

// As TagLib's zlib::decompress: what inflates before an error is dropped, a stream cut short
// gives what it held so far. False when `budget` would be exceeded.
bool InflateAsTagLib(ByteView in, Bytes* out, std::size_t* budget) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return true;  // TagLib reads nothing then
  stream.next_in = const_cast<Bytef*>(in.data);
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size, 0xFFFFFFFFu));
  std::array<std::uint8_t, 16384> chunk;
  bool fits = true;
  for (;;) {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR || result == Z_NEED_DICT || result == Z_DATA_ERROR ||
        result == Z_MEM_ERROR) {
      out->clear();
      break;
    }
    const std::size_t produced = chunk.size() - stream.avail_out;
    if (produced > *budget) {
      fits = false;
      break;
    }
    *budget -= produced;
    out->insert(out->end(), chunk.data(), chunk.data() + produced);
    if (stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  return fits;
}

// One frame as TagLib's FrameFactory::createFrame reads it from `data` (the bytes from the
// frame's start to the end of what holds it).
struct Frame {
  std::uint32_t size = 0;  // what TagLib steps over behind the header
  bool nests = false;      // a CHAP or CTOC frame, whose fields are `fields`
  bool chapter = false;    // CHAP (else CTOC)
  Bytes decoded;           // the frame with unsynchronisation undone, when it had any
  Bytes inflated;          // the fields inflated, when compressed
  ByteView fields;
};

// Nothing when TagLib makes no frame of the bytes (its parse of the holder ends there); false in
// `*fits` when the inflation budget ran out.
std::optional<Frame> ReadFrame(ByteView data, bool v4, bool tag_unsync, std::size_t* inflate_budget,
                               bool* fits) {
  if (data.size < kFrameHeaderBytes) return std::nullopt;
  const std::uint8_t format_flags = data[9];
  std::uint32_t size = 0;
  bool compressed = false;
  bool encrypted = false;
  bool unsync = false;
  bool length_indicator = false;
  if (v4) {
    size = TagLibSyncsafe(data, 4);
    // TagLib takes a plain size when only that one leads to a frame id (iTunes writes such).
    if (size > 127 && !IsFrameId(data.Sub(static_cast<std::uint32_t>(size + 10), 4), 4)) {
      const std::uint32_t plain = id3v2::ReadFrameSize(data, 0, id3v2::kFrameLayoutV3);
      if (IsFrameId(data.Sub(static_cast<std::uint32_t>(plain + 10), 4), 4)) size = plain;
    }
    compressed = (format_flags & id3v2::kV4FrameCompressed) != 0;
    encrypted = (format_flags & id3v2::kV4FrameEncrypted) != 0;
    unsync = (format_flags & id3v2::kV4FrameUnsync) != 0;
    length_indicator = (format_flags & id3v2::kV4FrameDataLength) != 0;
  } else {
    size = id3v2::ReadFrameSize(data, 0, id3v2::kFrameLayoutV3);
    compressed = (format_flags & id3v2::kV3FrameCompressed) != 0;
    encrypted = (format_flags & id3v2::kV3FrameEncrypted) != 0;
  }
  if (size <= (length_indicator ? 4u : 0u) || size > data.size) return std::nullopt;
  Frame frame;
  frame.size = size;
  // An ID3v2.3 id ending in 0 is an ID3v2.2 one to TagLib, never a chapter frame.
  if (!v4 && data[3] == 0) {
    if (!IsFrameId(data, 3)) return std::nullopt;
    return frame;
  }
  if (!IsFrameId(data, 4)) return std::nullopt;
  if (encrypted || !(IdIs(data, "CHAP") || IdIs(data, "CTOC"))) return frame;
  frame.nests = true;
  frame.chapter = IdIs(data, "CHAP");

  ByteView bytes = data;
  if (v4 && (tag_unsync || unsync)) {
    frame.decoded.assign(data.data, data.data + kFrameHeaderBytes);
    id3v2::Append(&frame.decoded,
                  id3v2::View(id3v2::Resynchronise(data.Sub(kFrameHeaderBytes, size))));
    bytes = id3v2::View(frame.decoded);
  }
  std::size_t offset = kFrameHeaderBytes;
  std::uint32_t length = size;
  if (compressed || length_indicator) {
    length = bytes.size >= offset + 4 ? TagLibSyncsafe(bytes, offset) : 0;
    offset += 4;
  }
  if (compressed) {
    if (bytes.size > offset &&
        !InflateAsTagLib(bytes.Sub(offset, bytes.size), &frame.inflated, inflate_budget)) {
      *fits = false;
      return std::nullopt;
    }
    frame.fields = id3v2::View(frame.inflated);
  } else {
    frame.fields = bytes.Sub(offset, length);
  }
  return frame;
}

// Where readStringField leaves its position: behind the NUL from `at` on, or at `at` when there
// is none.
std::size_t BehindString(ByteView bytes, std::size_t at) {
  for (std::size_t i = at; i < bytes.size; ++i) {
    if (bytes[i] == 0) return i + 1;
  }
  return at;
}

// Where the embedded frames of a chapter frame's fields start, as its parseFields finds them;
// nothing when it reads none.
std::optional<std::size_t> EmbeddedFramesStart(const Frame& frame) {
  const ByteView fields = frame.fields;
  std::size_t at = 0;
  if (frame.chapter) {
    if (fields.size < 18) return std::nullopt;
    at = BehindString(fields, 0) + 16;  // element id, start and end times and offsets
  } else {
    if (fields.size < 6) return std::nullopt;
    at = BehindString(fields, 0) + 1;  // element id, flags
    if (at >= fields.size) return std::nullopt;
    const std::uint8_t entries = fields[at++];
    for (std::uint8_t i = 0; i < entries; ++i) at = BehindString(fields, at);
  }
  if (at > fields.size || fields.size - at < kFrameHeaderBytes) return std::nullopt;
  return at;
}

// A run of frames being read: the tag's frames or a chapter frame's embedded ones.
struct Level {
  Frame frame;        // the chapter frame whose fields these are (unused at the top)
  ByteView bytes;     // what the frames are read from
  std::size_t next;   // where the next frame starts
  std::size_t limit;  // frames start while `next` is below it
  bool top;           // the tag's own frames: a zero byte ends them (padding)
};

}  // namespace

const char* NestingRefusal(Nesting nesting) {
  switch (nesting) {
    case Nesting::kWithinLimits:
      return "";
    case Nesting::kFramesTooDeep:
      static_assert(kMaxFrameNesting == 32);
      return "structure nested deeper than 32 levels";
    case Nesting::kAtomsTooDeep:
      static_assert(kMaxAtomNesting == 64);
      return "structure nested deeper than 64 levels";
    case Nesting::kTooComplex:
      return "structure too complex to check";
  }
  return "";
}

Nesting FrameNesting(ByteView body, std::uint8_t major, std::uint8_t flags) {
  // TagLib reads ID3v2.2 frames with three-letter ids, none of which holds frames; any version
  // above 4 it reads as 4.
  if (major < 3) return Nesting::kWithinLimits;
  const bool v4 = major >= 4;
  const bool tag_unsync = (flags & id3v2::kTagUnsync) != 0;
  Bytes resynced;
  if (!v4 && tag_unsync) {
    resynced = id3v2::Resynchronise(body);
    body = id3v2::View(resynced);
  }
  std::size_t start = 0;
  std::size_t length = body.size;
  if ((flags & id3v2::kTagExtended) != 0 && body.size >= 4) {
    // TagLib skips the extended header's size twice: once from the start, once from the length.
    const std::uint32_t extended = TagLibSyncsafe(body, 0);
    if (extended <= body.size) {
      start = extended;
      length -= extended;
    }
  }
  if (length < kFrameHeaderBytes) return Nesting::kWithinLimits;

  std::uint64_t work = kWorkBase + kWorkPerTagByte * std::uint64_t{body.size};
  std::size_t inflate_budget = kMaxInflatedBytes;
  std::vector<Level> levels;
  levels.push_back(Level{Frame{}, body, start, length - kFrameHeaderBytes, true});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.limit || (level.top && level.bytes[level.next] == 0)) {
      levels.pop_back();
      continue;
    }
    if (work < kFrameHeaderBytes) return Nesting::kTooComplex;
    work -= kFrameHeaderBytes;
    const ByteView rest = level.bytes.Sub(level.next, level.bytes.size);
    bool fits = true;
    std::optional<Frame> frame = ReadFrame(rest, v4, tag_unsync, &inflate_budget, &fits);
    if (!fits) return Nesting::kTooComplex;
    if (!frame) {
      levels.pop_back();
      continue;
    }
    level.next += std::size_t{frame->size} + kFrameHeaderBytes;
    if (!frame->nests) continue;
    const std::optional<std::size_t> embedded = EmbeddedFramesStart(*frame);
    if (!embedded) continue;
    // The levels below the tag's own are the chapter frames' embedded frames.
    if (levels.size() > static_cast<std::size_t>(kMaxFrameNesting)) return Nesting::kFramesTooDeep;
    if (frame->decoded.size() > work) return Nesting::kTooComplex;
    work -= frame->decoded.size();
    Level child{std::move(*frame), ByteView{}, *embedded, 0, false};
    // The frame's buffers moved with it; its fields view still points into them.
    child.bytes = child.frame.fields;
    child.limit = child.bytes.size - kFrameHeaderBytes;
    levels.push_back(std::move(child));
  }
  return Nesting::kWithinLimits;
}

namespace {

// ---- Where TagLib finds ID3v2 tags ----

// The `count` bytes at `offset`, or fewer where the stream ends.
TagLib::ByteVector ReadAt(TagLib::IOStream* stream, std::int64_t offset, std::size_t count) {
  if (offset < 0) return TagLib::ByteVector();
  stream->seek(static_cast<long>(offset));
  return stream->readBlock(static_cast<unsigned long>(count));
}

ByteView View(const TagLib::ByteVector& bytes) {
  return ByteView{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Whether "CHAP" or "CTOC" starts in [at, end).
bool HoldsChapterIdIn(const char* at, const char* end) {
  while (end - at >= 4) {
    at = static_cast<const char*>(std::memchr(at, 'C', static_cast<std::size_t>(end - at - 3)));
    if (at == nullptr) return false;
    if (std::memcmp(at, "CHAP", 4) == 0 || std::memcmp(at, "CTOC", 4) == 0) return true;
    ++at;
  }
  return false;
}

// Whether the `count` bytes at `offset` hold "CHAP" or "CTOC". A tag without either has no
// chapter frame of its own, and so none that nests (undoing unsynchronisation never joins the
// bytes of such an id): most tags, large pictures among them, are then read in pieces, never
// held whole.
bool HoldsChapterId(TagLib::IOStream* stream, std::int64_t offset, std::uint32_t count) {
  constexpr std::uint32_t kPieceBytes = 256 * 1024;
  constexpr std::size_t kKept = 3;  // an id may straddle two pieces
  std::array<char, 2 * kKept> seam{};
  std::size_t kept = 0;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t step = std::min(kPieceBytes, count - done);
    const TagLib::ByteVector piece = ReadAt(stream, offset + done, step);
    const char* const begin = piece.data();
    const std::size_t size = piece.size();
    if (HoldsChapterIdIn(begin, begin + size)) return true;
    const std::size_t head = std::min(kKept, size);
    std::memcpy(seam.data() + kept, begin, head);
    if (HoldsChapterIdIn(seam.data(), seam.data() + kept + head)) return true;
    if (size != step) return false;
    kept = std::min(kKept, size);
    std::memcpy(seam.data(), begin + size - kept, kept);
    done += step;
  }
  return false;
}

// The tag TagLib's ID3v2::Tag reads at `offset`: its header's size bytes must be syncsafe
// (TagLib looks at no "ID3" there), and it reads as much of the body as the file holds.
Nesting TagNestingAt(TagLib::IOStream* stream, std::int64_t offset) {
  const TagLib::ByteVector header = ReadAt(stream, offset, id3v2::kHeaderBytes);
  if (header.size() != id3v2::kHeaderBytes) return Nesting::kWithinLimits;
  const ByteView view = View(header);
  if (!id3v2::IsSyncsafe(view, 6)) return Nesting::kWithinLimits;
  const std::uint32_t body_size = id3v2::ReadSyncsafe(view, 6);
  const std::int64_t body_offset = offset + static_cast<std::int64_t>(id3v2::kHeaderBytes);
  if (body_size == 0 || !HoldsChapterId(stream, body_offset, body_size)) {
    return Nesting::kWithinLimits;
  }
  const TagLib::ByteVector body = ReadAt(stream, body_offset, body_size);
  return FrameNesting(View(body), view[3], view[id3v2::kFlagsOffset]);
}

bool StartsWithId3(TagLib::IOStream* stream, std::int64_t offset) {
  return ReadAt(stream, offset, 3) == TagLib::ByteVector("ID3", 3);
}

// A TagLib file over the stream, only for TagLib's MPEG frame header check.
class ProbeFile : public TagLib::File {
 public:
  explicit ProbeFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
  static unsigned int Buffer() { return bufferSize(); }
};

// As TagLib's MPEG::File::findID3v2: "ID3" at the start, or the first "ID3" before the first
// valid frame header; -1 for none.
std::int64_t MpegTagOffset(TagLib::IOStream* stream) {
  if (StartsWithId3(stream, 0)) return 0;
  ProbeFile file(stream);
  if (TagLib::MPEG::Header(&file, 0, true).isValid()) return -1;
  const long buffer_bytes = static_cast<long>(ProbeFile::Buffer());
  std::uint8_t sync[2] = {0, 0};
  std::uint8_t magic[3] = {0, 0, 0};
  for (long position = 0;; position += buffer_bytes) {
    stream->seek(position);
    const TagLib::ByteVector buffer = stream->readBlock(static_cast<unsigned long>(buffer_bytes));
    if (buffer.isEmpty()) return -1;
    for (unsigned int i = 0; i < buffer.size(); ++i) {
      const auto byte = static_cast<std::uint8_t>(buffer[i]);
      sync[0] = sync[1];
      sync[1] = byte;
      if (sync[0] == 0xFF && sync[1] != 0xFF && (sync[1] & 0xE0) == 0xE0) {
        if (TagLib::MPEG::Header(&file, position + static_cast<long>(i) - 1, true).isValid()) {
          return -1;
        }
      }
      magic[0] = magic[1];
      magic[1] = magic[2];
      magic[2] = byte;
      if (magic[0] == 'I' && magic[1] == 'D' && magic[2] == '3') {
        return position + static_cast<long>(i) - 2;
      }
    }
  }
}

bool IsChunkName(ByteView name) {
  if (name.size != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (name[i] < 32 || name[i] > 127) return false;
  }
  return true;
}

// The tags in the "ID3 " and "id3 " chunks of a RIFF or AIFF file, its chunks found as TagLib's
// RIFF::File::read finds them (a flat list; TagLib reads the first such chunk only, every one is
// checked here).
Nesting ChunkTagsNesting(TagLib::IOStream* stream, bool big_endian) {
  const std::int64_t length = stream->length();
  for (std::int64_t offset = 12; offset + 8 <= length;) {
    const TagLib::ByteVector header = ReadAt(stream, offset, 8);
    if (header.size() != 8) break;
    const ByteView name = View(header).Sub(0, 4);
    const std::uint32_t size = header.toUInt(4U, big_endian);
    if (!IsChunkName(name) || offset + 8 + std::int64_t{size} > length) break;
    const std::int64_t data = offset + 8;
    if (std::memcmp(name.data, "ID3 ", 4) == 0 || std::memcmp(name.data, "id3 ", 4) == 0) {
      const Nesting nesting = TagNestingAt(stream, data);
      if (nesting != Nesting::kWithinLimits) return nesting;
    }
    offset = data + size;
    if ((offset & 1) != 0) {
      const TagLib::ByteVector pad = ReadAt(stream, offset, 1);
      if (pad.size() == 1) {
        const bool skip = pad[0] == 0 || IsChunkName(View(ReadAt(stream, offset + 1, 4)));
        if (skip) ++offset;
      }
    }
  }
  return Nesting::kWithinLimits;
}

// ---- MP4 atoms, as TagLib's MP4::Atom constructor reads them ----

bool IsContainerAtom(ByteView name) {
  static constexpr std::array<const char*, 11> kContainers{
      "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
  for (const char* container : kContainers) {
    if (std::memcmp(name.data, container, 4) == 0) return true;
  }
  return false;
}

Nesting AtomNesting(TagLib::IOStream* stream) {
  const std::int64_t file_length = stream->length();
  std::vector<std::int64_t> ends;  // where each open container atom ends
  std::int64_t at = 0;
  TagLib::ByteVector header;
  for (;;) {
    const bool more = ends.empty() ? at <= file_length - 8 : at < ends.back();
    if (!more) {
      if (ends.empty()) break;
      ends.pop_back();
      continue;
    }
    // Every atom read moves `at` forward by 8 bytes or more, or ends a container: the walk
    // takes at most one step per 8 bytes of the file and one per container.
    std::int64_t length = 0;
    std::int64_t header_bytes = 8;
    header = ReadAt(stream, at, 8);
    if (header.size() == 8) {
      length = header.toUInt(0U, true);
      if (length == 0) {
        length = file_length - at;
      } else if (length == 1) {
        // Negative when too large, as for TagLib.
        length = ReadAt(stream, at + 8, 8).toLongLong(true);
        header_bytes = 16;
      }
      if (length < 8) length = 0;
    }
    if (length == 0) {
      // TagLib seeks to the end and the atom's container stops reading.
      at = file_length;
      if (ends.empty()) break;
      ends.pop_back();
      continue;
    }
    const ByteView name = View(header).Sub(4, 4);
    const std::int64_t end = at > std::numeric_limits<std::int64_t>::max() - length
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : at + length;
    if (!IsContainerAtom(name)) {
      at = end;
      continue;
    }
    if (ends.size() >= static_cast<std::size_t>(kMaxAtomNesting)) return Nesting::kAtomsTooDeep;
    std::int64_t children = at + header_bytes;
    if (std::memcmp(name.data, "meta", 4) == 0) {
      // A QuickTime meta atom has its first child right behind it; an ISO one has 4 bytes of
      // version and flags first.
      const TagLib::ByteVector next = ReadAt(stream, children, 8);
      static constexpr std::array<const char*, 5> kMetaChildren{"hdlr", "ilst", "mhdr", "ctry",
                                                                "lang"};
      bool full = true;
      for (const char* child : kMetaChildren) {
        if (next.size() == 8 && std::memcmp(next.data() + 4, child, 4) == 0) full = false;
      }
      if (full) children += 4;
    } else if (std::memcmp(name.data, "stsd", 4) == 0) {
      children += 8;
    }
    ends.push_back(end);
    at = children;
  }
  return Nesting::kWithinLimits;
}

}  // namespace

Nesting StreamNesting(FileKind kind, TagLib::IOStream* stream) {
  Nesting nesting = Nesting::kWithinLimits;
  switch (kind) {
    case FileKind::kMpeg:
      if (const std::int64_t offset = MpegTagOffset(stream); offset >= 0) {
        nesting = TagNestingAt(stream, offset);
      }
      break;
    case FileKind::kFlac:
    case FileKind::kTrueAudio:
      if (StartsWithId3(stream, 0)) nesting = TagNestingAt(stream, 0);
      break;
    case FileKind::kWav:
      nesting = ChunkTagsNesting(stream, false);
      break;
    case FileKind::kAiff:
      nesting = ChunkTagsNesting(stream, true);
      break;
    case FileKind::kMp4:
      nesting = AtomNesting(stream);
      break;
    default:
      // Ogg pages, FLAC metadata blocks, ASF objects, APE items and RIFF chunks TagLib reads in
      // flat loops.
      break;
  }
  stream->seek(0);
  return nesting;
}

}  // namespace zolmp3::tag_library
