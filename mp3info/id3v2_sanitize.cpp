#include "id3v2_sanitize.h"

#include "frame_text.h"
#include "id3lib_frames.h"
#include "v23_frames.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "id3v2/frame_header.h"
#include "id3v2/frame_strings.h"
#include "id3v2/inflate.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"

namespace zolmp3::mp3info {
namespace {

using id3v2::Append;
using id3v2::FrameLayout;
using id3v2::InflateBudget;
using id3v2::IsSyncsafe;
using id3v2::kHeaderBytes;
using id3v2::ReadBigEndian;
using id3v2::ReadSyncsafe;
using id3v2::Resynchronise;
using id3v2::TagHeader;

// Largest tag body (a syncsafe 28-bit size).
constexpr std::size_t kMaxBodyBytes = id3v2::kMaxSyncsafe;
// Fields left as they were from this size on are viewed in the tag rather than copied.
constexpr std::size_t kViewedFieldBytes = 4096;

// One tag's rewrite: what its compressed frames may still inflate to, where they are kept for a
// save (none kept when null), the frames held in part and the pieces of the result.
struct Rewrite {
  InflateBudget& budget;
  std::vector<CompressedFrame>* compressed;
  ByteView tag;
  const std::vector<FileTail>* tails;
  RewrittenTag& result;
  std::uint64_t elsewhere = 0;  // bytes of the result's body held outside its `bytes`

  // The rest in the file of the frame whose data (as held in `tag`) is `data`; none (size 0)
  // for frames held whole.
  Segment TailOf(ByteView data) const {
    if (tails == nullptr || data.data < tag.data || data.data > tag.data + tag.size) return {};
    const auto end = static_cast<std::size_t>(data.data + data.size - tag.data);
    const auto found =
        std::lower_bound(tails->begin(), tails->end(), end,
                         [](const FileTail& tail, std::size_t at) { return tail.data_end < at; });
    if (found == tails->end() || found->data_end != end) return {};
    return Segment::File(found->file_offset, found->bytes);
  }

  void Keep(Bytes given, Bytes written) {
    if (compressed != nullptr && !written.empty()) {
      compressed->push_back(CompressedFrame{std::move(given), std::move(written)});
    }
  }
};

// The layout id3lib reads for a tag of version `major`: ID3v2.4 frames as ID3v2.3 ones (plain
// sizes, ID3v2.3 flag positions).
constexpr FrameLayout Id3libLayout(int major) {
  return major == 2 ? id3v2::kFrameLayoutV2 : id3v2::kFrameLayoutV3;
}

constexpr bool IsFrameId(ByteView bytes, std::size_t offset, std::size_t count) {
  if (offset + count > bytes.size) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!id3v2::IsFrameIdByte(bytes[offset + i])) return false;
  }
  return true;
}

// One frame of a tag body, pointing into the body.
struct RawFrame {
  ByteView id;
  std::uint8_t flags[2] = {0, 0};
  ByteView data;
};

// Whether a frame (or padding, or the end) may start at `offset`: used to choose between
// syncsafe and plain ID3v2.4 frame sizes (some writers store plain ones).
bool FrameMayStartAt(ByteView frames, std::uint64_t offset) {
  if (offset == frames.size) return true;
  if (offset > frames.size) return false;
  if (frames[offset] == 0) return true;
  return IsFrameId(frames, offset, 4) &&
         offset + id3v2::kFrameLayoutV4.header_bytes() <= frames.size;
}

// The frame size of an ID3v2.4 frame header at `offset`.
std::optional<std::uint32_t> V4FrameSize(ByteView frames, std::size_t offset) {
  constexpr FrameLayout kLayout = id3v2::kFrameLayoutV4;
  const std::size_t data_start = offset + kLayout.header_bytes();
  const std::uint32_t plain = ReadBigEndian(frames, offset + kLayout.size_offset(), 4);
  const bool plain_fits = plain <= frames.size - data_start;
  if (IsSyncsafe(frames, offset + kLayout.size_offset())) {
    const std::uint32_t safe = id3v2::ReadFrameSize(frames, offset, kLayout);
    const bool safe_fits = safe <= frames.size - data_start;
    if (safe_fits && (FrameMayStartAt(frames, std::uint64_t{data_start} + safe) || !plain_fits ||
                      !FrameMayStartAt(frames, std::uint64_t{data_start} + plain))) {
      return safe;
    }
  }
  if (plain_fits) return plain;
  return std::nullopt;
}

