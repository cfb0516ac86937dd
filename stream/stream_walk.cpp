#include "stream_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "frame_crc.h"
#include "frame_fields.h"
#include "free_format.h"
#include "id3v2/tag_header.h"
#include "scan/frame_confirm.h"
#include "trailing_tags.h"
#include "vbr_header.h"

namespace zolmp3::stream {
namespace {

using Problem = CMp3Stream::ProblemKind;
using scan::kFrameHeaderBytes;

// The bytes a step looks at from one offset on: a confirmed run of the longest frames, free
// format included.
constexpr std::size_t kLookBytes = 32 * 1024;
static_assert(kLookBytes >= scan::kRunRoomBytes + scan::kFrameHeaderBytes);
static_assert(kLookBytes >= kMaxFreeFormatBytes + 4 * (kMaxFreeFormatBytes + 4) + 4);
// The bytes a step from frame to frame looks at: the longest frame, free format included, and
// the next header.
constexpr std::size_t kFrameLookBytes = 8 * 1024;
static_assert(kFrameLookBytes >= kMaxFreeFormatBytes + 4 + 2 * scan::kFrameHeaderBytes);
static_assert(kFrameLookBytes >= scan::kMaxFrameBytes + scan::kFrameHeaderBytes);
// How many frames ahead of the walk their headers are fetched into the cache.
constexpr std::size_t kPrefetchFrames = 8;
// What a block keeps behind the offset it moves to: more than the longest frame.
constexpr std::size_t kBehindBytes = 8 * 1024;
static_assert(kBehindBytes > kMaxFreeFormatBytes + 4 && kBehindBytes > scan::kMaxFrameBytes);

// Where a block starts: a multiple of this, as the block's address is, so that each read copies
// between equally aligned addresses (the kernel's copy out of the page cache runs several times
// slower on some processors when page-aligned file bytes go to a misaligned address).
constexpr std::size_t kBlockAlignment = 64;

// Blocks read at once: in exact mode large ones (the whole file is read, in as few calls as the
// processor's caches allow); in fast mode, which reads little more than the start of the
// audio, the least a step's look needs.
constexpr std::size_t kExactBlockBytes = 128 * 1024;
constexpr std::size_t kFastBlockBytes = kLookBytes + kBehindBytes + kBlockAlignment;

// A block of the file in memory, read anew when a step looks past it: the file is read in
// large blocks, about once, and never held whole.
class FileWindow {
 public:
  FileWindow(const platform::ReadOnlyFile& file, std::size_t block_bytes)
      : file_(file),
        storage_(new std::uint8_t[block_bytes + kBlockAlignment]),
        block_(
            storage_.get() +
            (kBlockAlignment - reinterpret_cast<std::uintptr_t>(storage_.get()) % kBlockAlignment)),
        block_bytes_(block_bytes) {}

  // The bytes from `offset` on, up to `end` and at least `look` of them where there are that
  // many; empty at `end` or when a read fails (failed()).
  ByteView At(std::uint64_t offset, std::uint64_t end, std::size_t look = kLookBytes) {
    if (offset >= end || failed_) return {};
    const std::uint64_t want = std::min<std::uint64_t>(look, end - offset);
    if (offset < base_ || offset + want > base_ + filled_) {
      // Going on forward keeps the bytes of the block from a little behind `offset` (where a
      // search after lost sync starts again: inside the frame before) and reads only new ones.
      std::size_t kept = 0;
      std::uint64_t start = offset - offset % kBlockAlignment;
      if (offset >= base_ && offset < base_ + filled_) {
        start = std::max(base_, (offset - std::min<std::uint64_t>(offset, kBehindBytes)) /
                                    kBlockAlignment * kBlockAlignment);
        kept = static_cast<std::size_t>(base_ + filled_ - start);
        std::memmove(block_, block_ + (start - base_), kept);
      }
      base_ = start;
      filled_ = static_cast<std::size_t>(
          std::min<std::uint64_t>(block_bytes_, file_.size_bytes() - start));
      if (!file_.ReadAt(base_ + kept, block_ + kept, filled_ - kept)) {
        failed_ = true;
        filled_ = 0;
        return {};
      }
    }
    const std::size_t skip = static_cast<std::size_t>(offset - base_);
    const std::uint64_t in_block = filled_ - skip;
    return ByteView{block_ + skip,
                    static_cast<std::size_t>(std::min<std::uint64_t>(in_block, end - offset))};
  }
  bool failed() const { return failed_; }

 private:
  const platform::ReadOnlyFile& file_;
  std::unique_ptr<std::uint8_t[]> storage_;  // not cleared: only what is read is looked at
  std::uint8_t* block_;                      // storage_'s first aligned byte
  std::size_t block_bytes_;
  std::uint64_t base_ = 0;  // a multiple of kBlockAlignment
  std::size_t filled_ = 0;
  bool failed_ = false;
};

class Problems {
 public:
  explicit Problems(std::vector<CMp3Stream::Problem>* list) : list_(list) {}
  void Add(Problem kind, std::uint64_t offset, std::string detail) {
    if (list_->size() < kMaxProblems) {
      list_->push_back({kind, offset, std::move(detail)});
    } else {
      ++left_out_;
    }
  }
  // Sorts them into file order and says in the last one how many were left out.
  void Finish() {
    std::stable_sort(list_->begin(), list_->end(),
                     [](const CMp3Stream::Problem& a, const CMp3Stream::Problem& b) {
                       return a.offset_bytes < b.offset_bytes;
                     });
    if (left_out_ > 0) {
      list_->back().detail += "; " + std::to_string(left_out_) + " more problems not listed";
    }
  }

