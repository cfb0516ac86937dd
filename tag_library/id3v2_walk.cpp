#include "id3v2_walk.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "id3v2/frame_header.h"
#include "id3v2/syncsafe.h"
#include "id3v2/unsync.h"

namespace zolmp3::tag_library {
namespace {

using id3v2::Bytes;
using id3v2::ByteView;

// ID3v2.3 and ID3v2.4 frame headers are both 10 bytes; TagLib reads no chapter frames and no
// flags in ID3v2.2 tags.
constexpr std::size_t kFrameHeaderBytes = id3v2::kFrameLayoutV4.header_bytes();
static_assert(kFrameHeaderBytes == id3v2::kFrameLayoutV3.header_bytes());
constexpr std::size_t kSizeAt = id3v2::kFrameLayoutV4.size_offset();
constexpr std::size_t kFormatFlagsAt = id3v2::kFrameLayoutV4.flags_offset() + 1;
constexpr std::size_t kDeclaredSizeBytes = 4;  // behind the header of a compressed frame

// The work a walk may do, per byte of the tag: a frame looked at costs its header's bytes, a
// frame whose unsynchronisation is undone also the bytes decoded. Read once, as TagLib reads
// frames unless a data length reaches past its frame, a tag costs at most the levels' count
// times its bytes; overlapping frames make TagLib parse the same bytes again and again.
constexpr std::uint64_t kWorkPerTagByte = 64;
constexpr std::uint64_t kWorkBase = 1u << 20;

// TagLib's reading of a four-byte size that should be syncsafe: a plain number where a byte has
// its top bit set.
constexpr std::uint32_t TagLibSize(ByteView bytes, std::size_t at) {
  return id3v2::IsSyncsafe(bytes, at) ? id3v2::ReadSyncsafe(bytes, at)
                                      : id3v2::ReadBigEndian(bytes, at, 4);
}

constexpr bool IsFrameIdAt(ByteView bytes, std::uint64_t at, std::size_t count) {
  if (at > bytes.size || bytes.size - at < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!id3v2::IsFrameIdByte(bytes[static_cast<std::size_t>(at) + i])) return false;
  }
  return true;
}

// One frame header as TagLib's frame factory takes it.
struct Frame {
  std::size_t size = 0;  // what TagLib steps over behind the header
  ByteView id;
  bool encrypted = false;
  bool compressed = false;
  bool length_indicator = false;
  bool unsync = false;   // its data resynchronised on its own (ID3v2.4)
  bool nests = false;    // CHAP or CTOC
  bool chapter = false;  // CHAP (else CTOC)
};

// The frame at the start of `data` (the bytes from the frame to the end of what holds it);
// nothing where TagLib makes no frame of them and so stops reading what holds it.
std::optional<Frame> ReadFrame(ByteView data, bool v4, bool tag_unsync) {
  if (data.size < kFrameHeaderBytes) return std::nullopt;
  const std::uint8_t format = data[kFormatFlagsAt];
  std::uint64_t size = 0;
  if (v4) {
    size = TagLibSize(data, kSizeAt);
    // TagLib takes a plain size where the syncsafe one leads to no frame and the plain one does
    // (iTunes writes such).
    if (size > 127 && !IsFrameIdAt(data, size + kFrameHeaderBytes, 4)) {
      const std::uint32_t plain = id3v2::ReadFrameSize(data, 0, id3v2::kFrameLayoutV3);
      if (IsFrameIdAt(data, std::uint64_t{plain} + kFrameHeaderBytes, 4)) size = plain;
    }
  } else {
    size = id3v2::ReadFrameSize(data, 0, id3v2::kFrameLayoutV3);
  }
  Frame frame;
  frame.length_indicator = v4 && (format & id3v2::kV4FrameDataLength) != 0;
  if (size <= (frame.length_indicator ? 4u : 0u) || size > data.size) return std::nullopt;
  // An ID3v2.3 id ending in 0 is an ID3v2.2 one to TagLib (iTunes writes such).
  const std::size_t id_bytes = !v4 && data[3] == 0 ? 3 : 4;
  if (!IsFrameIdAt(data, 0, id_bytes)) return std::nullopt;
  frame.size = static_cast<std::size_t>(size);
  frame.id = data.Sub(0, id_bytes);
  frame.encrypted = (format & (v4 ? id3v2::kV4FrameEncrypted : id3v2::kV3FrameEncrypted)) != 0;
  frame.compressed = (format & (v4 ? id3v2::kV4FrameCompressed : id3v2::kV3FrameCompressed)) != 0;
  frame.unsync = v4 && (tag_unsync || (format & id3v2::kV4FrameUnsync) != 0);
  frame.chapter = id_bytes == 4 && std::memcmp(data.data, "CHAP", 4) == 0;
  frame.nests = frame.chapter || (id_bytes == 4 && std::memcmp(data.data, "CTOC", 4) == 0);
  return frame;
}

// Behind the terminated ISO-8859-1 string at `at`, as TagLib's readStringField leaves its
// position: where there is no terminator it reads an empty string and stays.
constexpr std::size_t BehindString(ByteView bytes, std::size_t at) {
  for (std::size_t i = at; i < bytes.size; ++i) {
    if (bytes[i] == 0) return i + 1;
  }
  return at;
}

// Where the embedded frames of a chapter frame's fields start, as its parseFields finds them;
// nothing when it reads none.
std::optional<std::size_t> EmbeddedFramesStart(ByteView fields, bool chapter) {
  std::size_t at = 0;
  if (chapter) {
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

// A run of frames being read: the tag's own or a chapter frame's embedded ones.
struct Level {
  Bytes decoded;      // the chapter frame resynchronised, where it was
  Bytes inflated;     // its fields inflated, where compressed
  ByteView bytes;     // what the frames are read from (into the buffers above, or the body)
  std::size_t next;   // where the next frame starts
  std::size_t limit;  // frames start while `next` is below it
  bool top;           // the tag's own frames: a zero byte ends them (padding)
};

}  // namespace

std::optional<id3v2::TagHeader> TagLibTagHeader(ByteView bytes) {
  if (bytes.size < id3v2::kHeaderBytes || !id3v2::IsSyncsafe(bytes, 6)) return std::nullopt;
  id3v2::TagHeader header;
  header.major = bytes[3];
  header.minor = bytes[4];
  header.flags = bytes[id3v2::kFlagsOffset];
  header.body_size = id3v2::ReadSyncsafe(bytes, 6);
  if (header.body_size == 0) return std::nullopt;
  return header;
}

WalkEnd WalkTagFrames(const id3v2::TagHeader& header, ByteView body, FrameVisitor* visitor) {
  // Any version above 4 TagLib reads as 4.
  if (header.major < 3) return WalkEnd::kDone;
  const bool v4 = header.major >= 4;
  const bool tag_unsync = (header.flags & id3v2::kTagUnsync) != 0;
  Bytes resynced;
  if (ResynchronisesBody(header)) {
    resynced = id3v2::Resynchronise(body);
    body = id3v2::View(resynced);
  }
  std::size_t start = 0;
  std::size_t length = body.size;
  // TagLib skips the extended header's size (syncsafe in every version) twice: once from the
  // start, once from the length; and takes the footer flag in every version.
  if ((header.flags & id3v2::kTagExtended) != 0 && body.size >= 4) {
    const std::size_t extended = TagLibSize(body, 0);
    if (extended <= body.size) {
      start = extended;
      length -= extended;
    }
  }
  if ((header.flags & id3v2::kTagFooter) != 0 && length >= id3v2::kFooterBytes) {
    length -= id3v2::kFooterBytes;
  }
  // TagLib's bound is unsigned: with less room than a frame header it wraps around.
  const std::size_t top_limit = length < kFrameHeaderBytes ? std::numeric_limits<std::size_t>::max()
                                                           : length - kFrameHeaderBytes;

  std::uint64_t work = kWorkBase + kWorkPerTagByte * std::uint64_t{body.size};
  ByteView top_frame;          // the tag's own frame being read
  std::size_t top_offset = 0;  // where it starts
  std::vector<Level> levels;
  levels.push_back(Level{Bytes{}, Bytes{}, body, start, top_limit, true});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.limit ||
        (level.top && (level.next >= level.bytes.size || level.bytes[level.next] == 0))) {
      levels.pop_back();
      continue;
    }
    if (work < kFrameHeaderBytes) return WalkEnd::kTooComplex;
    work -= kFrameHeaderBytes;
    const ByteView rest = level.bytes.Sub(level.next, level.bytes.size);
    const std::optional<Frame> frame = ReadFrame(rest, v4, tag_unsync);
    if (!frame) {
      levels.pop_back();
      continue;
    }
    if (level.top) {
      top_offset = level.next;
      top_frame = rest.Sub(0, kFrameHeaderBytes + frame->size);
    }
    level.next += frame->size + kFrameHeaderBytes;
    // TagLib neither inflates nor reads the fields of an encrypted frame.
    if (frame->encrypted || !(frame->compressed || frame->nests)) continue;

    // The frame's data as TagLib's fieldData takes it: resynchronised on its own (cut to the
    // frame), or else the rest of what holds it, into which a data length may reach.
    Level child{Bytes{}, Bytes{}, rest, 0, 0, false};
    if (frame->unsync) {
      child.decoded.assign(rest.data, rest.data + kFrameHeaderBytes);
      id3v2::Append(&child.decoded,
                    id3v2::View(id3v2::Resynchronise(rest.Sub(kFrameHeaderBytes, frame->size))));
      if (child.decoded.size() > work) return WalkEnd::kTooComplex;
      work -= child.decoded.size();
    }
    const ByteView data = frame->unsync ? id3v2::View(child.decoded) : rest;
    std::size_t offset = kFrameHeaderBytes;
    std::size_t fields_length = frame->size;
    if (frame->compressed || frame->length_indicator) {
      fields_length = data.size >= offset + 4 ? TagLibSize(data, offset) : 0;
      offset += kDeclaredSizeBytes;
    }
    const int depth = static_cast<int>(levels.size()) - 1;
    ByteView fields = data.Sub(offset, fields_length);
    if (frame->compressed) {
      // TagLib inflates nothing where no byte follows the declared size.
      if (data.size <= offset) continue;
      std::optional<std::size_t> declared;
      if (!v4) {
        declared = id3v2::ReadBigEndian(data, kFrameHeaderBytes, kDeclaredSizeBytes);
      } else if (frame->length_indicator) {
        declared = fields_length;
      }
      const CompressedFrame compressed{depth, frame->id, data.Sub(offset, data.size), declared};
      if (!visitor->Inflate(compressed, frame->nests ? &child.inflated : nullptr)) {
        // Hidden, with everything it holds: the walk goes on behind the tag's own frame.
        visitor->Hide(top_offset, top_frame);
        levels.resize(1);
        continue;
      }
      fields = id3v2::View(child.inflated);
    }
    if (!frame->nests) continue;
    const std::optional<std::size_t> embedded = EmbeddedFramesStart(fields, frame->chapter);
    if (!embedded) continue;
    if (!visitor->Descend(depth + 1)) return WalkEnd::kStopped;
    // The buffers move with the level; `fields` points into them still.
    child.bytes = fields;
    child.next = *embedded;
    child.limit = fields.size - kFrameHeaderBytes;
    levels.push_back(std::move(child));
  }
  return WalkEnd::kDone;
}

}  // namespace zolmp3::tag_library
