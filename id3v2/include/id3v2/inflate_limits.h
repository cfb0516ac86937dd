// How far a compressed ID3v2 frame may inflate: a cap for each kind of frame, the size the frame
// declares, and a budget for the whole tag, so that a load never holds more than a bounded
// multiple of the tags it reads. Pure functions and constants.
#ifndef ZOLMP3INFO_ID3V2_INFLATE_LIMITS_H
#define ZOLMP3INFO_ID3V2_INFLATE_LIMITS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v2/bytes.h"

namespace zolmp3::id3v2 {

// The caps. Text frames (T***, W***, COMM, USLT, SYLT, USER, IPLS) hold names, dates and lyrics:
// a whole book of lyrics is well under 1 MiB, so more is a bomb. Binary frames (APIC, GEOB, PRIV,
// anything else) hold pictures and files: cover art runs to a few MB and rarely past 20 MB, and
// 64 MiB is what the load has always allowed. The tag as a whole may inflate to 16 times its own
// size (text compresses 3 to 10 times, pictures not at all; zlib's most is about 1000 times) or
// 16 MiB, whichever is more, and never past 256 MiB, the largest tag body a syncsafe size names.
inline constexpr std::size_t kTextInflateCap = std::size_t{1} << 20;
inline constexpr std::size_t kBinaryInflateCap = std::size_t{64} << 20;
inline constexpr std::size_t kTagInflateFloor = std::size_t{16} << 20;
inline constexpr std::size_t kTagInflateRatio = 16;
inline constexpr std::size_t kTagInflateCap = std::size_t{256} << 20;

// Whether frame `id` (three or four bytes) holds text only.
constexpr bool IsTextKind(ByteView id) {
  if (id.size < 3) return false;
  if (id[0] == 'T' || id[0] == 'W') return true;
  constexpr const char* kText[] = {"COMM", "USLT", "SYLT", "USER", "IPLS",
                                   "COM",  "ULT",  "SLT",  "IPL"};
  for (const char* name : kText) {
    std::size_t length = 0;
    while (name[length] != '\0') ++length;
    if (length != id.size && !(length == 3 && id.size == 4 && id[3] == 0)) continue;
    bool same = true;
    for (std::size_t i = 0; i < length; ++i) same = same && id[i] == name[i];
    if (same) return true;
  }
  return false;
}

// The most that frame `id` may inflate to.
constexpr std::size_t FrameInflateCap(ByteView id) {
  return IsTextKind(id) ? kTextInflateCap : kBinaryInflateCap;
}

// The most that the frames of a tag of `tag_bytes` bytes may inflate to together.
constexpr std::size_t TagInflateBudget(std::uint64_t tag_bytes) {
  const std::uint64_t scaled =
      std::min<std::uint64_t>(tag_bytes, kTagInflateCap) * kTagInflateRatio;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(scaled, kTagInflateFloor), kTagInflateCap));
}

// What is left of the budget as frames inflate: of one tag, or of tags read one after another
// (the leading tags of a file), which share one budget as if they were one tag.
struct InflateBudget {
  std::uint64_t tag_bytes;
  std::size_t used = 0;
  std::size_t left;

  explicit constexpr InflateBudget(std::uint64_t bytes)
      : tag_bytes(bytes), left(TagInflateBudget(bytes)) {}

  // Another tag of `bytes` bytes joins the budget.
  constexpr void AddTag(std::uint64_t bytes) {
    tag_bytes += bytes;
    const std::size_t total = TagInflateBudget(tag_bytes);
    left = total > used ? total - used : 0;
  }

  // The most that frame `id` may inflate to now; `declared` is the size the frame names for its
  // inflated data (ID3v2.3's decompressed size, ID3v2.4's data length indicator), when it names
  // one.
  constexpr std::size_t LimitFor(ByteView id, std::optional<std::size_t> declared) const {
    const std::size_t cap = std::min(FrameInflateCap(id), left);
    return declared ? std::min(cap, *declared) : cap;
  }

  // Whether a frame that inflated to `inflated` bytes is kept: within its limit and as large as
  // it declares. A kept frame's bytes are taken from the budget.
  constexpr bool Accept(ByteView id, std::optional<std::size_t> declared, std::size_t inflated) {
    if (inflated > LimitFor(id, declared) || (declared && inflated != *declared)) return false;
    left -= inflated;
    used += inflated;
    return true;
  }
};

}  // namespace zolmp3::id3v2

#endif
