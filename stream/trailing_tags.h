// The tags that may follow MPEG audio, found from the end of the file: ID3v1 (the last 128
// bytes), Lyrics3 v1 and v2 (ahead of an ID3v1 tag), APEv1/APEv2 (by their footer) and an
// ID3v2.4 tag with a footer. Pure functions over the bytes each one is known by.
#ifndef ZOLMP3INFO_STREAM_TRAILING_TAGS_H
#define ZOLMP3INFO_STREAM_TRAILING_TAGS_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v1/id3v1_tag.h"
#include "id3v2/bytes.h"
#include "id3v2/tag_header.h"
#include "scan/ape_tag.h"
#include "vbr_header.h"

namespace zolmp3::stream {

inline constexpr std::size_t kId3v1Bytes = id3v1::kTagBytes;

// An ID3v1 tag's minor version from its 128 bytes: 1 when it holds a track number, else 0;
// nothing when they are no tag.
constexpr std::optional<int> Id3v1Version(ByteView tag) {
  if (!id3v1::StartsTag(tag)) return std::nullopt;
  return id3v1::HasTrack(tag) ? 1 : 0;
}

using scan::ApeTag;
using scan::kApeFooterBytes;
using scan::ParseApeFooter;

// Lyrics3: "LYRICSBEGIN", the fields, and "LYRICSEND" (v1, at most 5100 bytes of lyrics) or a
// six-digit size of what precedes it and "LYRICS200" (v2).
inline constexpr std::size_t kLyricsBeginBytes = 11;
inline constexpr std::size_t kLyricsEndBytes = 9;
inline constexpr std::size_t kLyrics3v2TrailerBytes = 6 + kLyricsEndBytes;
inline constexpr std::size_t kLyrics3v1MaxBytes = kLyricsBeginBytes + 5100 + kLyricsEndBytes;

constexpr bool IsLyricsBegin(ByteView bytes) {
  return HasText(bytes, 0, "LYRICSBEGIN");
}
constexpr bool IsLyrics3v1End(ByteView bytes) {
  return HasText(bytes, 0, "LYRICSEND");
}

// The whole tag's size from the 15 bytes that end a Lyrics3 v2 tag; nothing when they end none.
constexpr std::optional<std::uint64_t> Lyrics3v2Bytes(ByteView trailer) {
  if (trailer.size < kLyrics3v2TrailerBytes || !HasText(trailer, 6, "LYRICS200"))
    return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (trailer[i] < '0' || trailer[i] > '9') return std::nullopt;
    size = size * 10 + (trailer[i] - '0');
  }
  if (size < kLyricsBeginBytes) return std::nullopt;
  return size + kLyrics3v2TrailerBytes;
}

// Where in `bytes` (the bytes ahead of "LYRICSEND", at most kLyrics3v1MaxBytes) the last
// "LYRICSBEGIN" starts.
constexpr std::optional<std::size_t> Lyrics3v1Start(ByteView bytes) {
  for (std::size_t at = bytes.size; at-- > 0;) {
    if (IsLyricsBegin(bytes.Sub(at, kLyricsBeginBytes))) return at;
  }
  return std::nullopt;
}

// The extent of the ID3v2.4 tag whose footer is `footer` ("3DI" and the header's fields).
constexpr std::optional<std::uint64_t> Id3v2FooterTagBytes(ByteView footer) {
  if (footer.size < id3v2::kFooterBytes || !HasText(footer, 0, "3DI")) return std::nullopt;
  std::uint8_t as_header[id3v2::kHeaderBytes] = {'I', 'D', '3'};
  for (std::size_t i = 3; i < id3v2::kHeaderBytes; ++i) as_header[i] = footer[i];
  const auto header = id3v2::ParseTagHeader(ByteView{as_header, id3v2::kHeaderBytes});
  if (!header || !id3v2::HasFooter(*header)) return std::nullopt;
  return id3v2::TagExtent(*header);
}

}  // namespace zolmp3::stream

#endif
