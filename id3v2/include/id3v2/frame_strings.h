// The strings of ID3v2 frames that carry a text encoding: which frames have them, where they
// start, and the byte order mark of UTF-16 ones (encoding 1), which every reader expects.
#ifndef ZOLMP3INFO_ID3V2_FRAME_STRINGS_H
#define ZOLMP3INFO_ID3V2_FRAME_STRINGS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "id3v2/bytes.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"

namespace zolmp3::id3v2 {

// The first byte of a frame with text: its encoding.
inline constexpr std::uint8_t kLatin1 = 0;
inline constexpr std::uint8_t kUtf16 = 1;    // with a byte order mark
inline constexpr std::uint8_t kUtf16Be = 2;  // ID3v2.4: without one
inline constexpr std::uint8_t kUtf8 = 3;     // ID3v2.4

// The little-endian byte order mark, the order most writers use and readers take for a string
// without one.
inline constexpr std::uint8_t kUtf16LeMark[] = {0xFF, 0xFE};

// The parts of a frame behind its encoding byte, in order.
struct StringLayout {
  std::size_t latin1_strings;  // terminated ISO-8859-1 strings (MIME types)
  std::size_t fixed_bytes;     // language codes, picture types
  std::size_t strings;         // encoded strings; 0 means every string to the end
  bool raw_rest;               // binary data or a URL follows
};

struct TextFrameKind {
  const char* short_id;    // ID3v2.2
  const char* long_id;     // ID3v2.3 and later
  StringLayout v2_layout;  // in an ID3v2.2 tag
  StringLayout layout;     // in a later tag
};

// Frames whose first byte is a text encoding. Text frames (T***, TXXX included) are all strings.
inline constexpr StringLayout kAllStrings{0, 0, 0, false};
inline constexpr StringLayout kLanguageStrings{0, 3, 0, false};
inline constexpr TextFrameKind kTextFrameKinds[] = {
    {"COM", "COMM", kLanguageStrings, kLanguageStrings},
    {"ULT", "USLT", kLanguageStrings, kLanguageStrings},
    {"", "USER", kLanguageStrings, kLanguageStrings},
    {"WXX", "WXXX", {0, 0, 1, true}, {0, 0, 1, true}},
    {"PIC", "APIC", {0, 4, 1, true}, {1, 1, 1, true}},
    {"GEO", "GEOB", {1, 0, 2, true}, {1, 0, 2, true}},
    {"IPL", "IPLS", kAllStrings, kAllStrings},
    {"SLT", "SYLT", {0, 5, 1, true}, {0, 5, 1, true}},
    {"", "OWNE", {1, 8, 0, false}, {1, 8, 0, false}},
};
// Frames with an encoding byte and a layout not handled here.
inline constexpr const char* kUnhandledTextFrames[] = {"COMR"};

// The identifier up to its first NUL (id3lib, and some writers, pad short ones with NULs).
constexpr ByteView FrameName(ByteView id) {
  std::size_t length = 0;
  while (length < id.size && id[length] != 0) ++length;
  return id.Sub(0, length);
}

inline bool FrameIdIs(ByteView id, const char* name) {
  const ByteView name_part = FrameName(id);
  return name[0] != '\0' && name_part.size == std::strlen(name) &&
         std::memcmp(name_part.data, name, name_part.size) == 0;
}

// The layout of frame `id` in a tag of version `major`; nullopt for frames without encoding.
inline std::optional<StringLayout> StringLayoutFor(ByteView id, int major) {
  const ByteView name = FrameName(id);
  if (name.size >= 3 && name[0] == 'T') return kAllStrings;
  for (const TextFrameKind& kind : kTextFrameKinds) {
    if (FrameIdIs(id, kind.short_id) || FrameIdIs(id, kind.long_id)) {
      return major == 2 ? kind.v2_layout : kind.layout;
    }
  }
  return std::nullopt;
}

inline bool IsUnhandledTextFrame(ByteView id) {
  for (const char* name : kUnhandledTextFrames) {
    if (FrameIdIs(id, name)) return true;
  }
  return false;
}

// Offset of the first encoded string: behind the encoding byte, the ISO-8859-1 strings and the
// fixed bytes.
constexpr std::size_t EncodedStart(ByteView data, const StringLayout& layout) {
  std::size_t pos = 1;
  for (std::size_t i = 0; i < layout.latin1_strings; ++i) {
    while (pos < data.size && data[pos] != 0) ++pos;
    if (pos < data.size) ++pos;
  }
  return std::min(pos + layout.fixed_bytes, data.size);
}

constexpr bool HasByteOrderMark(ByteView data, std::size_t at) {
  return at <= data.size && data.size - at >= 2 &&
         ((data[at] == 0xFF && data[at + 1] == 0xFE) || (data[at] == 0xFE && data[at + 1] == 0xFF));
}

// Where the strings of an encoding-1 frame ended, how many there were and whether the last one
// was terminated.
struct StringsWalked {
  std::size_t end;
  std::size_t count;
  bool terminated;
};

// Walks the UTF-16 strings from `pos`: `visit(start, next)` for each, `next` the offset behind
// its terminator (or the end of the data).
template <typename Visit>
StringsWalked WalkUtf16Strings(ByteView data, const StringLayout& layout, std::size_t pos,
                               Visit visit) {
  std::size_t count = 0;
  bool terminated = true;
  while (pos < data.size && terminated && (layout.strings == 0 || count < layout.strings)) {
    std::size_t end = pos;
    while (end + 1 < data.size && (data[end] != 0 || data[end + 1] != 0)) end += 2;
    terminated = end + 1 < data.size;
    const std::size_t next = terminated ? end + 2 : data.size;
    visit(pos, next);
    pos = next;
    ++count;
  }
  return StringsWalked{pos, count, terminated};
}

// The strings a frame whose strings run to its end holds at least: a description and a text,
// or a text alone.
inline std::size_t LeastStrings(ByteView id) {
  for (const char* name : {"COMM", "USLT", "TXXX"}) {
    if (FrameIdIs(id, name)) return 2;
  }
  return 1;
}

// Whether frame `id` (of ID3v2.`major`) holds a non-empty UTF-16 string without a byte order
// mark.
inline bool HasUnmarkedUtf16Text(ByteView id, ByteView data, int major) {
  if (data.size == 0 || data[0] != kUtf16 || IsUnhandledTextFrame(id)) return false;
  const auto layout = StringLayoutFor(id, major);
  if (!layout) return false;
  bool unmarked = false;
  WalkUtf16Strings(
      data, *layout, EncodedStart(data, *layout), [&](std::size_t start, std::size_t next) {
        const bool empty = next - start < 2 || (data[start] == 0 && data[start + 1] == 0);
        unmarked = unmarked || (!empty && !HasByteOrderMark(data, start));
      });
  return unmarked;
}

// The data of frame `id` (of ID3v2.`major`) with the little-endian mark in front of every
// encoding-1 string that lacks one, the empty ones included, and as the whole of an empty last
// string that is left out (an empty text behind a description). Strings that carry a mark,
// other encodings and frames whose layout is not known here come back unchanged.
inline Bytes MarkUtf16Strings(ByteView id, ByteView data, int major) {
  Bytes out(data.data, data.data + data.size);
  if (data.size == 0 || data[0] != kUtf16 || IsUnhandledTextFrame(id)) return out;
  const auto layout = StringLayoutFor(id, major);
  if (!layout) return out;
  const std::size_t start = EncodedStart(data, *layout);
  out.assign(data.data, data.data + start);
  const auto mark = [&out] {
    out.insert(out.end(), std::begin(kUtf16LeMark), std::end(kUtf16LeMark));
  };
  const StringsWalked walked =
      WalkUtf16Strings(data, *layout, start, [&](std::size_t pos, std::size_t next) {
        if (!HasByteOrderMark(data, pos)) mark();
        out.insert(out.end(), data.data + pos, data.data + next);
      });
  if (layout->strings == 0 && walked.terminated && walked.count + 1 == LeastStrings(id)) mark();
  out.insert(out.end(), data.data + walked.end, data.data + data.size);  // binary data or a URL
  return out;
}

// An ID3v2.3 or ID3v2.4 tag (`tag`: its header, body and footer) with the byte order mark put
// in front of every non-empty UTF-16 string that lacks one, frame and tag sizes following; the
// padding stays. nullopt when no string lacks a mark, and for what is left as it stands: other
// versions, unsynchronised tags, extended headers, footers, and compressed, encrypted or
// unsynchronised frames, whose bytes are not plain strings.
inline std::optional<Bytes> MarkTagUtf16Strings(ByteView tag) {
  const std::optional<TagHeader> header = ParseTagHeader(tag);
  if (!header || (header->major != 3 && header->major != 4)) return std::nullopt;
  if ((header->flags & (kTagUnsync | kTagExtended)) != 0 || HasFooter(*header)) return std::nullopt;
  if (TagExtent(*header) > tag.size) return std::nullopt;
  const ByteView body = tag.Sub(kHeaderBytes, header->body_size);
  const FrameLayout layout = FrameLayoutFor(header->major);
  const std::uint8_t opaque =
      header->major == 3
          ? (kV3FrameCompressed | kV3FrameEncrypted)
          : (kV4FrameCompressed | kV4FrameEncrypted | kV4FrameUnsync | kV4FrameDataLength);
  Bytes frames;
  bool changed = false;
  std::size_t pos = 0;
  while (pos + layout.header_bytes() <= body.size && IsFrameIdByte(body[pos])) {
    const ByteView id = body.Sub(pos, layout.id_bytes);
    const std::size_t size = ReadFrameSize(body, pos, layout);
    const std::size_t data_start = pos + layout.header_bytes();
    if (size > body.size - data_start) return std::nullopt;  // a frame cut short: left alone
    const ByteView data = body.Sub(data_start, size);
    const std::uint8_t flag0 = body[pos + layout.flags_offset()];
    const std::uint8_t flag1 = body[pos + layout.flags_offset() + 1];
    if ((flag1 & opaque) == 0 && HasUnmarkedUtf16Text(id, data, header->major)) {
      const Bytes marked = MarkUtf16Strings(id, data, header->major);
      AppendFrameHeader(&frames, id, static_cast<std::uint32_t>(marked.size()), layout, flag0,
                        flag1);
      frames.insert(frames.end(), marked.begin(), marked.end());
      changed = true;
    } else {
      Append(&frames, body.Sub(pos, layout.header_bytes() + size));
    }
    pos = data_start + size;
  }
  if (!changed) return std::nullopt;
  Append(&frames, body.Sub(pos, body.size - pos));  // the padding
  if (frames.size() > kMaxSyncsafe) return std::nullopt;
  TagHeader grown = *header;
  grown.body_size = static_cast<std::uint32_t>(frames.size());
  const auto head = TagHeaderBytes(grown);
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

}  // namespace zolmp3::id3v2

#endif