 private:
  std::vector<CMp3Stream::Problem>* list_;
  std::uint64_t left_out_ = 0;
};

void AddTag(StreamReport* report, CMp3Stream::TagKind kind, std::uint64_t offset,
            std::uint64_t size, int version) {
  if (report->tags.size() < kMaxTags) report->tags.push_back({kind, offset, size, version});
}

void SortTags(StreamReport* report) {
  std::stable_sort(report->tags.begin(), report->tags.end(),
                   [](const CMp3Stream::Tag& a, const CMp3Stream::Tag& b) {
                     return a.offset_bytes < b.offset_bytes;
                   });
}

// The file's last bytes, read once: the trailing tags are known by a few bytes each at the end.
class TailReader {
 public:
  TailReader(const platform::ReadOnlyFile& file, std::uint64_t audio_start) : file_(file) {
    const std::uint64_t size = file.size_bytes();
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - audio_start, sizeof bytes_));
    if (file.ReadAt(size - count, bytes_, count)) {
      start_ = size - count;
      count_ = count;
    }
  }
  bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    if (offset >= start_ && count <= count_ && offset - start_ <= count_ - count) {
      std::memcpy(out, bytes_ + (offset - start_), count);
      return true;
    }
    return file_.ReadAt(offset, out, count);
  }

 private:
  const platform::ReadOnlyFile& file_;
  std::uint8_t bytes_[512];
  std::uint64_t start_ = 0;
  std::size_t count_ = 0;
};

// Finds the tags behind the audio from the end of the file on and returns where they start.
// Each tag is looked for by the few bytes that end it; the chain is bounded.
std::uint64_t TrailingTagsStart(const platform::ReadOnlyFile& file, std::uint64_t audio_start,
                                StreamReport* report) {
  std::uint64_t end = file.size_bytes();
  TailReader tail(file, audio_start);
  std::uint8_t bytes[kId3v1Bytes];
  if (end - audio_start >= kId3v1Bytes && tail.Read(end - kId3v1Bytes, bytes, kId3v1Bytes)) {
    if (const auto version = Id3v1Version(ByteView{bytes, kId3v1Bytes})) {
      end -= kId3v1Bytes;
      AddTag(report, CMp3Stream::TagKind::kId3v1, end, kId3v1Bytes, *version);
      // Lyrics3 v1 is known by its end marker right ahead of an ID3v1 tag only.
      if (end - audio_start >= kLyricsBeginBytes + kLyricsEndBytes &&
          tail.Read(end - kLyricsEndBytes, bytes, kLyricsEndBytes) &&
          IsLyrics3v1End(ByteView{bytes, kLyricsEndBytes})) {
        const std::uint64_t room = std::min<std::uint64_t>(end - audio_start, kLyrics3v1MaxBytes);
        std::vector<std::uint8_t> lyrics(static_cast<std::size_t>(room - kLyricsEndBytes));
        if (tail.Read(end - room, lyrics.data(), lyrics.size())) {
          if (const auto start = Lyrics3v1Start(ByteView{lyrics.data(), lyrics.size()})) {
            const std::uint64_t offset = end - room + *start;
            AddTag(report, CMp3Stream::TagKind::kLyrics3, offset, end - offset, 1);
            end = offset;
          }
        }
      }
    }
  }
  for (int tags = 0; tags < 16; ++tags) {
    const std::uint64_t room = end - audio_start;
    if (room >= kApeFooterBytes && tail.Read(end - kApeFooterBytes, bytes, kApeFooterBytes)) {
      const auto ape = ParseApeFooter(ByteView{bytes, kApeFooterBytes});
      if (ape && !ape->is_header && ape->size_bytes <= room) {
        end -= ape->size_bytes;
        AddTag(report, CMp3Stream::TagKind::kApe, end, ape->size_bytes, ape->version);
        continue;
      }
    }
    if (room >= kLyrics3v2TrailerBytes &&
        tail.Read(end - kLyrics3v2TrailerBytes, bytes, kLyrics3v2TrailerBytes)) {
      const auto size = Lyrics3v2Bytes(ByteView{bytes, kLyrics3v2TrailerBytes});
      if (size && *size <= room && tail.Read(end - *size, bytes, kLyricsBeginBytes) &&
          IsLyricsBegin(ByteView{bytes, kLyricsBeginBytes})) {
        end -= *size;
        AddTag(report, CMp3Stream::TagKind::kLyrics3, end, *size, 2);
        continue;
      }
    }
    // An ID3v1 tag ahead of an APE tag (mutagen puts APEv2 behind an ID3v1 tag).
    if (room >= kId3v1Bytes && tail.Read(end - kId3v1Bytes, bytes, kId3v1Bytes)) {
      if (const auto version = Id3v1Version(ByteView{bytes, kId3v1Bytes})) {
        end -= kId3v1Bytes;
        AddTag(report, CMp3Stream::TagKind::kId3v1, end, kId3v1Bytes, *version);
        continue;
      }
    }
    if (room >= id3v2::kFooterBytes &&
        tail.Read(end - id3v2::kFooterBytes, bytes, id3v2::kFooterBytes)) {
      const auto size = Id3v2FooterTagBytes(ByteView{bytes, id3v2::kFooterBytes});
      if (size && *size <= room && tail.Read(end - *size, bytes, id3v2::kHeaderBytes)) {
        if (const auto header = id3v2::ParseTagHeader(ByteView{bytes, id3v2::kHeaderBytes})) {
          end -= *size;
          AddTag(report, CMp3Stream::TagKind::kId3v2, end, *size, header->major);
          continue;
        }
      }
    }
    break;
  }
  return end;
}

// The length of a frame whose header is valid: by its bit rate, or for free format by the
// stream's length and the frame's padding; 0 when unknown.
std::size_t LengthOf(const FrameHeader& header, std::optional<std::size_t> free_length) {
  if (header.bit_rate != 0) return scan::FrameBytes(header);
  return free_length ? *free_length + scan::PaddingBytes(header) : 0;
}

// A run of frames that starts audio at the view's first byte: the free-format length when it is
// free format, 0 otherwise.
std::optional<std::size_t> StartsRun(ByteView view, bool ends_audio) {
  if (view.size < kFrameHeaderBytes || view[0] != 0xFF) return std::nullopt;
  if (scan::StartsConfirmedRun(view, 0, ends_audio)) return std::size_t{0};
  return StartsFreeFormatRun(view, 0, ends_audio);
}

using HeaderBytes = std::array<std::uint8_t, kFrameHeaderBytes>;

