/*
 * Reads every frame and field of an ID3 tag through id3lib and reduces what it reads to counters
 * and checksums. WalkTag drives the pass: it iterates over the frames, adds a separate checksum
 * for each field, then folds in the strings from the convenience getters. Unknown frames are
 * counted but their fields are not read.
 */
#include "tag_walk.h"

#include <id3/misc_support.h>

#include <memory>
#include <vector>

namespace zolmp3::fuzz {
namespace {

// Folds bytes into a running checksum.
std::uint64_t Fold(std::uint64_t sum, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Order matters: from zero, bytes 1, 2 give prime + 2, while 2, 1 give 2 * prime + 1. Unsigned
  // overflow simply wraps, and size 0 returns the sum unchanged.
  for (std::size_t i = 0; i < size; ++i) sum = sum * 1099511628211ull + bytes[i];
  return sum;
}

std::uint64_t WalkField(const ID3_Field& field) {
  std::uint64_t sum = field.GetID();
  switch (field.GetType()) {
    case ID3FTY_INTEGER:
      return sum + field.Get();
    case ID3FTY_BINARY: {
      const std::size_t size = field.Size();
      std::vector<uchar> copy(size);
      const std::size_t got = field.Get(copy.data(), copy.size());
      // Clamping to the buffer size keeps Fold in bounds whatever count Get() reports.
      return Fold(sum, copy.data(), got < size ? got : size);
    }
    case ID3FTY_TEXTSTRING: {
      const bool wide = field.GetEncoding() == ID3TE_UTF16 || field.GetEncoding() == ID3TE_UTF16BE;
      if (wide) {
        // id3lib 3.8.3's Unicode getters: Size() counts bytes but Get() copies that many
        // characters, so a host asks for Size() / 2 at most; the per-item form reads a freed
        // string and is not used.
        std::vector<unicode_t> text(1024, 0);
        const std::size_t chars = field.Size() / 2;
        // At most 1023 characters are requested, so the zero-filled last element stays a
        // terminator. A Size() of 10 requests 5.
        const std::size_t got =
            field.Get(text.data(), chars < text.size() ? chars : text.size() - 1);
        return Fold(sum, text.data(), (got < text.size() ? got : text.size()) * sizeof(unicode_t));
      }
      const std::size_t items = field.GetNumTextItems();
      // Caps the work per field at 64 items of up to 1023 characters each.
      for (std::size_t item = 0; item < items && item < 64; ++item) {
        std::vector<char> text(1024, 0);
        const std::size_t got = field.Get(text.data(), text.size() - 1, item);
        sum = Fold(sum, text.data(), got < text.size() ? got : text.size());
      }
      return sum;
    }
    default:
      return sum;
  }
}

// The strings of the convenience getters are new[] allocations the caller frees.
std::uint64_t FoldOwnedString(std::uint64_t sum, char* text) {
  // Null and empty strings both leave the sum as it was.
  if (text == nullptr) return sum;
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  sum = Fold(sum, text, length);
  ID3_FreeString(text);
  return sum;
}

}  // namespace

TagWalk WalkTag(const ID3_Tag& tag) {
  TagWalk walk;
  // An alias, so each update lands in the returned walk.
  std::uint64_t& sum = walk.sum;
  std::unique_ptr<ID3_Tag::ConstIterator> frame_it(tag.CreateIterator());
  while (const ID3_Frame* frame = frame_it->GetNext()) {
    ++walk.frames;
    if (frame->GetID() == ID3FID_NOFRAME) {
      ++walk.unknown_frames;
      continue;
    }
    // Multiplying first makes ids depend on frame order, unlike the plain addition into sum below.
    walk.ids = walk.ids * 1099511628211ull + frame->GetID();
    sum += frame->GetID();
    std::unique_ptr<ID3_Frame::ConstIterator> field_it(frame->CreateIterator());
    while (const ID3_Field* field = field_it->GetNext()) sum += WalkField(*field);
  }
  sum = FoldOwnedString(sum, ID3_GetTitle(&tag));
  sum = FoldOwnedString(sum, ID3_GetArtist(&tag));
  sum = FoldOwnedString(sum, ID3_GetAlbum(&tag));
  sum = FoldOwnedString(sum, ID3_GetYear(&tag));
  sum = FoldOwnedString(sum, ID3_GetComment(&tag));
  sum = FoldOwnedString(sum, ID3_GetTrack(&tag));
  sum = FoldOwnedString(sum, ID3_GetGenre(&tag));
  sum += ID3_GetTrackNum(&tag) + ID3_GetGenreNum(&tag);
  return walk;
}

}  // namespace zolmp3::fuzz