// The well-formed frames at the start of `frames`, up to padding, garbage or a frame that runs
// past the end.
std::vector<RawFrame> WalkFrames(ByteView frames, int major) {
  const FrameLayout layout = id3v2::FrameLayoutFor(major);
  std::vector<RawFrame> result;
  std::size_t offset = 0;
  while (frames.size - offset >= layout.header_bytes() && frames[offset] != 0 &&
         IsFrameId(frames, offset, layout.id_bytes)) {
    std::uint32_t size = 0;
    if (major == 4) {
      const auto v4_size = V4FrameSize(frames, offset);
      if (!v4_size) break;
      size = *v4_size;
    } else {
      size = id3v2::ReadFrameSize(frames, offset, layout);
    }
    const std::size_t data_start = offset + layout.header_bytes();
    if (size > frames.size - data_start) break;
    RawFrame frame;
    frame.id = frames.Sub(offset, layout.id_bytes);
    for (std::size_t i = 0; i < layout.flag_bytes; ++i) {
      frame.flags[i] = frames[offset + layout.flags_offset() + i];
    }
    frame.data = frames.Sub(data_start, size);
    result.push_back(frame);
    offset = data_start + size;
  }
  return result;
}

// The fields id3lib parses from a frame's data: behind the encryption method and group bytes
// that the (ID3v2.3) flags announce.
ByteView FieldData(ByteView data, const std::uint8_t flags[2]) {
  const std::size_t skip = ((flags[1] & id3v2::kV3FrameEncrypted) ? 1 : 0) +
                           ((flags[1] & id3v2::kV3FrameGrouped) ? 1 : 0);
  return data.Sub(skip, data.size);
}

// id3lib looks a four-byte id up as a C string, so that one of three characters and a NUL
// ("CDM\0") names an ID3v2.2 frame for it in a tag of any version, read with that frame's fields:
// a compressed meta frame it never ends reading, an "IPL" list on half a UTF-16 unit. No such id
// is a valid one, and the rewrite's walk of the frames ends there.
constexpr bool Id3libReadsAsV22Id(ByteView id) {
  return id.size == 4 && id[3] == 0 && id[0] != 0 && id[1] != 0 && id[2] != 0;
}

// Walks frame headers the way id3lib does (no check of the identifier) and reports whether it
// would meet one it cannot read safely: one that makes it decompress (a flagged frame, or an
// ID3v2.2 "CDM" frame), one it reads with ID3v2.2 fields, or a UTF-16 string with a dangling
// byte at the frame's end.
bool Id3libWouldStumble(ByteView frames, int major) {
  const FrameLayout layout = Id3libLayout(major);
  std::uint64_t offset = 0;
  while (offset + layout.header_bytes() <= frames.size && frames[offset] != 0) {
    const ByteView id = frames.Sub(static_cast<std::size_t>(offset), layout.id_bytes);
    const std::uint32_t size =
        id3v2::ReadFrameSize(frames, static_cast<std::size_t>(offset), layout);
    const std::uint64_t data_start = offset + layout.header_bytes();
    const ByteView data = frames.Sub(static_cast<std::size_t>(data_start), size);
    std::uint8_t flags[2] = {0, 0};
    if (major == 2) {
      if (std::memcmp(id.data, "CDM", 3) == 0) return true;
    } else {
      if (Id3libReadsAsV22Id(id)) return true;
      flags[0] = frames[offset + layout.flags_offset()];
      flags[1] = frames[offset + layout.flags_offset() + 1];
      if (flags[1] & id3v2::kV3FrameCompressed) return true;
    }
    const ByteView fields = FieldData(data, flags);
    if (HasOddUtf16Tail(id, fields, major) || HasNewEncoding(id, fields, major) ||
        !IsWellFormed(id, fields, major) || id3v2::HasUnmarkedUtf16Text(id, fields, major)) {
      return true;
    }
    offset = data_start + size;
  }
  return false;
}

