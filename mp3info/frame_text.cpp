#include "frame_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/codec.h"

namespace zolmp3::mp3info {
namespace {

constexpr std::uint8_t kLatin1 = 0;
constexpr std::uint8_t kUtf16 = 1;
constexpr std::uint8_t kUtf16Be = 2;
constexpr std::uint8_t kUtf8 = 3;

// The parts of a frame behind its encoding byte, in order.
struct Layout {
  std::size_t latin1_strings;  // terminated ISO-8859-1 strings (MIME types)
  std::size_t fixed_bytes;     // language codes, picture types
  std::size_t strings;         // encoded strings; 0 means every string to the end
  bool raw_rest;               // binary data or a URL follows
};

struct FrameKind {
  const char* short_id;  // ID3v2.2
  const char* long_id;   // ID3v2.3 and later
  Layout v2_layout;      // in an ID3v2.2 tag
  Layout layout;         // in a later tag
};

// Frames whose first byte is a text encoding. Text frames (T***, TXXX included) are all strings.
// id3lib finds a frame by its identifier up to the first NUL and by either name, so "PIC\0" in
// an ID3v2.3 tag is a picture frame with the ID3v2.3 layout.
constexpr Layout kStrings{0, 0, 0, false};
constexpr Layout kLanguageStrings{0, 3, 0, false};
constexpr FrameKind kKinds[] = {
    {"COM", "COMM", kLanguageStrings, kLanguageStrings},
    {"ULT", "USLT", kLanguageStrings, kLanguageStrings},
    {"", "USER", kLanguageStrings, kLanguageStrings},
    {"WXX", "WXXX", {0, 0, 1, true}, {0, 0, 1, true}},
    {"PIC", "APIC", {0, 4, 1, true}, {1, 1, 1, true}},
    {"GEO", "GEOB", {1, 0, 2, true}, {1, 0, 2, true}},
    {"IPL", "IPLS", kStrings, kStrings},
    {"SLT", "SYLT", {0, 5, 1, true}, {0, 5, 1, true}},
    {"", "OWNE", {1, 8, 0, false}, {1, 8, 0, false}},
};
// Frames with an encoding byte and a layout not handled here.
constexpr const char* kUnhandled[] = {"COMR"};

// The identifier as id3lib compares it: up to the first NUL.
ByteView Name(ByteView id) {
  std::size_t length = 0;
  while (length < id.size && id[length] != 0) ++length;
  return id.Sub(0, length);
}

bool IdIs(ByteView id, const char* name) {
  const ByteView name_part = Name(id);
  return name[0] != '\0' && name_part.size == std::strlen(name) &&
         std::memcmp(name_part.data, name, name_part.size) == 0;
}

std::optional<Layout> LayoutFor(ByteView id, int major) {
  const ByteView name = Name(id);
  if (name.size >= 3 && name[0] == 'T') return kStrings;
  for (const FrameKind& kind : kKinds) {
    if (IdIs(id, kind.short_id) || IdIs(id, kind.long_id)) {
      return major == 2 ? kind.v2_layout : kind.layout;
    }
  }
  return std::nullopt;
}

bool IsUnhandled(ByteView id) {
  for (const char* name : kUnhandled) {
    if (IdIs(id, name)) return true;
  }
  return false;
}

// Offset of the first encoded string: behind the encoding byte, the ISO-8859-1 strings and the
// fixed bytes.
std::size_t EncodedStart(ByteView data, const Layout& layout) {
  std::size_t pos = 1;
  for (std::size_t i = 0; i < layout.latin1_strings; ++i) {
    while (pos < data.size && data[pos] != 0) ++pos;
    if (pos < data.size) ++pos;
  }
  return std::min(pos + layout.fixed_bytes, data.size);
}

// Where the UTF-16 strings of the layout run into the end of the data with an odd byte left:
// the offset of that byte, or data.size when they do not.
std::size_t OddUtf16Byte(ByteView data, const Layout& layout) {
  std::size_t pos = EncodedStart(data, layout);
  for (std::size_t count = 0; layout.strings == 0 || count < layout.strings; ++count) {
    while (pos + 1 < data.size && (data[pos] != 0 || data[pos + 1] != 0)) pos += 2;
    if (pos + 1 >= data.size) return pos < data.size ? pos : data.size;
    pos += 2;  // the terminator
    if (pos >= data.size) return data.size;
  }
  return data.size;  // the strings ended; binary data or a URL follows
}

std::string_view Chars(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

void Append(Bytes* out, std::string_view bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// One string in the frame's encoding: its characters and whether a terminator ended it.
struct Piece {
  std::u32string text;
  bool terminated = false;
};

// Reads a string of `encoding` (2 or 3) at `*pos`.
Piece ReadEncoded(ByteView data, std::size_t* pos, std::uint8_t encoding) {
  const std::size_t start = *pos;
  Piece piece;
  if (encoding == kUtf8) {
    std::size_t end = start;
    while (end < data.size && data[end] != 0) ++end;
    piece.text = text::DecodeUtf8(Chars(data.Sub(start, end - start)));
    piece.terminated = end < data.size;
    *pos = piece.terminated ? end + 1 : end;
  } else {
    std::size_t end = start;
    while (end + 1 < data.size && (data[end] != 0 || data[end + 1] != 0)) end += 2;
    piece.terminated = end + 1 < data.size;
    // Whole code units only: a dangling last byte is dropped, as EvenUtf16Tail drops it from
    // the older encodings, rather than shown as U+FFFD.
    const std::size_t length = (piece.terminated ? end : data.size) - start;
    piece.text = text::DecodeUtf16(Chars(data.Sub(start, length - length % 2)),
                                   text::ByteOrder::kBig, text::Bom::kNone);
    *pos = piece.terminated ? end + 2 : data.size;
  }
  return piece;
}

void AppendEncoded(Bytes* out, const Piece& piece, std::uint8_t encoding) {
  if (encoding == kLatin1) {
    Append(out, text::EncodeLatin1(piece.text));
    if (piece.terminated) out->push_back(0);
    return;
  }
  // Encoding 1: UTF-16 behind a byte order mark, little-endian.
  Append(out, text::EncodeUtf16(piece.text, text::ByteOrder::kLittle, text::WriteBom::kYes));
  if (piece.terminated) {
    out->push_back(0);
    out->push_back(0);
  }
}

}  // namespace

std::optional<Bytes> ReencodeText(ByteView id, ByteView data, int major) {
  const Bytes unchanged(data.data, data.data + data.size);
  if (data.size == 0 || (data[0] != kUtf16Be && data[0] != kUtf8)) return unchanged;
  if (IsUnhandled(id)) return std::nullopt;
  const auto layout = LayoutFor(id, major);
  if (!layout) return unchanged;  // no encoding byte in this frame
  const std::uint8_t encoding = data[0];
  std::size_t pos = 1;
  Bytes head;  // the ISO-8859-1 strings and fixed bytes, copied as they are
  for (std::size_t i = 0; i < layout->latin1_strings; ++i) {
    const std::size_t start = pos;
    while (pos < data.size && data[pos] != 0) ++pos;
    if (pos < data.size) ++pos;
    head.insert(head.end(), data.data + start, data.data + pos);
  }
  const std::size_t fixed = std::min(layout->fixed_bytes, data.size - pos);
  head.insert(head.end(), data.data + pos, data.data + pos + fixed);
  pos += fixed;
  std::vector<Piece> pieces;
  while (pos < data.size && (layout->strings == 0 || pieces.size() < layout->strings)) {
    pieces.push_back(ReadEncoded(data, &pos, encoding));
  }
  bool wide = false;
  for (const Piece& piece : pieces) wide = wide || !text::FitsLatin1(piece.text);
  const std::uint8_t target = wide ? kUtf16 : kLatin1;
  Bytes out = {target};
  out.insert(out.end(), head.begin(), head.end());
  for (const Piece& piece : pieces) AppendEncoded(&out, piece, target);
  if (layout->raw_rest) out.insert(out.end(), data.data + pos, data.data + data.size);
  return out;
}

namespace {

// Frames without an encoding byte that start with ISO-8859-1 strings and fixed bytes.
struct BinaryKind {
  const char* short_id;
  const char* long_id;
  std::size_t latin1_strings;
  std::size_t fixed_bytes;
};
constexpr BinaryKind kBinaryKinds[] = {
    {"", "PRIV", 1, 0}, {"UFI", "UFID", 1, 0}, {"POP", "POPM", 1, 1},
    {"", "GRID", 1, 1}, {"", "ENCR", 1, 1},    {"CRA", "AENC", 1, 4},
};

// Frames whose last field id3lib reads as a fixed number of bytes: anything behind it would be
// read as frames. Their data is cut to that length.
struct FixedEnd {
  const char* short_id;
  const char* long_id;
  std::size_t latin1_strings;
  std::size_t bytes;  // behind the strings
};
constexpr FixedEnd kFixedEnds[] = {
    {"POP", "POPM", 1, 1 + 4},
    {"CNT", "PCNT", 0, 4},
    {"BUF", "RBUF", 0, 3 + 1 + 4},
};

// Whether `count` ISO-8859-1 strings, each ended by a NUL, start at `*pos` (which is moved
// behind them), followed by `fixed` more bytes.
bool SkipLatin1(ByteView data, std::size_t* pos, std::size_t count, std::size_t fixed) {
  for (std::size_t i = 0; i < count; ++i) {
    while (*pos < data.size && data[*pos] != 0) ++*pos;
    if (*pos >= data.size) return false;
    ++*pos;
  }
  if (data.size - *pos < fixed) return false;
  *pos += fixed;
  return true;
}

std::size_t FixedEndLength(ByteView id, ByteView data) {
  for (const FixedEnd& kind : kFixedEnds) {
    if (IdIs(id, kind.short_id) || IdIs(id, kind.long_id)) {
      std::size_t pos = 0;
      if (!SkipLatin1(data, &pos, kind.latin1_strings, 0)) return data.size;
      return std::min(data.size, pos + kind.bytes);
    }
  }
  return data.size;
}

}  // namespace

bool IsWellFormed(ByteView id, ByteView data, int major) {
  if (FixedEndLength(id, data) < data.size) return false;
  for (const BinaryKind& kind : kBinaryKinds) {
    if (IdIs(id, kind.short_id) || IdIs(id, kind.long_id)) {
      std::size_t pos = 0;
      return SkipLatin1(data, &pos, kind.latin1_strings, kind.fixed_bytes);
    }
  }
  const auto layout = LayoutFor(id, major);
  if (!layout) return true;
  if (data.size == 0) return false;
  std::size_t pos = 1;
  if (!SkipLatin1(data, &pos, layout->latin1_strings, layout->fixed_bytes)) return false;
  if (!layout->raw_rest) return true;
  // The strings in front of binary data or a URL must end where id3lib expects them to.
  const bool wide = data[0] >= kUtf16 && data[0] <= kUtf8;
  for (std::size_t i = 0; i < layout->strings; ++i) {
    if (wide) {
      while (pos + 1 < data.size && (data[pos] != 0 || data[pos + 1] != 0)) pos += 2;
      if (pos + 1 >= data.size) return false;
      pos += 2;
    } else {
      while (pos < data.size && data[pos] != 0) ++pos;
      if (pos >= data.size) return false;
      ++pos;
    }
  }
  return true;
}

bool HasNewEncoding(ByteView id, ByteView data, int major) {
  if (data.size == 0 || (data[0] != kUtf16Be && data[0] != kUtf8)) return false;
  return IsUnhandled(id) || LayoutFor(id, major).has_value();
}

bool HasOddUtf16Tail(ByteView id, ByteView data, int major) {
  if (data.size == 0 || data[0] < kUtf16 || data[0] > kUtf8) return false;
  if (IsUnhandled(id)) return true;
  const auto layout = LayoutFor(id, major);
  return layout && OddUtf16Byte(data, *layout) < data.size;
}

Bytes CutFixedEnd(ByteView id, ByteView data) {
  return Bytes(data.data, data.data + FixedEndLength(id, data));
}

std::optional<Bytes> EvenUtf16Tail(ByteView id, ByteView data, int major) {
  Bytes out(data.data, data.data + data.size);
  if (!HasOddUtf16Tail(id, data, major)) return out;
  if (IsUnhandled(id)) return std::nullopt;
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(OddUtf16Byte(data, *LayoutFor(id, major))));
  return out;
}

namespace {

bool HasByteOrderMark(ByteView data, std::size_t at) {
  return data.size - at >= 2 &&
         ((data[at] == 0xFF && data[at + 1] == 0xFE) || (data[at] == 0xFE && data[at + 1] == 0xFF));
}

// The strings a frame whose strings run to its end holds at least: a description and a text,
// or a text alone.
std::size_t LeastStrings(ByteView id) {
  for (const char* name : {"COMM", "USLT", "TXXX"}) {
    if (IdIs(id, name)) return 2;
  }
  return 1;
}

// Walks the strings of a well-formed encoding-1 frame: `visit(start)` for each string's first
// byte, in order. Returns where the strings end, how many there were and whether the last one
// was terminated.
struct StringsWalked {
  std::size_t end;
  std::size_t count;
  bool terminated;
};
template <typename Visit>
StringsWalked WalkUtf16Strings(ByteView data, const Layout& layout, std::size_t pos, Visit visit) {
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

}  // namespace

bool HasUnmarkedUtf16Text(ByteView id, ByteView data, int major) {
  if (data.size == 0 || data[0] != kUtf16 || IsUnhandled(id)) return false;
  const auto layout = LayoutFor(id, major);
  if (!layout || !IsWellFormed(id, data, major)) return false;
  bool unmarked = false;
  WalkUtf16Strings(
      data, *layout, EncodedStart(data, *layout), [&](std::size_t start, std::size_t next) {
        const bool empty = next - start < 2 || (data[start] == 0 && data[start + 1] == 0);
        unmarked = unmarked || (!empty && !HasByteOrderMark(data, start));
      });
  return unmarked;
}

Bytes MarkUtf16Strings(ByteView id, ByteView data, int major) {
  Bytes out(data.data, data.data + data.size);
  if (data.size == 0 || data[0] != kUtf16 || IsUnhandled(id)) return out;
  const auto layout = LayoutFor(id, major);
  if (!layout || !IsWellFormed(id, data, major)) return out;
  // The order id3lib writes in, and the one readers take for a string without a mark.
  const std::string mark = text::EncodeUtf16({}, text::ByteOrder::kLittle, text::WriteBom::kYes);
  const std::size_t start = EncodedStart(data, *layout);
  out.assign(data.data, data.data + start);
  const StringsWalked walked =
      WalkUtf16Strings(data, *layout, start, [&](std::size_t pos, std::size_t next) {
        if (!HasByteOrderMark(data, pos)) Append(&out, mark);
        out.insert(out.end(), data.data + pos, data.data + next);
      });
  // The one string id3lib leaves out: an empty text behind the strings before it.
  if (layout->strings == 0 && walked.terminated && walked.count + 1 == LeastStrings(id)) {
    Append(&out, mark);
  }
  out.insert(out.end(), data.data + walked.end, data.data + data.size);  // binary data or a URL
  return out;
}

}  // namespace zolmp3::mp3info