HeaderBytes HeaderAt(ByteView view) {
  return {view[0], view[1], view[2], view[3]};
}

bool SameStream(const HeaderBytes& a, ByteView b) {
  const std::uint8_t both[8] = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
  return scan::SameStream(ByteView{both, 8}, 0, 4);
}

CMp3Stream::MpegVersion VersionOf(const FrameHeader& header) {
  switch (header.version) {
    case 1:
      return CMp3Stream::MpegVersion::kMpeg1;
    case 2:
      return CMp3Stream::MpegVersion::kMpeg2;
    default:
      return CMp3Stream::MpegVersion::kMpeg25;
  }
}

const char* VersionName(int version) {
  return version == 1 ? "MPEG-1" : version == 2 ? "MPEG-2" : "MPEG-2.5";
}

std::string ByteCount(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Playing time in pieces of one sampling frequency each.
struct Duration {
  std::uint64_t samples = 0;  // all pieces
  double seconds = 0;         // the finished pieces
  std::uint64_t piece_samples = 0;
  std::uint32_t piece_rate = 0;

  void Add(std::uint64_t count, std::uint32_t rate) {
    if (rate != piece_rate) Flush(rate);
    samples += count;
    piece_samples += count;
  }
  // Takes back the last count added.
  void Remove(std::uint64_t count) {
    samples -= count;
    piece_samples -= count;
  }
  void Flush(std::uint32_t next_rate) {
    if (piece_rate != 0) seconds += static_cast<double>(piece_samples) / piece_rate;
    piece_samples = 0;
    piece_rate = next_rate;
  }
};

class Walk {
 public:
  Walk(const platform::ReadOnlyFile& file, CMp3Stream::Mode mode, StreamReport* report)
      : file_(file),
        window_(file, mode == CMp3Stream::Mode::kFast ? kFastBlockBytes : kExactBlockBytes),
        mode_(mode),
        report_(report),
        problems_(&report->problems) {}

  bool Run();

 private:
  ByteView At(std::uint64_t offset, std::size_t look = kLookBytes) {
    return window_.At(offset, end_, look);
  }
  bool EndsAudio(std::uint64_t offset, ByteView view) const { return offset + view.size >= end_; }
  std::uint64_t LeadingTags();
  std::optional<std::uint64_t> FindRun(std::uint64_t from, std::uint64_t stop_tags_from,
                                       std::optional<std::size_t>* free_length);
  std::uint64_t TagAt(std::uint64_t offset, ByteView view);
  bool ZerosToEnd(std::uint64_t offset);
  bool ReachesEnd(std::uint64_t offset, ByteView view);
  void FirstFrame(std::uint64_t offset, const FrameHeader& header, ByteView view);
  bool StartsWithLoneFrame(std::uint64_t offset);
  bool TrustCount(std::uint64_t first);
  void Finish(std::uint64_t first, std::uint64_t last_end);

  const platform::ReadOnlyFile& file_;
  FileWindow window_;
  CMp3Stream::Mode mode_;
  StreamReport* report_;
  Problems problems_;
  std::uint64_t end_ = 0;  // where the trailing tags start
  // The last look past a view for zeros up to end_: from `zero_look_from_` on, the first byte
  // that is not zero lies at `first_nonzero_` (end_ when there is none).
  std::uint64_t zero_look_from_ = 0;
  std::uint64_t first_nonzero_ = 0;

  // The frame headers of the stream met last, by bit rate and padding: a stream repeats its
  // version, layer, sampling frequency and emphasis frame after frame, so most frames are known
  // by two table lookups without parsing. A header's fields come from its second byte, the bit
  // rate, frequency and padding bits of the third and the emphasis bits of the fourth.
  struct HeaderMemo {
    bool known = false;  // a header was met
    std::uint8_t b1 = 0;
    std::uint8_t frequency = 0;  // the third byte's frequency bits
    std::uint8_t emphasis = 0;
    FrameHeader header;                // as met last
    std::size_t length = 0;            // of that header's frame; 0 for free format
    std::uint32_t bit_rates[16] = {};  // by bit-rate index (0 for the bad index 15)
    // FrameBytes by the third byte's bit-rate, frequency and padding bits (its top seven),
    // whatever the frequency bits (Repeats looks at them); 0 for free format and index 15.
    std::uint16_t lengths[128] = {};
  };
  static constexpr std::uint8_t kFrequencyBits = 0x0C;
  static constexpr std::uint8_t kPaddingBit = 0x02;
  HeaderMemo memo_;
  // A header repeats the memo's when its four bytes as one word (low byte first) masked are the
  // memo's: the sync byte, the second byte, the third's frequency bits and the fourth's emphasis
  // bits; and its bit-rate index is not the bad 15 (which the lengths give as 0).
  static constexpr std::uint32_t kRepeatMask =
      0xFFu | 0xFFu << 8 | std::uint32_t{kFrequencyBits} << 16 | 3u << 24;
  static std::uint32_t HeaderWord(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }
  std::uint32_t RepeatWord() const {
    return 0xFFu | std::uint32_t{memo_.b1} << 8 | std::uint32_t{memo_.frequency} << 16 |
           std::uint32_t{memo_.emphasis} << 24;
  }
  bool Repeats(ByteView view, std::size_t at) const {
    return memo_.known && (HeaderWord(view.data + at) & kRepeatMask) == RepeatWord() &&
           (view[at + 2] >> 4) != 15;
  }
  // The header at `at` that Repeats, with its length (0 for free format).
  const FrameHeader& Remembered(ByteView view, std::size_t at, std::size_t* length) {
    const unsigned rate = view[at + 2] >> 4;
    const unsigned padded = (view[at + 2] & kPaddingBit) != 0 ? 1 : 0;
    memo_.header.bit_rate = memo_.bit_rates[rate];
    memo_.header.padding = padded != 0;
    *length = memo_.lengths[view[at + 2] >> 1];
    return memo_.header;
  }
  // scan::ParseFrameHeader of the view's start, through the memo.
  std::optional<FrameHeader> ParseHeader(ByteView view) {
    if (view.size >= kFrameHeaderBytes && Repeats(view, 0)) {
      return Remembered(view, 0, &memo_.length);
    }
    const std::optional<FrameHeader> header = scan::ParseFrameHeader(view, 0);
    if (header) {
      memo_.known = true;
      memo_.b1 = view[1];
      memo_.frequency = static_cast<std::uint8_t>(view[2] & kFrequencyBits);
      memo_.emphasis = static_cast<std::uint8_t>(view[3] & 3);
      memo_.header = *header;
      const std::uint8_t rest = static_cast<std::uint8_t>(view[2] & ~0xF0 & ~kPaddingBit);
      for (unsigned rate = 0; rate < 16; ++rate) {
        const std::uint8_t bytes[4] = {0xFF, view[1], static_cast<std::uint8_t>(rate << 4 | rest),
                                       view[3]};
        const std::optional<FrameHeader> parsed = scan::ParseFrameHeader(ByteView{bytes, 4}, 0);
        FrameHeader other = parsed.value_or(FrameHeader{});
        memo_.bit_rates[rate] = parsed ? other.bit_rate : 0;
        for (unsigned padded = 0; padded < 2; ++padded) {
          other.padding = padded != 0;
          const auto length = static_cast<std::uint16_t>(parsed ? scan::FrameBytes(other) : 0);
          for (unsigned frequency = 0; frequency < 4; ++frequency)
            memo_.lengths[rate << 3 | frequency << 1 | padded] = length;
        }
      }
      memo_.length = memo_.lengths[view[2] >> 1];
    }
    return header;
  }
  // LengthOf for the header ParseHeader returned last.
  std::size_t LengthOfParsed(std::optional<std::size_t> free_length) const {
    return memo_.header.bit_rate != 0 ? memo_.length : LengthOf(memo_.header, free_length);
  }
  void CountFrame(std::uint64_t offset, ByteView frame, const FrameHeader& header);
  void CheckCrc(std::uint64_t offset, ByteView frame, const FrameHeader& header);
  void AddCrcMismatch(std::uint64_t offset);
  std::size_t RepeatedFrames(std::uint64_t offset, ByteView view, const HeaderBytes& stream);
  // What RepeatedFrames' loop takes and gives.
  enum class RepeatCrc { kNone, kLayerIII, kOther };
  static constexpr unsigned kNoRate = 16;  // no bit-rate index
  struct RepeatRun {
    std::size_t room = 0;             // the view's bytes within the audio
    unsigned reference = kNoRate;     // the stream's bit-rate index
    LayerIIICrcCheck checks[2] = {};  // Layer III: by channels, two and one
    std::size_t covered[2] = {};      // the bytes those checks look at
    std::size_t at = 0;               // the end of the frames counted
    std::uint64_t frames = 0;
    std::uint64_t off_rate = 0;  // frames of another bit rate than the reference
    std::size_t last = 0;        // the start of the last frame counted
  };
  template <RepeatCrc kCrc>
  void CountRepeats(std::uint64_t offset, ByteView view, RepeatRun* run);

  std::optional<std::uint64_t> vbr_offset_;
  std::optional<VbrFrame> vbr_;
  std::optional<LameTag> lame_;
  FrameHeader first_header_;
  FrameHeader last_header_;
  std::uint64_t audio_bytes_ = 0;  // of the audio frames
  std::uint64_t vbr_frame_bytes_ = 0;
  std::size_t last_counted_bytes_ = 0;  // of the last frame counted, 0 when it was not counted
  // Layer III main data met since the stream began or broke (junk, lost sync), while it may be
  // less than a frame's main data can begin back; nullopt once it cannot. A frame whose main
  // data begins before what was met is not decoded: its bit reservoir is not there.
  std::optional<std::uint64_t> reservoir_ = 0;
  std::uint64_t unplayable_frames_ = 0;  // not counted for that
  bool last_unplayable_ = false;         // the frame met last was one
  bool Playable(ByteView frame, const FrameHeader& header);
  std::optional<std::uint32_t> rate_reference_;  // of the stream's first audio frame
  std::uint64_t off_rate_frames_ = 0;  // frames of another bit rate than their stream's first
  bool estimated_ = false;
  Duration duration_;
};

// The ID3v2 tags in a row at the file's start, as the scan skips them (a tag that claims more
// than the file holds is none), read through the window: a file of a million empty tags costs
// no more reads than its size.
std::uint64_t Walk::LeadingTags() {
  const std::uint64_t size = file_.size_bytes();
  end_ = size;
  std::uint64_t at = 0;
  while (size - at >= id3v2::kHeaderBytes) {
    const ByteView view = At(at);
    if (view.size < id3v2::kHeaderBytes) break;
    const std::uint64_t bytes = id3v2::TagBytesAt(view, size - at, id3v2::PastEnd::kNotATag);
    if (bytes == 0) break;
    AddTag(report_, CMp3Stream::TagKind::kId3v2, at, bytes, view[3]);
    at += bytes;
  }
  return at;
}

// A tag that starts at `offset` inside the audio (files put one behind the other): its size, 0
// when none starts there.
std::uint64_t Walk::TagAt(std::uint64_t offset, ByteView view) {
  const std::uint64_t room = end_ - offset;
  if (view.size >= id3v2::kHeaderBytes && view[0] == 'I') {
    if (const auto header = id3v2::ParseTagHeader(view)) {
      const std::uint64_t bytes = id3v2::TagBytesIn(*header, room, id3v2::PastEnd::kNotATag);
      if (bytes != 0) AddTag(report_, CMp3Stream::TagKind::kId3v2, offset, bytes, header->major);
      return bytes;
    }
  }
  if (view[0] == 'A') {
    const auto ape = ParseApeFooter(view);
    if (ape && ape->is_header && ape->size_bytes <= room) {
      AddTag(report_, CMp3Stream::TagKind::kApe, offset, ape->size_bytes, ape->version);
      return ape->size_bytes;
    }
  }
  if (view[0] == 'T' && view.size >= kId3v1Bytes) {
    const auto version = Id3v1Version(view);
    if (version && (room == kId3v1Bytes || scan::ParseFrameHeader(view, kId3v1Bytes))) {
      AddTag(report_, CMp3Stream::TagKind::kId3v1, offset, kId3v1Bytes, *version);
      return kId3v1Bytes;
    }
  }
  return 0;
}

bool Walk::ZerosToEnd(std::uint64_t offset) {
  while (offset < end_) {
    const ByteView view = At(offset);
    if (view.size == 0) return false;
    for (std::size_t i = 0; i < view.size; ++i) {
      if (view[i] != 0) return false;
    }
    offset += view.size;
  }
  return true;
}

// Whether `view` (at `offset`) reaches the end of the audio as the frame rules take it: the view
// holds the file up to end_, or ends in zeros that go on up to end_ (a preallocated download).
// The zeros behind the view are read aside, so that the view stays valid; each byte once over a
// run of looks.
bool Walk::ReachesEnd(std::uint64_t offset, ByteView view) {
  if (EndsAudio(offset, view)) return true;
  if (view.size == 0 || view[view.size - 1] != 0) return false;
  const std::uint64_t from = offset + view.size;
  if (from < zero_look_from_ || from > first_nonzero_) {
    zero_look_from_ = from;
    first_nonzero_ = from;
    std::array<std::uint8_t, 4096> buffer{};
    while (first_nonzero_ < end_) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end_ - first_nonzero_));
      if (!file_.ReadAt(first_nonzero_, buffer.data(), count)) break;  // unknown: not the end
      const auto nonzero = std::find_if(buffer.begin(), buffer.begin() + count,
                                        [](std::uint8_t byte) { return byte != 0; });
      first_nonzero_ += static_cast<std::uint64_t>(nonzero - buffer.begin());
      if (nonzero != buffer.begin() + count) break;
    }
  }
  return first_nonzero_ >= end_;
}

