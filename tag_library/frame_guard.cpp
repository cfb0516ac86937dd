#include "frame_guard.h"

#include <cstring>
#include <utility>

#include "id3v2/frame_header.h"
#include "id3v2/inflate.h"
#include "id3v2/syncsafe.h"
#include "id3v2/unsync.h"

namespace zolmp3::tag_library {
namespace {

using id3v2::ByteView;
using id3v2::InflateBudget;

// Embedded frames deeper than this are taken for damage: the frame that holds them is shown as
// an opaque one, which TagLib does not look into.
constexpr int kMaxEmbeddedDepth = 32;

// The flag bits set on a frame that fails, in each byte of ID3v2.3 and ID3v2.4 frame flags.
constexpr std::uint8_t kV3DiscardOnAlter = 0x80;
constexpr std::uint8_t kV4DiscardOnAlter = 0x40;

// TagLib's reading of a four-byte size that should be syncsafe: a plain number where a byte
// has its top bit set.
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

struct Walk {
  int major;
  bool tag_unsync;
  InflateBudget* budget;
};

// A frame as TagLib's frame factory takes it: the size it steps by, and whether it passes.
struct Seen {
  std::size_t size;
  bool fits;
};

bool EmbeddedFramesFit(ByteView fields, bool toc, const Walk& walk, int depth);

// The frame at the start of `data` (the rest of the frames); nullopt where TagLib stops.
std::optional<Seen> SeeFrame(ByteView data, const Walk& walk, int depth) {
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(walk.major);
  const std::size_t header = layout.header_bytes();
  if (data.size < header) return std::nullopt;
  std::size_t id_bytes = layout.id_bytes;
  std::uint64_t size = id3v2::ReadBigEndian(data, layout.size_offset(), layout.size_bytes);
  if (walk.major == 3 && (data[3] == 0 || data[3] == ' '))
    id_bytes = 3;  // TagLib reads "TT2\0" as v2.2
  if (walk.major >= 4) {
    size = TagLibSize(data, layout.size_offset());
    // TagLib takes a plain size where the syncsafe one leads to no frame and the plain one does.
    if (size > 127 && !IsFrameIdAt(data, size + header, 4)) {
      const std::uint32_t plain = id3v2::ReadBigEndian(data, layout.size_offset(), 4);
      if (IsFrameIdAt(data, std::uint64_t{plain} + header, 4)) size = plain;
    }
  }
  const std::uint8_t format = layout.flag_bytes == 2 ? data[layout.flags_offset() + 1] : 0;
  const bool v4 = walk.major >= 4;
  const bool length_indicator = v4 && (format & id3v2::kV4FrameDataLength);
  if (!IsFrameIdAt(data, 0, id_bytes) || size <= (length_indicator ? 4u : 0u) || size > data.size) {
    return std::nullopt;
  }
  const Seen passes{static_cast<std::size_t>(size), true};
  if (walk.major < 3) return passes;
  const bool compressed = format & (v4 ? id3v2::kV4FrameCompressed : id3v2::kV3FrameCompressed);
  if (format & (v4 ? id3v2::kV4FrameEncrypted : id3v2::kV3FrameEncrypted)) return passes;
  ByteView frame = data.Sub(header, passes.size);
  id3v2::Bytes resynced;
  if (v4 && (walk.tag_unsync || (format & id3v2::kV4FrameUnsync))) {
    resynced = id3v2::Resynchronise(frame);
    frame = id3v2::View(resynced);
  }
  const ByteView id = data.Sub(0, id_bytes);
  const bool chapter = id_bytes == 4 && std::memcmp(id.data, "CHAP", 4) == 0;
  const bool toc = id_bytes == 4 && std::memcmp(id.data, "CTOC", 4) == 0;
  // TagLib's field data: behind four bytes (the declared size) for compressed frames and
  // frames with a data length indicator.
  const std::size_t skip = (compressed || length_indicator) ? 4 : 0;
  if (frame.size <= skip) return passes;  // TagLib reads no fields
  ByteView fields = frame.Sub(skip, frame.size);
  id3v2::Bytes inflated;
  if (compressed) {
    const std::optional<std::size_t> declared =
        v4 ? (length_indicator ? std::optional<std::size_t>(TagLibSize(frame, 0)) : std::nullopt)
           : std::optional<std::size_t>(id3v2::ReadBigEndian(frame, 0, 4));
    if (!chapter && !toc) {
      return Seen{passes.size, id3v2::CompressedFrameFits(id, fields, declared, walk.budget)};
    }
    auto data_inflated = id3v2::InflateFrame(id, fields, declared, walk.budget);
    if (!data_inflated) return Seen{passes.size, false};
    inflated = std::move(*data_inflated);
    fields = id3v2::View(inflated);
  } else if (length_indicator) {
    fields = fields.Sub(0, TagLibSize(frame, 0));
  }
  if (chapter || toc) return Seen{passes.size, EmbeddedFramesFit(fields, toc, walk, depth + 1)};
  return passes;
}

// Behind the terminated ISO-8859-1 string at `pos`, as TagLib reads one: where there is no
// terminator it reads an empty string and stays.
constexpr std::size_t BehindString(ByteView fields, std::size_t pos) {
  for (std::size_t i = pos; i < fields.size; ++i) {
    if (fields[i] == 0) return i + 1;
  }
  return pos;
}

// The frames embedded in a CHAP or CTOC frame's fields, walked as TagLib walks them.
bool EmbeddedFramesFit(ByteView fields, bool toc, const Walk& walk, int depth) {
  std::size_t pos = 0;
  if (toc) {
    if (fields.size < 6) return true;
    pos = BehindString(fields, 0);
    if (pos + 2 > fields.size) return true;
    const std::size_t entries = fields[pos + 1];
    pos += 2;
    for (std::size_t i = 0; i < entries; ++i) pos = BehindString(fields, pos);
  } else {
    if (fields.size < 18) return true;
    pos = BehindString(fields, 0) + 16;
  }
  const std::size_t header = id3v2::FrameLayoutFor(walk.major).header_bytes();
  if (pos >= fields.size || fields.size - pos < header) return true;
  if (depth > kMaxEmbeddedDepth) return false;
  const std::size_t room = fields.size - pos - header;
  std::size_t at = 0;
  while (at < room) {
    const auto seen = SeeFrame(fields.Sub(pos + at, fields.size), walk, depth);
    if (!seen) return true;
    if (!seen->fits) return false;
    at += seen->size + header;
  }
  return true;
}

}  // namespace

std::optional<std::vector<BytePatch>> GuardTagBody(const id3v2::TagHeader& header, ByteView body) {
  std::vector<BytePatch> patches;
  if (header.major < 3) return patches;  // no frame flags, no compressed frames
  const bool resynced = header.major == 3 && (header.flags & id3v2::kTagUnsync);
  id3v2::Bytes storage;
  ByteView data = body;
  if (resynced) {
    storage = id3v2::Resynchronise(body);
    data = id3v2::View(storage);
  }
  InflateBudget budget(id3v2::kHeaderBytes + std::uint64_t{body.size});
  const Walk walk{header.major, (header.flags & id3v2::kTagUnsync) != 0, &budget};
  std::size_t pos = 0;
  std::size_t length = data.size;
  // TagLib reads the extended header's size as syncsafe in every version, and the footer flag
  // in every version.
  if ((header.flags & id3v2::kTagExtended) && data.size >= 4) {
    const std::size_t extended = TagLibSize(data, 0);
    if (extended <= data.size) {
      pos += extended;
      length -= extended;
    }
  }
  if ((header.flags & id3v2::kTagFooter) && length >= id3v2::kFooterBytes) {
    length -= id3v2::kFooterBytes;
  }
  const std::size_t frame_header = id3v2::FrameLayoutFor(header.major).header_bytes();
  std::vector<std::size_t> flags;  // offsets of both flag bytes of each failing frame, in `data`
  while ((length < frame_header || pos < length - frame_header) && pos < data.size &&
         data[pos] != 0) {
    const auto seen = SeeFrame(data.Sub(pos, data.size), walk, 0);
    if (!seen) break;
    if (!seen->fits) {
      flags.push_back(pos + frame_header - 2);
      flags.push_back(pos + frame_header - 1);
    }
    pos += seen->size + frame_header;
  }
  const std::vector<std::size_t> at = resynced ? id3v2::RawOffsets(body, flags) : flags;
  if (at.size() != flags.size()) return std::nullopt;
  const bool v4 = header.major >= 4;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::uint8_t bit = i % 2 == 0
                                 ? (v4 ? kV4DiscardOnAlter : kV3DiscardOnAlter)
                                 : (v4 ? id3v2::kV4FrameEncrypted : id3v2::kV3FrameEncrypted);
    const std::uint8_t value = static_cast<std::uint8_t>(body[at[i]] | bit);
    // A 0xFF made in front of a 0x00 would swallow that byte when the tag is resynchronised.
    if (resynced && value == 0xFF && body[at[i]] != 0xFF && at[i] + 1 < body.size &&
        body[at[i] + 1] == 0x00) {
      return std::nullopt;
    }
    patches.push_back(BytePatch{at[i], value});
  }
  return patches;
}