// Appends a frame in the layout that id3lib reads for the tag's major version (ID3v2.4 frames
// with plain sizes and ID3v2.3 flag positions). False when the tag body would grow too large.
// `elsewhere` counts the bytes of the body held outside `body` (viewed, RewrittenTag); with
// `view_data`, `data` is not copied but added to `pieces`, and so is a frame's `tail`.
bool AppendFrame(Bytes* body, ByteView id, const std::uint8_t flags[2], int major, ByteView prefix,
                 ByteView data, std::uint64_t elsewhere = 0,
                 std::vector<RewrittenTag::Viewed>* pieces = nullptr, bool view_data = false,
                 Segment tail = {}) {
  const FrameLayout layout = Id3libLayout(major);
  const std::uint64_t size = std::uint64_t{prefix.size} + data.size + tail.size();
  if (major == 2 && size > 0xFFFFFF) return false;
  if (body->size() + elsewhere + layout.header_bytes() + size > kMaxBodyBytes) return false;
  id3v2::AppendFrameHeader(body, id, static_cast<std::uint32_t>(size), layout, flags[0], flags[1]);
  Append(body, prefix);
  if (view_data) {
    pieces->push_back(RewrittenTag::Viewed{body->size(), Segment::Memory(data)});
  } else {
    Append(body, data);
  }
  if (tail.size() > 0) {
    // Where id3lib's windows over the frame's data and the tag's body begin, when no read of
    // the frame's own starts there; body->size() counts the tag header.
    if (Id3libReadsFirstFieldByteByByte(id)) {
      tail.frame_data_lead = std::uint64_t{prefix.size} + data.size;
      tail.tag_body_lead = body->size() + elsewhere + (view_data ? data.size : 0) - kHeaderBytes;
    }
    pieces->push_back(RewrittenTag::Viewed{body->size(), tail});
  }
  return true;
}

// The frame's fields as id3lib is to read them: re-encoded, cut to whole UTF-16 units, and
// nullopt (dropped) when they are still not what id3lib expects. A view of `fields` where they
// stay as they are, else of `changed`: each step copies only where it changes the bytes, so
// that a picture's data is not copied here at all.
std::optional<ByteView> ReadableFieldsIn(ByteView id, ByteView fields, int major, bool reencode,
                                         Bytes* changed) {
  ByteView current = fields;
  if (reencode && HasNewEncoding(id, fields, major)) {
    auto text = ReencodeText(id, fields, major);
    if (!text) return std::nullopt;
    *changed = std::move(*text);
    current = View(*changed);
  }
  current = CutFixedEnd(id, current);
  if (HasOddUtf16Tail(id, current, major)) {
    auto even = EvenUtf16Tail(id, current, major);
    if (!even) return std::nullopt;
    *changed = std::move(*even);
    current = View(*changed);
  }
  if (!IsWellFormed(id, current, major)) return std::nullopt;
  if (reencode && id3v2::HasUnmarkedUtf16Text(id, current, major)) {
    *changed = mp3info::MarkUtf16Strings(id, current, major);
    current = View(*changed);
  }
  return current;
}

void AppendV2Frames(Bytes* body, ByteView frames, int depth, Rewrite& rewrite);

// An ID3v2.2.1 compressed meta frame holds further frames: method 'z', the inflated size, then
// a zlib stream. Its frames join the tag; anything else is dropped.
void AppendV2MetaFrame(Bytes* body, const RawFrame& frame, int depth, Rewrite& rewrite) {
  const ByteView data = frame.data;
  if (depth > 0 || data.size < 5 || data[0] != 'z') return;
  const std::size_t declared = ReadBigEndian(data, 1, 4);
  const auto inflated =
      id3v2::InflateFrame(frame.id, data.Sub(5, data.size), declared, &rewrite.budget);
  if (inflated) AppendV2Frames(body, View(*inflated), depth + 1, rewrite);
}

void AppendV2Frames(Bytes* body, ByteView frames, int depth, Rewrite& rewrite) {
  for (const RawFrame& frame : WalkFrames(frames, 2)) {
    if (std::memcmp(frame.id.data, "CDM", 3) == 0) {
      AppendV2MetaFrame(body, frame, depth, rewrite);
    } else {
      Bytes changed;
      const Segment tail = rewrite.TailOf(frame.data);
      if (const auto data = ReadableFieldsIn(frame.id, frame.data, 2, true, &changed)) {
        if (AppendFrame(body, frame.id, frame.flags, 2, ByteView{}, *data, rewrite.elsewhere,
                        &rewrite.result.viewed, false, tail)) {
          rewrite.elsewhere += tail.size();
        }
      }
    }
  }
}