// The first offset from `from` on that starts a run of frames, or (from `stop_tags_from` on) a
// tag; nothing before the end.
std::optional<std::uint64_t> Walk::FindRun(std::uint64_t from, std::uint64_t stop_tags_from,
                                           std::optional<std::size_t>* free_length) {
  for (std::uint64_t at = from; at < end_;) {
    const ByteView view = At(at);
    if (view.size == 0) return std::nullopt;
    // Every offset of the view whose look-ahead the view still holds whole.
    const std::size_t usable =
        EndsAudio(at, view) ? view.size : view.size - std::min(view.size, kLookBytes) + 1;
    for (std::size_t i = 0; i < usable; ++i) {
      const std::uint8_t byte = view[i];
      if (byte != 0xFF && byte != 'I' && byte != 'A' && byte != 'T') continue;
      const ByteView rest = view.Sub(i, view.size);
      if (byte == 0xFF) {
        if (!scan::ParseFrameHeader(rest, 0)) continue;  // most 0xFF bytes start no header
        if (const auto run = StartsRun(rest, ReachesEnd(at + i, rest))) {
          *free_length = *run == 0 ? std::nullopt : std::optional<std::size_t>(*run);
          return at + i;
        }
      } else if (at + i >= stop_tags_from) {
        // A tag's size is looked at without recording it: TagAt records it when the walk gets
        // there.
        const std::size_t kept = report_->tags.size();
        const bool tag = TagAt(at + i, rest) != 0;
        report_->tags.resize(kept);
        if (tag) {
          *free_length = std::nullopt;
          return at + i;
        }
      }
    }
    at += usable;
  }
  return std::nullopt;
}

