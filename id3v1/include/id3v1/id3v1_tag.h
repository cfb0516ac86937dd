// The 128-byte ID3v1 tag at the end of a file: "TAG", title, artist, album (30 bytes each),
// year (4), comment (30, or 28 and a track byte behind a zero: ID3v1.1) and a genre byte.
// Text is Latin-1, padded with zeros.
#ifndef ZOLMP3INFO_ID3V1_ID3V1_TAG_H
#define ZOLMP3INFO_ID3V1_ID3V1_TAG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "id3v2/bytes.h"

namespace zolmp3::id3v1 {

inline constexpr std::size_t kTagBytes = 128;
inline constexpr std::size_t kTextBytes = 30;
inline constexpr std::size_t kYearBytes = 4;
inline constexpr std::size_t kTitleOffset = 3;
inline constexpr std::size_t kArtistOffset = kTitleOffset + kTextBytes;
inline constexpr std::size_t kAlbumOffset = kArtistOffset + kTextBytes;
inline constexpr std::size_t kYearOffset = kAlbumOffset + kTextBytes;
inline constexpr std::size_t kCommentOffset = kYearOffset + kYearBytes;
inline constexpr std::size_t kV11CommentBytes = kTextBytes - 2;
// Written without a track: the last comment byte stays zero, as readers that take it for an
// ID3v1.1 track number (mutagen does) then find none.
inline constexpr std::size_t kV10CommentBytes = kTextBytes - 1;
inline constexpr std::size_t kTrackOffset = kCommentOffset + kTextBytes - 1;
inline constexpr std::size_t kGenreOffset = kTagBytes - 1;

using TagBytes = std::array<std::uint8_t, kTagBytes>;

// Whether `bytes` start with an ID3v1 tag: 128 bytes or more, "TAG" first.
constexpr bool StartsTag(id3v2::ByteView bytes) {
  return bytes.size >= kTagBytes && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G';
}

// Whether `bytes` (the last 128 bytes of a file) are an ID3v1 tag.
constexpr bool IsTag(id3v2::ByteView bytes) {
  return bytes.size == kTagBytes && StartsTag(bytes);
}

// Whether a tag holds a track number (ID3v1.1): a zero byte ahead of a non-zero one at the
// comment's end.
constexpr bool HasTrack(id3v2::ByteView tag) {
  return tag[kTrackOffset - 1] == 0 && tag[kTrackOffset] != 0;
}

// A tag's values. Text is UTF-8 in and out.
struct Values {
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string comment;
  int track = 0;  // 1-255 in an ID3v1.1 tag, else 0
  std::uint8_t genre = 255;
};

// The values of a tag: text up to its first zero, trailing spaces dropped.
std::optional<Values> ParseTag(id3v2::ByteView bytes);

// The tag of `values`: each text in Latin-1 ("?" for a character Latin-1 lacks), cut at whole
// characters to its field. A track of 1-255 makes an ID3v1.1 tag (a 28-byte comment); other
// tracks are left out (a 29-byte comment). Text that is not UTF-8 is read leniently.
TagBytes RenderTag(const Values& values);

// The track number of a tag's track text ("3", "3/12"): its leading digits when they make
// 1-255, else 0.
int TrackNumberOf(std::string_view utf8_text);

}  // namespace zolmp3::id3v1

#endif