// The ID3v2.3 frame `frame` as it stands.
Bytes V3FrameBytes(const RawFrame& frame) {
  Bytes out;
  id3v2::AppendFrameHeader(&out, frame.id, static_cast<std::uint32_t>(frame.data.size),
                           id3v2::kFrameLayoutV3, frame.flags[0], frame.flags[1]);
  Append(&out, frame.data);
  return out;
}

void AppendV3Frame(Bytes* body, const RawFrame& frame, Rewrite& rewrite) {
  const std::uint8_t flags[2] = {
      static_cast<std::uint8_t>(frame.flags[0] & id3v2::kV3FrameStatusMask),
      static_cast<std::uint8_t>(frame.flags[1] &
                                (id3v2::kV3FrameEncrypted | id3v2::kV3FrameGrouped))};
  const bool encrypted = frame.flags[1] & id3v2::kV3FrameEncrypted;
  if (!(frame.flags[1] & id3v2::kV3FrameCompressed)) {
    const ByteView fields = FieldData(frame.data, flags);
    const ByteView prefix = frame.data.Sub(0, frame.data.size - fields.size);
    // Encrypted data cannot be re-encoded; id3lib still parses it as fields.
    Bytes changed;
    const Segment tail = rewrite.TailOf(frame.data);
    if (const auto data = ReadableFieldsIn(frame.id, fields, 3, !encrypted, &changed)) {
      if (AppendFrame(body, frame.id, flags, 3, prefix, *data, rewrite.elsewhere,
                      &rewrite.result.viewed, false, tail)) {
        rewrite.elsewhere += tail.size();
      }
    }
    return;
  }
  // Compressed: inflated size, then the encryption method and group bytes the flags announce.
  // Encrypted data cannot be inflated; such frames are left out. A save writes every compressed
  // frame back as it was.
  Bytes given;
  const std::size_t prefix_bytes = (frame.flags[1] & id3v2::kV3FrameGrouped) ? 1 : 0;
  if (!encrypted && frame.data.size >= 4 + prefix_bytes) {
    const std::size_t declared = ReadBigEndian(frame.data, 0, 4);
    auto inflated = id3v2::InflateFrame(frame.id, frame.data.Sub(4 + prefix_bytes, frame.data.size),
                                        declared, &rewrite.budget);
    Bytes changed;
    const auto data =
        inflated ? ReadableFieldsIn(frame.id, View(*inflated), 3, true, &changed) : std::nullopt;
    const std::size_t start = body->size();
    const bool appended =
        data && AppendFrame(body, frame.id, flags, 3, frame.data.Sub(4, prefix_bytes), *data);
    // The inflated data is in the body now: gone before it is copied again.
    inflated.reset();
    changed = Bytes();
    if (appended) given.assign(body->begin() + static_cast<std::ptrdiff_t>(start), body->end());
  }
  rewrite.Keep(std::move(given), V3FrameBytes(frame));
}

std::vector<V3Frame> V3Frames(ByteView frames, bool tag_unsync, int depth, Rewrite& rewrite);

// CHAP and CTOC frames hold frames of their own, in the tag's layout: those become ID3v2.3
// frames as well. A sub-frame area that is not all frames and padding stays as it is: nullopt
// (the fields unchanged) then, and for other frames.
std::optional<Bytes> WithV3SubFrames(const V3Frame& frame, int depth, Rewrite& rewrite) {
  const auto offset = SubFramesOffset(frame);
  if (!offset || depth > 0) return std::nullopt;
  const ByteView fields = frame.Fields();
  const ByteView area = fields.Sub(*offset, fields.size);
  std::size_t walked = 0;
  for (const RawFrame& sub : WalkFrames(area, 4)) {
    walked = static_cast<std::size_t>(sub.data.data + sub.data.size - area.data);
  }
  for (std::size_t i = walked; i < area.size; ++i) {
    if (area[i] != 0) return std::nullopt;
  }
  Bytes out(fields.data, fields.data + *offset);
  for (const V3Frame& sub : ToV23Frames(V3Frames(area, false, depth + 1, rewrite))) {
    if (!AppendFrame(&out, ByteView{sub.id.data(), sub.id.size()}, sub.flags.data(), 3,
                     View(sub.prefix), sub.Fields())) {
      return std::nullopt;
    }
  }
  return out;
}