// A stream of one frame: a header right behind the leading tags whose frame ends the audio
// (the file's end, zeros, a tag). Anywhere else one header is too likely to be chance.
bool Walk::StartsWithLoneFrame(std::uint64_t offset) {
  const ByteView view = At(offset);
  const std::optional<FrameHeader> header = scan::ParseFrameHeader(view, 0);
  if (!header || header->bit_rate == 0) return false;
  const std::size_t length = scan::FrameBytes(*header);
  if (length > view.size) return false;
  if (header->layer == 1 && !scan::LayerISideInfoValid(view, 0, length)) return false;
  return scan::EndsAudio(view, length, ReachesEnd(offset, view));
}

// Counts the audio frame (not the VBR header frame) at `offset`: its CRC, bit rate, length and
// samples.
inline void Walk::CountFrame(std::uint64_t offset, ByteView frame, const FrameHeader& header) {
  if (IsProtected(frame, 0)) CheckCrc(offset, frame, header);
  // Bit rates vary within a stream; a change of stream is told apart.
  if (!rate_reference_) {
    rate_reference_ = header.bit_rate;
  } else if (header.bit_rate != *rate_reference_) {
    ++off_rate_frames_;
  }
  ++report_->frame_count;
  audio_bytes_ += frame.size;
  duration_.Add(SamplesPerFrame(header), header.sample_rate);
  last_counted_bytes_ = frame.size;
}

bool Walk::Playable(ByteView frame, const FrameHeader& header) {
  if (!reservoir_ || header.layer != 3) return true;
  const std::size_t main_data = MainDataBytes(frame, header, frame.size);
  if (main_data == 0) return true;  // no room for side information: nothing to go by
  const bool playable = MainDataBegin(frame, header) <= *reservoir_;
  *reservoir_ += main_data;
  if (*reservoir_ >= MaxMainDataBegin(header)) reservoir_.reset();
  return playable;
}

void Walk::CheckCrc(std::uint64_t offset, ByteView frame, const FrameHeader& header) {
  const std::optional<bool> matches = FrameCrcMatches(frame, header);
  if (matches && !*matches) AddCrcMismatch(offset);
}

void Walk::AddCrcMismatch(std::uint64_t offset) {
  problems_.Add(Problem::kFrameCrcMismatch, offset, "frame CRC-16 does not match");
}

