/*
 * Converts between the fixed 128-byte ID3v1 block and a struct of UTF-8 values. Reading checks the
 * block once and then cuts each field out by offset; writing starts from a zeroed block and lays
 * Latin-1 text over it. Both directions decide on a track number before handling the comment,
 * because the track takes its space from that field.
 */
#include "id3v1/id3v1_tag.h"

#include <algorithm>
#include <string_view>

#include "text/codec.h"

namespace zolmp3::id3v1 {
namespace {

// The text of a field: up to its first zero, trailing spaces dropped, as UTF-8.
std::string FieldText(id3v2::ByteView bytes, std::size_t offset, std::size_t size) {
  const id3v2::ByteView field = bytes.Sub(offset, size);
  // The zero is found first and spaces are trimmed back from there, so bytes behind the zero never
  // matter.
  std::size_t length = 0;
  while (length < field.size && field[length] != 0) ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  return text::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(field.data), length));
}

// `utf8` in Latin-1 into the field at `offset`: whole characters, at most `size` of them (one
// byte each), up to a NUL.
void PutText(TagBytes* tag, std::size_t offset, std::size_t size, std::string_view utf8) {
  std::u32string code_points = text::DecodeUtf8(utf8);
  code_points = code_points.substr(0, code_points.find(U'\0'));
  // Cutting code points before encoding keeps the copy below inside the field.
  if (code_points.size() > size) code_points.resize(size);
  const std::string latin1 = text::EncodeLatin1(code_points);
  std::copy(latin1.begin(), latin1.end(), tag->begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::optional<Values> ParseTag(id3v2::ByteView bytes) {
  // The exact size check makes the unchecked indexing below valid.
  if (!IsTag(bytes)) return std::nullopt;
  Values values;
  values.title = FieldText(bytes, kTitleOffset, kTextBytes);
  values.artist = FieldText(bytes, kArtistOffset, kTextBytes);
  values.album = FieldText(bytes, kAlbumOffset, kTextBytes);
  values.year = FieldText(bytes, kYearOffset, kYearBytes);
  const bool v11 = HasTrack(bytes);
  values.comment = FieldText(bytes, kCommentOffset, v11 ? kV11CommentBytes : kTextBytes);
  values.track = v11 ? bytes[kTrackOffset] : 0;
  values.genre = bytes[kGenreOffset];
  return values;
}

TagBytes RenderTag(const Values& values) {
  // Zero-filled, so short texts are already padded.
  TagBytes tag{};
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  PutText(&tag, kTitleOffset, kTextBytes, values.title);
  PutText(&tag, kArtistOffset, kTextBytes, values.artist);
  PutText(&tag, kAlbumOffset, kTextBytes, values.album);
  PutText(&tag, kYearOffset, kYearBytes, values.year);
  // 0 means no track, and 256 would not fit the byte.
  const bool v11 = values.track >= 1 && values.track <= 255;
  PutText(&tag, kCommentOffset, v11 ? kV11CommentBytes : kV10CommentBytes, values.comment);
  if (v11) tag[kTrackOffset] = static_cast<std::uint8_t>(values.track);
  tag[kGenreOffset] = values.genre;
  return tag;
}

int TrackNumberOf(std::string_view utf8_text) {
  while (!utf8_text.empty() && utf8_text.front() == ' ') utf8_text.remove_prefix(1);
  int number = 0;
  std::size_t digits = 0;
  for (char c : utf8_text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Leaving inside the loop keeps long digit runs from overflowing: "256" gives 0, "3/12" gives
    // 3.
    if (number > 255) return 0;
    ++digits;
  }
  return digits > 0 && number >= 1 ? number : 0;
}

}  // namespace zolmp3::id3v1