// The ID3v2.3 frame `frame` (an ID3v2.3 form) as id3lib is given it.
Bytes V3FrameBytes(const V3Frame& frame) {
  Bytes out;
  id3v2::AppendFrameHeader(&out, ByteView{frame.id.data(), frame.id.size()},
                           static_cast<std::uint32_t>(frame.prefix.size() + frame.Fields().size),
                           id3v2::kFrameLayoutV3, frame.flags[0], frame.flags[1]);
  Append(&out, View(frame.prefix));
  Append(&out, frame.Fields());
  return out;
}

// The compressed ID3v2.3 frame for ID3v2.4 frame `frame`, whose zlib data `zlib` inflates to
// `inflated` bytes; `flags` and `prefix` as for its ID3v2.3 form. Empty when it would not fit.
Bytes CompressedV3Frame(const RawFrame& frame, const std::uint8_t flags[2], ByteView prefix,
                        std::size_t inflated, ByteView zlib) {
  const std::uint64_t size = std::uint64_t{4} + prefix.size + zlib.size;
  if (size > kMaxBodyBytes || inflated > UINT32_MAX) return Bytes();
  Bytes out;
  id3v2::AppendFrameHeader(&out, frame.id, static_cast<std::uint32_t>(size), id3v2::kFrameLayoutV3,
                           flags[0],
                           static_cast<std::uint8_t>(flags[1] | id3v2::kV3FrameCompressed));
  id3v2::AppendBigEndian(&out, static_cast<std::uint32_t>(inflated), 4);
  Append(&out, prefix);
  Append(&out, zlib);
  return out;
}

// `data` compressed with zlib.
Bytes Deflate(ByteView data) {
  uLongf size = compressBound(static_cast<uLong>(data.size));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data, static_cast<uLong>(data.size), Z_BEST_COMPRESSION) !=
      Z_OK) {
    return Bytes();
  }
  out.resize(size);
  return out;
}

// An ID3v2.4 frame in the ID3v2.3 layout id3lib reads: resynchronised, inflated and re-encoded,
// with ID3v2.3 flags; nullopt when it cannot be read.
std::optional<V3Frame> V3FormOf(const RawFrame& frame, bool tag_unsync, int depth,
                                Rewrite& rewrite) {
  const std::uint8_t format = frame.flags[1];
  Bytes resynced;
  ByteView data = frame.data;
  if (tag_unsync || (format & id3v2::kV4FrameUnsync)) {
    resynced = Resynchronise(data);
    data = View(resynced);
  }
  // The bytes the format flags add, in ID3v2.4 order: group, encryption method, data length.
  std::size_t offset = 0;
  std::array<std::uint8_t, 2> prefix{};
  std::size_t prefix_bytes = 0;
  std::uint8_t group = 0;
  const bool grouped = format & id3v2::kV4FrameGrouped;
  const bool encrypted = format & id3v2::kV4FrameEncrypted;
  if (grouped) {
    if (data.size < offset + 1) return std::nullopt;
    group = data[offset++];
  }
  if (encrypted) {
    if (data.size < offset + 1) return std::nullopt;
    prefix[prefix_bytes++] = data[offset++];
  }
  if (grouped) prefix[prefix_bytes++] = group;  // id3lib reads the method before the group
  std::optional<std::size_t> declared;
  if (format & id3v2::kV4FrameDataLength) {
    if (data.size < offset + 4 || !IsSyncsafe(data, offset)) return std::nullopt;
    declared = ReadSyncsafe(data, offset);
    offset += 4;
  }
  const ByteView payload = data.Sub(offset, data.size);
  const std::uint8_t flags[2] = {
      static_cast<std::uint8_t>((frame.flags[0] << 1) & id3v2::kV3FrameStatusMask),
      static_cast<std::uint8_t>((encrypted ? id3v2::kV3FrameEncrypted : 0) |
                                (grouped ? id3v2::kV3FrameGrouped : 0))};
  const ByteView prefix_view{prefix.data(), prefix_bytes};
  // Encrypted data can be neither inflated nor re-encoded; id3lib still parses it as fields.
  if (encrypted && (format & id3v2::kV4FrameCompressed)) return std::nullopt;
  const bool compressed = format & id3v2::kV4FrameCompressed;
  std::optional<Bytes> inflated;
  ByteView content = payload;
  if (compressed) {
    inflated = id3v2::InflateFrame(frame.id, payload, declared, &rewrite.budget);
    if (!inflated) {
      // Left out; a save writes it back as it was where its size is known.
      if (depth == 0 && declared) {
        rewrite.Keep(Bytes(), CompressedV3Frame(frame, flags, prefix_view, *declared, payload));
      }
      return std::nullopt;
    }
    content = View(*inflated);
  }
  V3Frame out;
  const auto fields = ReadableFieldsIn(frame.id, content, 3, !encrypted, &out.fields);
  if (!fields) return std::nullopt;
  std::copy(frame.id.data, frame.id.data + out.id.size(), out.id.begin());
  out.flags = {flags[0], flags[1]};
  out.prefix.assign(prefix_view.data, prefix_view.data + prefix_view.size);
  if (fields->data != out.fields.data()) {
    // Fields left as they are view the tag's bytes, which outlive the frame; those in a buffer
    // of this function's are copied.
    if (resynced.empty() && !inflated) {
      out.fields.clear();
      out.borrowed = *fields;
    } else {
      out.fields.assign(fields->data, fields->data + fields->size);
    }
  } else {
    out.fields.resize(fields->size);
  }
  // Held in part: the rest follows the fields, which every step above changes only in front of
  // it.
  if (resynced.empty() && !inflated) out.tail = rewrite.TailOf(frame.data);
  if (!encrypted) {
    if (auto with_sub_frames = WithV3SubFrames(out, depth, rewrite)) {
      out.fields = std::move(*with_sub_frames);
      out.borrowed = ByteView{};
    }
  }
  if (compressed && depth == 0) {
    // The zlib data as it was, unless the fields id3lib is given differ from what it holds.
    const ByteView given = out.Fields();
    const bool same =
        given.size == content.size && std::equal(given.data, given.data + given.size, content.data);
    const Bytes again = same ? Bytes() : Deflate(given);
    const ByteView zlib = same ? payload : View(again);
    if (zlib.size > 0) {
      rewrite.Keep(V3FrameBytes(out),
                   CompressedV3Frame(frame, flags, prefix_view, given.size, zlib));
    }
  }
  return out;
}