// The frames from the view's start (at `offset`) on that repeat the header bytes of the frame
// before (the memo), each followed within the view by the next header: nearly every frame of a
// stream. Counts them as Run's loop would and returns the bytes they take; Run's loop takes the
// frame behind them, whatever it is. Not for the first frame or the VBR header frame, nor free
// format.
std::size_t Walk::RepeatedFrames(std::uint64_t offset, ByteView view, const HeaderBytes& stream) {
  if (vbr_offset_ && offset <= *vbr_offset_) return 0;
  // A frame that repeats the memo is of the stream when the memo's header with any bit rate is,
  // free format aside, which has no length here: told once for all of them.
  if (!memo_.known) return 0;
  const std::uint8_t repeated[4] = {0xFF, memo_.b1,
                                    static_cast<std::uint8_t>(1u << 4 | memo_.frequency), 0};
  if (!SameStream(stream, ByteView{repeated, 4})) return 0;
  // Frames end within the audio; a frame that does not is Run's to report.
  const std::uint64_t audio = end_ - offset;
  RepeatRun run;
  run.room = static_cast<std::size_t>(std::min<std::uint64_t>(view.size, audio));
  if (run.room < kFrameHeaderBytes) return 0;
  // Bit rates are told apart by index: one stream's version and layer map them one to one.
  run.reference = view[2] >> 4;  // the first frame's, when the stream has none yet
  if (rate_reference_) {
    run.reference = kNoRate;
    for (unsigned rate = 1; rate < 15; ++rate) {
      if (memo_.bit_rates[rate] == *rate_reference_) run.reference = rate;
    }
  }
  const std::uint8_t head[2] = {0xFF, memo_.b1};
  if (IsProtected(ByteView{head, 2}, 0)) {
    if (memo_.header.layer == 3) {
      run.checks[0] = LayerIIICrcCheckFor(SideInfoBytes(memo_.header, false));
      run.checks[1] = LayerIIICrcCheckFor(SideInfoBytes(memo_.header, true));
      run.covered[0] = kFrameHeaderBytes + kCrcBytes + SideInfoBytes(memo_.header, false);
      run.covered[1] = kFrameHeaderBytes + kCrcBytes + SideInfoBytes(memo_.header, true);
      CountRepeats<RepeatCrc::kLayerIII>(offset, view, &run);
    } else {
      CountRepeats<RepeatCrc::kOther>(offset, view, &run);
    }
  } else {
    CountRepeats<RepeatCrc::kNone>(offset, view, &run);
  }
  if (run.frames == 0) return 0;
  FrameHeader header = memo_.header;
  const std::uint8_t last_rate_byte = view[run.last + 2];
  header.bit_rate = memo_.bit_rates[last_rate_byte >> 4];
  header.padding = (last_rate_byte & kPaddingBit) != 0;
  if (!rate_reference_) rate_reference_ = memo_.bit_rates[run.reference];
  off_rate_frames_ += run.off_rate;
  report_->frame_count += run.frames;
  audio_bytes_ += run.at;
  duration_.Add(run.frames * SamplesPerFrame(header), header.sample_rate);
  last_counted_bytes_ = run.at - run.last;
  memo_.length = last_counted_bytes_;
  last_header_ = header;
  return run.at;
}

// RepeatedFrames' loop, for frames without a CRC, Layer III frames with one (its check picked for
// the stream) and other frames with one. What CountFrame adds up per frame is added up here and
// once at the end; the memo's header is not written, so nothing waits on its stores.
template <Walk::RepeatCrc kCrc>
void Walk::CountRepeats(std::uint64_t offset, ByteView view, RepeatRun* run) {
  const std::uint32_t repeat_word = RepeatWord();
  const std::uint8_t* const data = view.data;
  const std::size_t room = run->room;
  std::size_t at = 0;
  std::uint64_t frames = 0;
  std::uint64_t off_rate = 0;
  std::size_t last = 0;
  while (room - at >= kFrameHeaderBytes) {
    const std::uint8_t* const frame = data + at;
    // Repeats, the bad bit-rate index told by its length as free format is.
    if ((HeaderWord(frame) & kRepeatMask) != repeat_word) break;
    const std::size_t length = memo_.lengths[frame[2] >> 1];
    if (length <= kFrameHeaderBytes || length > room - at) break;  // free format, or cut short
    if constexpr (kCrc == RepeatCrc::kLayerIII) {
      const std::size_t mono = ModeBits(view, at) == kSingleChannel ? 1 : 0;
      if (run->covered[mono] <= length && !run->checks[mono](frame)) AddCrcMismatch(offset + at);
    } else if constexpr (kCrc == RepeatCrc::kOther) {
      FrameHeader header = memo_.header;
      header.bit_rate = memo_.bit_rates[frame[2] >> 4];
      header.padding = (frame[2] & kPaddingBit) != 0;
      CheckCrc(offset + at, ByteView{frame, length}, header);
    }
    off_rate += (frame[2] >> 4) != run->reference ? 1 : 0;
    ++frames;
    last = at;
    // The kernel's copy into the block may leave it out of the cache: ask for the frame a few
    // frames on now (its header and what a CRC covers), so that it is there when the walk is.
    __builtin_prefetch(data + std::min(view.size - 1, at + kPrefetchFrames * length));
    __builtin_prefetch(data + std::min(view.size - 1, at + kPrefetchFrames * length + 40));
    at += length;
  }
  run->at = at;
  run->frames = frames;
  run->off_rate = off_rate;
  run->last = last;
}