TagLib::ByteVector FrameGuardView::readBlock(unsigned long length) {
  const long at = stream_->tell();
  TagLib::ByteVector block = stream_->readBlock(length);
  const std::optional<id3v2::TagHeader> header = std::exchange(header_, std::nullopt);
  if (header && at == body_at_ && length == header->body_size && !block.isEmpty()) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(block.data());
    const auto patches = GuardTagBody(*header, ByteView{bytes, block.size()});
    if (!patches) {
      refused_ = true;
      std::memset(bytes, 0, block.size());  // nothing of it reaches TagLib
    } else {
      for (const BytePatch& patch : *patches) bytes[patch.offset] = patch.value;
    }
  } else if (block.size() == id3v2::kHeaderBytes) {
    header_ = id3v2::ParseTagHeader(
        ByteView{reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
    body_at_ = at + static_cast<long>(id3v2::kHeaderBytes);
  }
  return block;
}

void FrameGuardView::writeBlock(const TagLib::ByteVector& data) {
  header_.reset();
  stream_->writeBlock(data);
}

void FrameGuardView::insert(const TagLib::ByteVector& data, unsigned long start,
                            unsigned long replace) {
  header_.reset();
  stream_->insert(data, start, replace);
}

void FrameGuardView::removeBlock(unsigned long start, unsigned long length) {
  header_.reset();
  stream_->removeBlock(start, length);
}

void FrameGuardView::truncate(long length) {
  header_.reset();
  stream_->truncate(length);
}

}  // namespace zolmp3::tag_library