std::vector<V3Frame> V3Frames(ByteView frames, bool tag_unsync, int depth, Rewrite& rewrite) {
  std::vector<V3Frame> out;
  for (const RawFrame& frame : WalkFrames(frames, 4)) {
    if (auto v3 = V3FormOf(frame, tag_unsync, depth, rewrite)) out.push_back(std::move(*v3));
  }
  return out;
}

// The frames area of a tag body: behind the extended header, resynchronised where the whole
// body is (ID3v2.2 and ID3v2.3). Empty when the extended header does not fit.
ByteView FramesArea(ByteView body, const TagHeader& header, Bytes* storage) {
  ByteView data = body;
  if (header.major < 4 && (header.flags & id3v2::kTagUnsync)) {
    *storage = Resynchronise(body);
    data = View(*storage);
  }
  if (header.major == 2 && (header.flags & id3v2::kTagExtended)) {
    return ByteView{};  // a whole-tag compression without a defined method: nothing to read
  }
  if (!(header.flags & id3v2::kTagExtended)) return data;
  if (data.size < 4) return ByteView{};
  std::uint64_t skip = 0;
  if (header.major == 3) {
    skip = std::uint64_t{4} + ReadBigEndian(data, 0, 4);
  } else {
    if (!IsSyncsafe(data, 0)) return ByteView{};
    skip = ReadSyncsafe(data, 0);
  }
  if (skip > data.size) return ByteView{};
  return data.Sub(static_cast<std::size_t>(skip), data.size);
}

bool NeedsRewrite(ByteView body, const TagHeader& header) {
  if (header.major == 4) return true;  // id3lib reads no ID3v2.4 tag at all
  if (header.major == 3 && (header.flags & id3v2::kTagExtended)) return true;
  Bytes storage;
  ByteView frames = body;
  if (header.flags & id3v2::kTagUnsync) {
    storage = Resynchronise(body);
    frames = View(storage);
  }
  return Id3libWouldStumble(frames, header.major);
}

}  // namespace

std::vector<Segment> RewrittenTag::Segments() const {
  std::vector<Segment> segments;
  std::size_t at = 0;
  for (const Viewed& piece : viewed) {
    if (piece.at > at) segments.push_back(Segment::Memory(View(bytes).Sub(at, piece.at - at)));
    if (piece.piece.size() > 0) segments.push_back(piece.piece);
    at = piece.at;
  }
  if (bytes.size() > at)
    segments.push_back(Segment::Memory(View(bytes).Sub(at, bytes.size() - at)));
  return segments;
}