void Walk::FirstFrame(std::uint64_t offset, const FrameHeader& header, ByteView frame) {
  first_header_ = header;
  report_->has_audio = true;
  report_->audio_offset_bytes = offset;
  report_->version = VersionOf(header);
  report_->layer = header.layer;
  const int mode = ModeBits(frame, 0);
  constexpr CMp3Stream::ChannelMode kModes[4] = {
      CMp3Stream::ChannelMode::kStereo, CMp3Stream::ChannelMode::kJointStereo,
      CMp3Stream::ChannelMode::kDualChannel, CMp3Stream::ChannelMode::kSingleChannel};
  report_->channel_mode = kModes[mode];
  report_->channels = mode == kSingleChannel ? 1 : 2;
  report_->sample_rate_hz = static_cast<int>(header.sample_rate);
  report_->samples_per_frame = static_cast<int>(SamplesPerFrame(header));

  vbr_ = ParseVbrFrame(frame, header);
  if (!vbr_) return;
  vbr_offset_ = offset;
  vbr_frame_bytes_ = frame.size;
  constexpr CMp3Stream::VbrHeader kKinds[3] = {
      CMp3Stream::VbrHeader::kXing, CMp3Stream::VbrHeader::kInfo, CMp3Stream::VbrHeader::kVbri};
  report_->vbr_header = kKinds[static_cast<int>(vbr_->kind)];
  report_->vbr_header_frame_count = vbr_->frames.value_or(0);
  report_->vbr_header_byte_count = vbr_->bytes.value_or(0);
  lame_ = ParseLameTag(frame, *vbr_);
  if (!lame_) return;
  report_->has_lame_tag = true;
  report_->encoder = lame_->encoder;
  report_->encoder_delay_samples = lame_->delay_samples;
  report_->encoder_padding_samples = lame_->padding_samples;
  report_->lame_tag_crc_ok = lame_->crc_ok;
  if (!lame_->crc_ok) {
    problems_.Add(Problem::kLameTagCrcMismatch, offset,
                  "the LAME tag's CRC does not match the bytes of its frame");
  }
}

// Fast mode: whether the frame count can be taken without walking the rest, and if so takes it.
bool Walk::TrustCount(std::uint64_t first) {
  const std::uint64_t audio = end_ - first;
  auto agrees = [audio](std::uint64_t bytes) {
    const std::uint64_t diff = bytes > audio ? bytes - audio : audio - bytes;
    return diff * 100 <= audio;
  };
  const std::uint64_t frames = report_->frame_count;
  if (vbr_ && vbr_->frames && vbr_->bytes) {
    if (!agrees(*vbr_->bytes)) return false;
    report_->frame_count = *vbr_->frames;
    audio_bytes_ = *vbr_->bytes > vbr_frame_bytes_ ? *vbr_->bytes - vbr_frame_bytes_ : audio;
  } else {
    // Without counts: frames of one bit rate at the mean length of those walked.
    if (vbr_ || off_rate_frames_ > 0 || frames == 0 || !report_->problems.empty() ||
        first_header_.bit_rate == 0) {
      return false;
    }
    const double mean = static_cast<double>(audio_bytes_) / static_cast<double>(frames);
    report_->frame_count = static_cast<std::uint64_t>(static_cast<double>(audio) / mean + 0.5);
    audio_bytes_ = audio;
  }
  duration_ = Duration{};
  duration_.Add(report_->frame_count * SamplesPerFrame(first_header_), first_header_.sample_rate);
  estimated_ = true;
  return true;
}

void Walk::Finish(std::uint64_t first, std::uint64_t last_end) {
  report_->frames_counted = !estimated_;
  report_->audio_length_bytes = (estimated_ ? end_ : last_end) - first;
  duration_.Flush(0);
  std::uint64_t samples = duration_.samples;
  double seconds = duration_.seconds;
  if (seconds > 0) {
    report_->average_bit_rate_bps =
        static_cast<int>(static_cast<double>(audio_bytes_) * 8 / seconds + 0.5);
  }
  if (lame_) {
    const std::uint64_t gap = static_cast<std::uint64_t>(lame_->delay_samples) +
                              static_cast<std::uint64_t>(lame_->padding_samples);
    report_->gapless = true;
    samples = samples > gap ? samples - gap : 0;
    seconds -= static_cast<double>(gap) / first_header_.sample_rate;
    if (seconds < 0) seconds = 0;
  }
  report_->sample_count = samples;
  report_->duration_seconds = seconds;

  using Rate = CMp3Stream::BitRateMode;
  const LameMethod method = lame_ ? lame_->method : LameMethod::kUnknown;
  if (first_header_.bit_rate == 0) {
    report_->bit_rate_mode = Rate::kFree;
  } else if (method == LameMethod::kConstant) {
    report_->bit_rate_mode = Rate::kConstant;
  } else if (method == LameMethod::kAverage) {
    report_->bit_rate_mode = Rate::kAverage;
  } else if (method == LameMethod::kVariable) {
    report_->bit_rate_mode = Rate::kVariable;
  } else if (!estimated_) {
    report_->bit_rate_mode = off_rate_frames_ > 0 ? Rate::kVariable : Rate::kConstant;
  } else {
    report_->bit_rate_mode =
        vbr_ && vbr_->kind != VbrKind::kInfo ? Rate::kVariable : Rate::kConstant;
  }

  if (vbr_ && vbr_->frames && !estimated_) {
    const std::uint64_t claimed = *vbr_->frames;
    const std::uint64_t counted = report_->frame_count + unplayable_frames_;
    // VBRI counts its own frame with some encoders and not with others.
    const bool agrees =
        claimed == counted || (vbr_->kind == VbrKind::kVbri && claimed == counted + 1);
    if (!agrees) {
      const char* name = vbr_->kind == VbrKind::kVbri   ? "VBRI"
                         : vbr_->kind == VbrKind::kInfo ? "Info"
                                                        : "Xing";
      problems_.Add(Problem::kFrameCountMismatch, *vbr_offset_,
                    std::string("the ") + name + " frame gives " + std::to_string(claimed) +
                        " frames, the stream has " + std::to_string(counted));
    }
  }
}

