#include "frame_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "id3v2/frame_strings.h"
#include "text/codec.h"

namespace zolmp3::mp3info {
namespace {

using id3v2::EncodedStart;
using id3v2::kLatin1;
using id3v2::kUtf16;
using id3v2::kUtf16Be;
using id3v2::kUtf8;
using Layout = id3v2::StringLayout;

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
  const auto unchanged = [data] { return Bytes(data.data, data.data + data.size); };
  if (data.size == 0 || (data[0] != kUtf16Be && data[0] != kUtf8)) return unchanged();
  if (id3v2::IsUnhandledTextFrame(id)) return std::nullopt;
  const auto layout = id3v2::StringLayoutFor(id, major);
  if (!layout) return unchanged();  // no encoding byte in this frame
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
    if (id3v2::FrameIdIs(id, kind.short_id) || id3v2::FrameIdIs(id, kind.long_id)) {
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
    if (id3v2::FrameIdIs(id, kind.short_id) || id3v2::FrameIdIs(id, kind.long_id)) {
      std::size_t pos = 0;
      return SkipLatin1(data, &pos, kind.latin1_strings, kind.fixed_bytes);
    }
  }
  const auto layout = id3v2::StringLayoutFor(id, major);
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
  return id3v2::IsUnhandledTextFrame(id) || id3v2::StringLayoutFor(id, major).has_value();
}

bool HasOddUtf16Tail(ByteView id, ByteView data, int major) {
  if (data.size == 0 || data[0] < kUtf16 || data[0] > kUtf8) return false;
  if (id3v2::IsUnhandledTextFrame(id)) return true;
  const auto layout = id3v2::StringLayoutFor(id, major);
  return layout && OddUtf16Byte(data, *layout) < data.size;
}

ByteView CutFixedEnd(ByteView id, ByteView data) {
  return data.Sub(0, FixedEndLength(id, data));
}

std::optional<Bytes> EvenUtf16Tail(ByteView id, ByteView data, int major) {
  Bytes out(data.data, data.data + data.size);
  if (!HasOddUtf16Tail(id, data, major)) return out;
  if (id3v2::IsUnhandledTextFrame(id)) return std::nullopt;
  out.erase(out.begin() +
            static_cast<std::ptrdiff_t>(OddUtf16Byte(data, *id3v2::StringLayoutFor(id, major))));
  return out;
}

std::optional<std::size_t> LeadingFieldBytes(ByteView id, ByteView head, int major) {
  if (id3v2::IsUnhandledTextFrame(id)) return std::nullopt;
  // The rewrite reads these whole: chapters' sub-frames, an ID3v2.2 meta frame's compressed ones.
  for (const char* name : {"CHAP", "CTOC"}) {
    if (id3v2::FrameIdIs(id, name)) return std::nullopt;
  }
  if (major == 2 && id3v2::FrameIdIs(id, "CDM")) return std::nullopt;
  for (const FixedEnd& kind : kFixedEnds) {
    if (id3v2::FrameIdIs(id, kind.short_id) || id3v2::FrameIdIs(id, kind.long_id)) {
      return std::nullopt;
    }
  }
  std::size_t pos = 0;
  for (const BinaryKind& kind : kBinaryKinds) {
    if (id3v2::FrameIdIs(id, kind.short_id) || id3v2::FrameIdIs(id, kind.long_id)) {
      if (!SkipLatin1(head, &pos, kind.latin1_strings, kind.fixed_bytes)) return std::nullopt;
      return pos;
    }
  }
  const auto layout = id3v2::StringLayoutFor(id, major);
  if (!layout) return 0;  // read by none of them
  if (!layout->raw_rest || head.size == 0) return std::nullopt;
  pos = 1;
  if (!SkipLatin1(head, &pos, layout->latin1_strings, layout->fixed_bytes)) return std::nullopt;
  // Two-byte units for UTF-16, as IsWellFormed and ReencodeText read them. UTF-8 text ends at a
  // NUL for ReencodeText; IsWellFormed's reading of it in two-byte units matters nowhere, since
  // such a frame is re-encoded before anything else is asked of it.
  const std::uint8_t encoding = head[0];
  const bool wide = encoding == kUtf16 || encoding == kUtf16Be;
  for (std::size_t i = 0; i < layout->strings; ++i) {
    if (wide) {
      while (pos + 1 < head.size && (head[pos] != 0 || head[pos + 1] != 0)) pos += 2;
      if (pos + 1 >= head.size) return std::nullopt;
      pos += 2;
    } else {
      while (pos < head.size && head[pos] != 0) ++pos;
      if (pos >= head.size) return std::nullopt;
      ++pos;
    }
  }
  return pos;
}

Bytes MarkUtf16Strings(ByteView id, ByteView data, int major) {
  if (!IsWellFormed(id, data, major)) return Bytes(data.data, data.data + data.size);
  return id3v2::MarkUtf16Strings(id, data, major);
}

}  // namespace zolmp3::mp3info