std::uint64_t RewrittenTag::size() const {
  std::uint64_t total = bytes.size();
  for (const Viewed& piece : viewed) total += piece.piece.size();
  return total;
}

bool RewrittenTag::ViewsTag() const {
  return std::any_of(viewed.begin(), viewed.end(),
                     [](const Viewed& piece) { return !piece.piece.in_file(); });
}

std::optional<Bytes> SanitizeTag(ByteView tag, std::vector<CompressedFrame>* compressed,
                                 InflateBudget* budget) {
  auto rewritten = RewriteTag(tag, compressed, budget);
  if (!rewritten) return std::nullopt;
  if (rewritten->viewed.empty()) return std::move(rewritten->bytes);
  Bytes out;
  out.reserve(static_cast<std::size_t>(rewritten->size()));
  for (const Segment& segment : rewritten->Segments()) Append(&out, segment.bytes);
  return out;
}

std::optional<RewrittenTag> RewriteTag(ByteView tag, std::vector<CompressedFrame>* compressed,
                                       InflateBudget* budget, const std::vector<FileTail>* tails) {
  const auto header = id3v2::ParseTagHeader(tag);
  if (!header) return std::nullopt;
  const bool known = (header->major == 2 && header->minor <= 1) ||
                     (header->major == 3 && header->minor == 0) ||
                     (header->major == 4 && header->minor == 0);
  if (!known) return std::nullopt;
  const ByteView body = tag.Sub(kHeaderBytes, header->body_size);
  if (!NeedsRewrite(body, *header)) return std::nullopt;

  Bytes storage;
  const ByteView frames = FramesArea(body, *header, &storage);
  InflateBudget own(tag.size);
  RewrittenTag result;
  Rewrite rewrite{budget != nullptr ? *budget : own, compressed, tag, tails, result};
  Bytes& out = result.bytes;
  out.assign(kHeaderBytes, 0);
  std::uint64_t& viewed = rewrite.elsewhere;  // bytes of the body in result.viewed
  if (header->major == 2) {
    AppendV2Frames(&out, frames, 0, rewrite);
  } else if (header->major == 3) {
    for (const RawFrame& frame : WalkFrames(frames, 3)) AppendV3Frame(&out, frame, rewrite);
  } else {
    const bool unsync = (header->flags & id3v2::kTagUnsync) != 0;
    for (V3Frame& frame : ToV23Frames(V3Frames(frames, unsync, 0, rewrite))) {
      // Large fields, a picture's say, stay where they are: in the tag, or moved into the
      // result; small ones are copied.
      const bool view = frame.Fields().size >= kViewedFieldBytes;
      if (view && frame.borrowed.data == nullptr) {
        result.held.push_back(std::move(frame.fields));
        frame.borrowed = View(result.held.back());
      }
      const ByteView fields = frame.Fields();
      if (AppendFrame(&out, ByteView{frame.id.data(), frame.id.size()}, frame.flags.data(), 3,
                      View(frame.prefix), fields, viewed, &result.viewed, view, frame.tail)) {
        viewed += (view ? fields.size : 0) + frame.tail.size();
      }
    }
  }
  // Pad to the original extent so that whatever follows keeps its offset.
  std::uint64_t extent = id3v2::TagBytesIn(*header, tag.size, id3v2::PastEnd::kToEnd);
  if (tails != nullptr) {
    for (const FileTail& tail : *tails) extent += tail.bytes;
  }
  const std::uint64_t wanted = std::min<std::uint64_t>(
      std::max<std::uint64_t>(extent, out.size() + viewed), kHeaderBytes + kMaxBodyBytes);
  if (out.size() + viewed < wanted) out.resize(static_cast<std::size_t>(wanted - viewed), 0);
  const std::uint8_t kept_flags = header->major == 2 ? 0 : header->flags & id3v2::kTagExperimental;
  // ID3v2.4 tags become ID3v2.3 ones, the newest that id3lib 3.8.3 reads.
  const std::uint8_t major = header->major == 4 ? 3 : header->major;
  const std::uint8_t minor = header->major == 4 ? 0 : header->minor;
  const auto prefix = id3v2::TagHeaderBytes(TagHeader{
      major, minor, kept_flags, static_cast<std::uint32_t>(out.size() + viewed - kHeaderBytes)});
  std::copy(prefix.begin(), prefix.end(), out.begin());
  return result;
}

}  // namespace zolmp3::mp3info