bool Walk::Run() {
  report_->mode = mode_;
  const std::uint64_t audio_start = LeadingTags();
  if (window_.failed()) return false;
  end_ = TrailingTagsStart(file_, audio_start, report_);

  std::optional<std::size_t> free_length;
  // Tags are not looked for ahead of the audio: what lies there is junk.
  std::optional<std::uint64_t> start = FindRun(audio_start, end_, &free_length);
  if (window_.failed()) return false;
  if (!start && StartsWithLoneFrame(audio_start)) start = audio_start;
  if (!start) {
    problems_.Add(Problem::kNoAudio, std::min(audio_start, end_),
                  "no run of MPEG audio frames that confirm each other");
    problems_.Finish();
    SortTags(report_);
    return true;
  }
  if (*start > audio_start) {
    problems_.Add(
        Problem::kJunkBefore, audio_start,
        ByteCount(*start - audio_start) + " ahead of the first frame at " + std::to_string(*start));
  }

  HeaderBytes stream{};  // the header of the frames met last
  std::uint64_t at = *start;
  std::uint64_t last_end = at;
  // The start of the frame met last, while the frames follow one another.
  bool after_frame = false;
  std::uint64_t last_start = 0;
  bool first_frame = true;
  while (at < end_) {
    ByteView view = At(at, kFrameLookBytes);
    if (view.size == 0) break;
    std::optional<FrameHeader> header = ParseHeader(view);
    if (header && !first_frame && !SameStream(stream, view)) {
      view = At(at);  // a run is confirmed over more bytes than a frame
      if (view.size == 0) break;
      std::optional<std::size_t> run_free = StartsRun(view, ReachesEnd(at, view));
      if (run_free) {
        const auto before = scan::ParseFrameHeader(ByteView{stream.data(), stream.size()}, 0);
        if (before->version != header->version) {
          problems_.Add(
              Problem::kVersionChange, at,
              std::string(VersionName(before->version)) + " to " + VersionName(header->version));
        }
        if (before->layer != header->layer) {
          problems_.Add(
              Problem::kLayerChange, at,
              "Layer " + std::to_string(before->layer) + " to " + std::to_string(header->layer));
        }
        if (before->sample_rate != header->sample_rate) {
          problems_.Add(Problem::kSampleRateChange, at,
                        std::to_string(before->sample_rate) + " Hz to " +
                            std::to_string(header->sample_rate) + " Hz");
        }
        free_length = *run_free == 0 ? std::nullopt : run_free;
        stream = HeaderAt(view);
        rate_reference_.reset();
      } else {
        header.reset();
      }
    }
    std::size_t length = 0;
    if (header) {
      if (header->bit_rate == 0 && !free_length) free_length = FreeFormatBytes(view, 0);
      length = LengthOfParsed(free_length);
      if (length <= kFrameHeaderBytes) header.reset();
    }
    if (header) {
      if (first_frame) {
        stream = HeaderAt(view);
        FirstFrame(at, *header, view.Sub(0, length));
        first_frame = false;
      }
      if (length > end_ - at) {
        problems_.Add(Problem::kTruncatedFrame, at,
                      "a frame of " + ByteCount(length) + " has " + ByteCount(end_ - at));
        last_end = end_;
        break;
      }
      const ByteView frame = view.Sub(0, length);
      const bool playable = Playable(frame, *header);
      if (vbr_offset_ && at == *vbr_offset_) {
        last_counted_bytes_ = 0;
      } else if (!playable) {
        // Decoders skip it, as libmad does; it is still one of the stream's frames.
        if (IsProtected(frame, 0)) CheckCrc(at, frame, *header);
        ++unplayable_frames_;
        last_counted_bytes_ = 0;
      } else {
        CountFrame(at, frame, *header);
      }
      last_unplayable_ = !playable;
      last_start = at;
      last_header_ = *header;
      after_frame = true;
      at += length;
      last_end = at;
      // Exact mode walks on through the frames that repeat this one's header in a tight loop,
      // once their bit reservoir is sure to be there.
      if (mode_ == CMp3Stream::Mode::kExact && at < end_ && (!reservoir_ || header->layer != 3)) {
        view = At(at, kFrameLookBytes);
        if (const std::size_t repeated = RepeatedFrames(at, view, stream)) {
          last_start = at + repeated - last_counted_bytes_;
          at += repeated;
          last_end = at;
        }
      }
      // A VBR header frame's counts are looked at behind a few frames; frames of one bit rate
      // are averaged over kFastWalkBytes.
      const bool counts = vbr_ && vbr_->frames && vbr_->bytes;
      if (mode_ == CMp3Stream::Mode::kFast &&
          (counts ? report_->frame_count >= kFastWalkFrames : at - *start >= kFastWalkBytes) &&
          TrustCount(*start))
        break;
      continue;
    }

    // No frame here: a tag, zeros to the end, or junk up to the next run of frames.
    view = At(at);
    if (view.size == 0) break;
    if (const std::uint64_t tag = TagAt(at, view)) {
      at += tag;
      continue;
    }
    if (ZerosToEnd(at)) break;
    if (window_.failed()) return false;
    std::optional<std::size_t> next_free;
    const std::uint64_t from = after_frame ? last_start + 1 : at;
    const std::optional<std::uint64_t> next = FindRun(from, at, &next_free);
    if (window_.failed()) return false;
    if (!next) {
      problems_.Add(Problem::kJunkAfter, at, ByteCount(end_ - at) + " behind the last frame");
      break;
    }
    if (*next < at) {
      // That frame lost bytes: it is no whole frame, and a decoder does not play it.
      if (last_unplayable_) --unplayable_frames_;
      if (last_counted_bytes_ != 0) {
        --report_->frame_count;
        audio_bytes_ -= last_counted_bytes_;
        duration_.Remove(SamplesPerFrame(last_header_));
        if (rate_reference_ && last_header_.bit_rate != *rate_reference_) --off_rate_frames_;
        last_end = last_start;
      }
      problems_.Add(Problem::kLostSync, last_start,
                    "the frame at " + std::to_string(last_start) +
                        " does not end at a frame header; the stream goes on at " +
                        std::to_string(*next));
    } else {
      problems_.Add(Problem::kJunkInside, at, ByteCount(*next - at) + " between frames");
    }
    at = *next;
    reservoir_ = 0;
    // The stream goes on with the frames found: a new stream's change is told at its header.
    if (next_free) free_length = next_free;
    after_frame = false;
  }
  if (window_.failed()) return false;
  Finish(*start, last_end);
  problems_.Finish();
  SortTags(report_);
  return true;
}

}  // namespace

bool WalkStream(const platform::ReadOnlyFile& file, CMp3Stream::Mode mode, StreamReport* report) {
  Walk walk(file, mode, report);
  return walk.Run();
}

}  // namespace zolmp3::stream
