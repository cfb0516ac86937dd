#include "tag_loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "block_reader.h"
#include "frame_text.h"
#include "header_record.h"
#include "id3lib_frames.h"
#include "id3v1/id3v1_tag.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "id3v2_sanitize.h"
#include "platform/file_services.h"
#include "scan/header_confirm.h"
#include "spliced_reader.h"

namespace zolmp3::mp3info {
namespace {

constexpr std::uint64_t kId3v1Bytes = id3v1::kTagBytes;
// Bound on the leading tags read into memory: id3lib would read them all as well, but a file
// made of endless tags must not take endless memory. Tags beyond it are not shown to id3lib.
constexpr std::uint64_t kMaxHeadBytes = std::uint64_t{512} << 20;
// The frames id3lib's ID3v1 parse may overwrite.
constexpr ID3_FrameID kV1Frames[] = {ID3FID_TITLE, ID3FID_LEADARTIST, ID3FID_ALBUM,
                                     ID3FID_YEAR,  ID3FID_TRACKNUM,   ID3FID_CONTENTTYPE};

// The ID3v2.3 frames whose content the repair of id3lib's ID3v1 merge reads (kV1Frames and
// the comment).
constexpr char kRepairFrameIds[][5] = {"TIT2", "TPE1", "TALB", "TYER", "TRCK", "TCON", "COMM"};

// Padding can be most of a tag: compared with memcmp rather than byte by byte.
bool AllZero(const std::uint8_t* data, std::size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

bool IsRepairFrame(const std::uint8_t* id) {
  return std::any_of(std::begin(kRepairFrameIds), std::end(kRepairFrameIds),
                     [id](const char* wanted) { return std::memcmp(id, wanted, 4) == 0; });
}

// Where id3lib looks for the next tag: right behind the body, footer or not.
constexpr std::uint64_t TagEnd(const id3v2::TagHeader& header) {
  return id3v2::kHeaderBytes + std::uint64_t{header.body_size};
}

// Bytes in segments (a tag rewritten in pieces, ranges of the file), read by offset.
class Segmented {
 public:
  Segmented(const std::vector<Segment>& segments, BlockReader& file)
      : segments_(segments), file_(file) {
    for (const Segment& segment : segments_) size_ += segment.size();
  }
  std::uint64_t size() const { return size_; }

  // Calls `visit` with the pieces of the `count` bytes from `offset` (within size()), in order;
  // false when the file could not be read.
  template <typename Visitor>
  bool Visit(std::uint64_t offset, std::uint64_t count, Visitor visit) const {
    for (const Segment& segment : segments_) {
      if (count == 0) return true;
      if (offset >= segment.size()) {
        offset -= segment.size();
        continue;
      }
      const std::uint64_t step = std::min(count, segment.size() - offset);
      if (!segment.in_file()) {
        visit(segment.bytes.Sub(static_cast<std::size_t>(offset), static_cast<std::size_t>(step)));
      } else {
        std::uint8_t chunk[BlockReader::kBlockBytes];
        for (std::uint64_t done = 0; done < step;) {
          const auto part =
              static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, step - done));
          if (!file_.ReadAt(segment.file_offset + offset + done, chunk, part)) return false;
          visit(ByteView{chunk, part});
          done += part;
        }
      }
      offset = 0;
      count -= step;
    }
    return true;
  }

  bool CopyTo(std::uint8_t* out, std::uint64_t offset, std::size_t count) const {
    return Visit(offset, count, [&out](ByteView piece) {
      std::memcpy(out, piece.data, piece.size);
      out += piece.size;
    });
  }

  bool AppendTo(Bytes* out, std::uint64_t offset, std::uint64_t count) const {
    return Visit(offset, count, [out](ByteView piece) { Append(out, piece); });
  }

  bool AllZeroFrom(std::uint64_t offset) const {
    bool zero = true;
    return Visit(offset, size_ - offset,
                 [&zero](ByteView piece) { zero = zero && AllZero(piece.data, piece.size); }) &&
           zero;
  }

 private:
  const std::vector<Segment>& segments_;
  BlockReader& file_;
  std::uint64_t size_ = 0;
};

// The leading tags cut down to the frames the repair reads, so that a picture is not parsed a
// second time. Only one plain ID3v2.3 tag (no flags, well-formed frames, zero padding) is cut
// down; for anything else the caller uses the tags whole.
std::optional<Bytes> RepairFramesOnly(const std::vector<Segment>& segments, BlockReader& file) {
  constexpr id3v2::FrameLayout kLayout = id3v2::kFrameLayoutV3;
  const Segmented head(segments, file);
  if (head.size() < id3v2::kHeaderBytes) return std::nullopt;
  Bytes kept(id3v2::kHeaderBytes);
  if (!head.CopyTo(kept.data(), 0, kept.size())) return std::nullopt;
  auto header = id3v2::ParseTagHeader(View(kept));
  if (!header || header->major != 3 || header->flags != 0 || TagEnd(*header) != head.size()) {
    return std::nullopt;
  }
  std::uint64_t at = id3v2::kHeaderBytes;
  std::uint8_t frame[kLayout.header_bytes()];
  while (head.size() - at >= kLayout.header_bytes()) {
    if (!head.CopyTo(frame, at, sizeof frame)) return std::nullopt;
    if (frame[0] == 0) break;
    if (!std::all_of(frame, frame + kLayout.id_bytes, id3v2::IsFrameIdByte)) return std::nullopt;
    const std::uint64_t size = id3v2::ReadFrameSize(ByteView{frame, sizeof frame}, 0, kLayout);
    if (size > head.size() - at - kLayout.header_bytes()) return std::nullopt;
    const std::uint64_t end = at + kLayout.header_bytes() + size;
    if (IsRepairFrame(frame) && !head.AppendTo(&kept, at, end - at)) return std::nullopt;
    at = end;
  }
  if (!head.AllZeroFrom(at)) return std::nullopt;
  header->body_size = static_cast<std::uint32_t>(kept.size() - id3v2::kHeaderBytes);
  const auto rewritten = id3v2::TagHeaderBytes(*header);
  std::copy(rewritten.begin(), rewritten.end(), kept.begin());
  return kept;
}

// Leaves the bytes of a resized vector as they are: a buffer that one read fills need not be
// zeroed first (a tag can hold a picture of megabytes).
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using TagBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

ByteView BufferView(const TagBuffer& bytes) {
  return ByteView{bytes.data(), bytes.size()};
}

// A tag whose large frames are held in part (id3v2_sanitize.h's FileTail): their data behind
// what the rewrite reads stays in the file.
struct TagWithTails {
  TagBuffer tag;
  std::vector<FileTail> tails;
};

// Frames whose data runs on this far behind what the rewrite reads are held in part, as large
// fields are viewed rather than copied.
constexpr std::uint64_t kTailBytes = 4096;
// What is read of such a frame's data to find what the rewrite reads of it.
constexpr std::size_t kLeadingBytes = 1024;

// The tag at `start` (of `header`, `extent` bytes) with its large frames held in part; nullopt
// when it has none or is not one whose frames can be (compressed, encrypted and unsynchronised
// ones are not; tags with flags and tags cut short by the end of the file are read whole). The
// frames are found as the rewrite finds them: where it could choose an ID3v2.4 frame's size
// either way (some writers store plain sizes), the tag is read whole.
std::optional<TagWithTails> ReadWithTails(BlockReader& file, std::uint64_t start,
                                          const id3v2::TagHeader& header, std::uint64_t extent) {
  if (header.major < 2 || header.major > 4 || header.minor != 0 || header.flags != 0 ||
      extent != TagEnd(header)) {
    return std::nullopt;
  }
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(header.major);
  const std::size_t header_bytes = layout.header_bytes();
  const std::uint64_t body_start = start + id3v2::kHeaderBytes;
  const std::uint64_t body = header.body_size;
  const auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    return file.ReadAt(body_start + offset, out, count);
  };
  // Whether a frame, padding or the end may be at `offset`, as the rewrite's walk asks.
  const auto may_start_at = [&](std::uint64_t offset) {
    if (offset >= body) return offset == body;
    std::uint8_t id[4];
    const std::size_t count = std::min<std::uint64_t>(sizeof id, body - offset);
    if (!read(offset, id, count)) return false;
    if (id[0] == 0) return true;
    return count == sizeof id && std::all_of(id, id + sizeof id, id3v2::IsFrameIdByte) &&
           body - offset >= header_bytes;
  };
  // First the frames' headers, and the leading bytes of large ones, to find those held in part;
  // then the tag is read around what stays in the file.
  struct Held {
    std::uint64_t at;  // of the frame's header in the body
    std::size_t leading;
    std::uint64_t size;
  };
  std::vector<Held> held;
  std::uint64_t at = 0;
  while (body - at >= header_bytes) {
    std::uint8_t frame[id3v2::kFrameLayoutV3.header_bytes()] = {};
    if (!read(at, frame, header_bytes)) return std::nullopt;
    const ByteView bytes{frame, header_bytes};
    if (frame[0] == 0 || !std::all_of(frame, frame + layout.id_bytes, id3v2::IsFrameIdByte)) break;
    const std::uint64_t data_at = at + header_bytes;
    const std::uint64_t size = id3v2::ReadFrameSize(bytes, 0, layout);
    if (header.major == 4 && (!id3v2::IsSyncsafe(bytes, layout.size_offset()) ||
                              size > body - data_at || !may_start_at(data_at + size))) {
      return std::nullopt;
    }
    if (size > body - data_at) break;
    // Compressed, encrypted and grouped frames are read whole (ID3v2.2 frames have no flags).
    const bool plain = layout.flag_bytes == 0 || frame[layout.flags_offset() + 1] == 0;
    if (plain && size >= kTailBytes) {
      std::uint8_t head[kLeadingBytes];
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
      if (!read(data_at, head, count)) return std::nullopt;
      const std::optional<std::size_t> leading =
          LeadingFieldBytes(bytes.Sub(0, layout.id_bytes), ByteView{head, count}, header.major);
      if (leading && size - *leading >= kTailBytes) held.push_back(Held{at, *leading, size});
    }
    at = data_at + size;
  }
  if (held.empty()) return std::nullopt;
  TagWithTails part;
  TagBuffer& out = part.tag;
  std::uint64_t copied = 0;  // body bytes read so far
  const auto copy = [&](std::uint64_t count) {
    const std::size_t to = out.size();
    out.resize(to + static_cast<std::size_t>(count));
    copied += count;
    return read(copied - count, out.data() + to, static_cast<std::size_t>(count));
  };
  out.resize(id3v2::kHeaderBytes);
  for (const Held& frame : held) {
    std::uint8_t original[id3v2::kFrameLayoutV3.header_bytes()] = {};
    if (!copy(frame.at - copied) || !read(frame.at, original, header_bytes)) return std::nullopt;
    const std::size_t header_at = out.size();
    Bytes shortened;
    id3v2::AppendFrameHeader(&shortened, ByteView{original, layout.id_bytes},
                             static_cast<std::uint32_t>(frame.leading), layout,
                             original[layout.flags_offset()], original[layout.flags_offset() + 1]);
    out.insert(out.end(), shortened.begin(), shortened.end());
    copied += header_bytes;
    if (!copy(frame.leading)) return std::nullopt;
    part.tails.push_back(
        FileTail{out.size(), body_start + copied, frame.size - frame.leading, header_at});
    copied = frame.at + header_bytes + frame.size;
  }
  // The frames behind, and the padding or what the walk stopped at, as they are.
  if (!copy(body - copied)) return std::nullopt;
  id3v2::TagHeader shortened = header;
  shortened.body_size = static_cast<std::uint32_t>(out.size() - id3v2::kHeaderBytes);
  const auto prefix = id3v2::TagHeaderBytes(shortened);
  std::copy(prefix.begin(), prefix.end(), out.begin());
  return part;
}

// An ID3v2.2 or ID3v2.3 tag read with its large frames held in part that id3lib reads as it
// stands: the same bytes, the frames' rests viewed in the file where they lie, so that id3lib's
// window skips can pass over them (SplicedReader::PassOverWindowSkips).
std::optional<RewrittenTag> AsItStands(const TagWithTails& part, const id3v2::TagHeader& header) {
  if (header.major != 2 && header.major != 3) return std::nullopt;
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(header.major);
  RewrittenTag shown;
  shown.bytes.assign(part.tag.begin(), part.tag.end());
  const auto prefix = id3v2::TagHeaderBytes(header);
  std::copy(prefix.begin(), prefix.end(), shown.bytes.begin());
  std::uint64_t elsewhere = 0;  // bytes of the tag in earlier rests
  for (const FileTail& tail : part.tails) {
    const std::uint8_t* frame = shown.bytes.data() + tail.header_at;
    const std::size_t leading = tail.data_end - tail.header_at - layout.header_bytes();
    const std::uint8_t flag0 = layout.flag_bytes == 2 ? frame[layout.flags_offset()] : 0;
    const std::uint8_t flag1 = layout.flag_bytes == 2 ? frame[layout.flags_offset() + 1] : 0;
    Bytes full;
    id3v2::AppendFrameHeader(&full, ByteView{frame, layout.id_bytes},
                             static_cast<std::uint32_t>(leading + tail.bytes), layout, flag0,
                             flag1);
    std::copy(full.begin(), full.end(),
              shown.bytes.begin() + static_cast<std::ptrdiff_t>(tail.header_at));
    Segment rest = Segment::File(tail.file_offset, tail.bytes);
    if (Id3libReadsFirstFieldByteByByte(ByteView{frame, layout.id_bytes})) {
      rest.frame_data_lead = leading;
      rest.tag_body_lead = tail.data_end + elsewhere - id3v2::kHeaderBytes;
    }
    shown.viewed.push_back(RewrittenTag::Viewed{tail.data_end, rest});
    elsewhere += tail.bytes;
  }
  return shown;
}

// The leading ID3v2 tags as id3lib is to see them, in order. The usual single tag stays in the
// buffer it was read into (rewritten in pieces that view it where its frames stay as they were)
// or in the file where it can; tags in memory in a row are joined in one buffer, each released
// once copied, as their rewrites may hold inflated frames.
class Head {
 public:
  std::vector<Segment> segments() const {
    std::vector<Segment> all;
    for (const Run& run : runs_) {
      if (run.rewritten) {
        const std::vector<Segment> pieces = run.rewritten->Segments();
        all.insert(all.end(), pieces.begin(), pieces.end());
      } else if (run.file.in_file()) {
        all.push_back(run.file);
      } else {
        all.push_back(Segment::Memory(BufferView(run.read)));
      }
    }
    return all;
  }
  std::uint64_t size() const { return size_; }

  // The first `count` bytes of a tag as read.
  void Add(TagBuffer&& tag, std::size_t count) {
    size_ += count;
    if (Run* last = Joinable(count)) {
      last->read.insert(last->read.end(), tag.begin(),
                        tag.begin() + static_cast<std::ptrdiff_t>(count));
      return;
    }
    tag.resize(count);
    runs_.push_back(Run{std::move(tag), std::nullopt, {}});
  }

  // A tag as rewritten from `source`, whose bytes it may view.
  void Add(RewrittenTag&& rewritten, TagBuffer&& source) {
    size_ += rewritten.size();
    const bool in_file =
        std::any_of(rewritten.viewed.begin(), rewritten.viewed.end(),
                    [](const RewrittenTag::Viewed& piece) { return piece.piece.in_file(); });
    if (Run* last = in_file ? nullptr : Joinable(static_cast<std::size_t>(rewritten.size()))) {
      for (const Segment& segment : rewritten.Segments()) {
        last->read.insert(last->read.end(), segment.bytes.data,
                          segment.bytes.data + segment.bytes.size);
      }
      return;
    }
    // Kept only where the rewrite views it; its bytes stay where they are.
    if (!rewritten.ViewsTag()) source = TagBuffer();
    runs_.push_back(Run{std::move(source), std::move(rewritten), {}});
  }

  // A tag that id3lib reads from the file as it is.
  void Add(Segment file) {
    size_ += file.size();
    runs_.push_back(Run{TagBuffer(), std::nullopt, file});
  }

  std::uint64_t end = 0;                    // file offset behind the last leading tag
  std::vector<CompressedFrame> compressed;  // of the tags rewritten

 private:
  struct Run {
    TagBuffer read;  // the tags as read, or the one tag that `rewritten` was made from
    std::optional<RewrittenTag> rewritten;
    Segment file;
  };

  // The last run when it is all in memory, made one buffer with room for `more` bytes.
  Run* Joinable(std::size_t more) {
    if (runs_.empty()) return nullptr;
    Run& last = runs_.back();
    if (last.file.in_file()) return nullptr;
    if (last.rewritten) {
      const std::vector<Segment> pieces = last.rewritten->Segments();
      if (std::any_of(pieces.begin(), pieces.end(),
                      [](const Segment& piece) { return piece.in_file(); })) {
        return nullptr;
      }
      TagBuffer joined;
      joined.reserve(static_cast<std::size_t>(last.rewritten->size()) + more);
      for (const Segment& piece : pieces) {
        joined.insert(joined.end(), piece.bytes.data, piece.bytes.data + piece.bytes.size);
      }
      last.rewritten.reset();
      last.read = std::move(joined);
    }
    return &last;
  }

  std::vector<Run> runs_;
  std::uint64_t size_ = 0;
};

Head ReadHead(const platform::ReadOnlyFile& source, BlockReader& file) {
  Head head;
  const std::uint64_t size = source.size_bytes();
  bool hiding = false;  // past the memory bound: the remaining tags are kept from id3lib
  // What the compressed frames of all the tags may inflate to, as for one tag of their bytes.
  id3v2::InflateBudget budget(0);
  while (size - head.end >= id3v2::kHeaderBytes) {
    std::uint8_t raw[id3v2::kHeaderBytes];
    if (!file.ReadAt(head.end, raw, sizeof raw)) break;
    const auto header = id3v2::ParseTagHeader(ByteView{raw, sizeof raw});
    if (!header) break;
    // id3lib reads a tag cut short by the end of the file as far as it goes.
    const std::uint64_t extent =
        id3v2::TagBytesIn(*header, size - head.end, id3v2::PastEnd::kToEnd);
    hiding = hiding || head.size() + extent > kMaxHeadBytes;
    if (hiding) {
      head.end += extent;
      continue;
    }
    if (auto part = ReadWithTails(file, head.end, *header, extent)) {
      budget.AddTag(extent);
      if (auto clean = RewriteTag(BufferView(part->tag), &head.compressed, &budget, &part->tails)) {
        head.Add(std::move(*clean), std::move(part->tag));
      } else if (auto as_is = AsItStands(*part, *header)) {
        head.Add(std::move(*as_is), TagBuffer());
      } else {
        head.Add(Segment::File(head.end, extent));
      }
      head.end += extent;
      continue;
    }
    TagBuffer tag(static_cast<std::size_t>(extent));
    if (!file.ReadAt(head.end, tag.data(), tag.size())) break;
    budget.AddTag(extent);
    if (auto clean = RewriteTag(BufferView(tag), &head.compressed, &budget)) {
      // The replacement covers the whole extent, footer included.
      head.Add(std::move(*clean), std::move(tag));
      head.end += extent;
    } else {
      const std::uint64_t body_end = std::min(TagEnd(*header), extent);
      head.Add(std::move(tag), static_cast<std::size_t>(body_end));
      head.end += body_end;
    }
  }
  return head;
}

// Where id3lib read the header it reports: the first byte 0xFF from where its leading tags and
// the padding behind them end (`prepended`), past "RIFF" or "RIFX" and the size behind it;
// nothing when there is none.
std::optional<std::uint64_t> Id3libHeaderOffset(SplicedReader& reader, std::uint64_t prepended) {
  constexpr std::size_t kRiffBytes = 8;
  std::uint64_t at = prepended;
  ID3_Reader::char_type start[4] = {};
  reader.setCur(static_cast<ID3_Reader::pos_type>(at));
  if (reader.readChars(start, sizeof start) == sizeof start &&
      (std::memcmp(start, "RIFF", 4) == 0 || std::memcmp(start, "RIFX", 4) == 0)) {
    at += kRiffBytes;
  }
  reader.setCur(static_cast<ID3_Reader::pos_type>(at));
  ID3_Reader::char_type chunk[BlockReader::kBlockBytes];
  for (;;) {
    const std::size_t count = reader.readChars(chunk, sizeof chunk);
    if (count == 0) return std::nullopt;
    if (const void* sync = std::memchr(chunk, 0xFF, count)) {
      return at +
             static_cast<std::uint64_t>(static_cast<const ID3_Reader::char_type*>(sync) - chunk);
    }
    at += count;
  }
}

// What id3lib is shown of one file.
class FileView {
 public:
  FileView(const platform::ReadOnlyFile& file, WindowSkips skips)
      : file_(file),
        blocks_(file),
        large_(file.size_bytes() > kMaxId3libStreamBytes),
        skips_(skips) {
    head_ = ReadHead(file, blocks_);
  }

  const std::vector<CompressedFrame>& compressed() const { return head_.compressed; }

  // Whether id3lib sees the audio where it lies in the file.
  bool audio_visible() const { return !large_; }

  // Links `tag` to the leading tags alone, which are in memory, for the ID3v2 frames that the
  // repair of the ID3v1 merge reads (at least those).
  void LinkRepairFrames(ID3_Tag* tag) const {
    const std::vector<Segment> head = head_.segments();
    const std::optional<Bytes> reduced = RepairFramesOnly(head, blocks_);
    SplicedReader reader(reduced ? std::vector<Segment>{Segment::Memory(View(*reduced))} : head,
                         blocks_);
    if (skips_ == WindowSkips::kPassOver) reader.PassOverWindowSkips();
    tag->Link(reader, static_cast<flags_t>(ID3TT_ID3V2));
  }

  // Links `tag` to the view with the tag types `flags`; false when id3lib had to be stopped in a
  // loop (the tag then holds what it read before).
  bool Link(ID3_Tag* tag, flags_t flags) const {
    SplicedReader reader = Reader();
    if (skips_ == WindowSkips::kPassOver) reader.PassOverWindowSkips();
    tag->Link(reader, flags);
    return !reader.stalled();
  }

  // The figures id3lib works out of the header it read for the linked `tag` (`record`), as its
  // formulas mean them (header_record.h), when a frame confirms that header; nothing otherwise.
  std::optional<Id3libFigures> ConfirmedFigures(const ID3_Tag& tag,
                                                const Mp3_Headerinfo& record) const {
    SplicedReader reader = Reader();
    const std::optional<std::uint64_t> at = Id3libHeaderOffset(reader, tag.GetPrependedBytes());
    const std::uint64_t audio_end =
        tag.GetFileSize() - std::min(tag.GetAppendedBytes(), tag.GetFileSize());
    if (!at || *at + scan::kFrameHeaderBytes > audio_end) return std::nullopt;
    auto read = [&reader](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
      const auto wanted = static_cast<ID3_Reader::size_type>(count);
      reader.setCur(static_cast<ID3_Reader::pos_type>(offset));
      return reader.readChars(out, wanted) == wanted;
    };
    Bytes window;
    if (!scan::ConfirmHeaderIn(read, *at, reader.getEnd(), 0, &window)) return std::nullopt;
    // The header and what id3lib reads behind it: the side information and the Xing frame.
    window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(reader.getEnd() - *at, 512)));
    if (!read(*at, window.data(), window.size())) return std::nullopt;
    if (!RecordDescribes(record, View(window), 0)) return std::nullopt;
    return Id3libFiguresFor(View(window), audio_end - *at);
  }

 private:
  // A reader over the view: the leading tags in memory, then the file behind them (of a large
  // file, its last 128 bytes).
  SplicedReader Reader() const {
    const std::uint64_t size = file_.size_bytes();
    std::uint64_t tail_offset = head_.end;
    std::uint64_t tail_bytes = size - head_.end;
    if (large_) {
      tail_bytes = std::min(kId3v1Bytes, size - head_.end);
      tail_offset = size - tail_bytes;
    }
    const std::uint64_t room =
        kMaxId3libStreamBytes - std::min<std::uint64_t>(head_.size(), kMaxId3libStreamBytes);
    std::vector<Segment> segments = head_.segments();
    segments.push_back(Segment::File(tail_offset, std::min(tail_bytes, room)));
    return SplicedReader(std::move(segments), blocks_);
  }

  const platform::ReadOnlyFile& file_;
  mutable BlockReader blocks_;  // the readers' cache; a const link still fills it
  bool large_;
  WindowSkips skips_;
  Head head_;
};

// The fields id3lib's ID3v1 parse writes. Fields are copied one by one: copying a whole frame
// makes id3lib delete an iterator through a base class without a virtual destructor.
constexpr ID3_FieldID kV1Fields[] = {ID3FN_TEXTENC, ID3FN_TEXT, ID3FN_LANGUAGE, ID3FN_DESCRIPTION};

void CopyFields(const ID3_Frame& from, ID3_Frame* to) {
  for (ID3_FieldID id : kV1Fields) {
    const ID3_Field* source = from.GetField(id);
    ID3_Field* target = to->GetField(id);
    if (source != nullptr && target != nullptr) *target = *source;
  }
}

template <typename Frame>
std::vector<Frame*> WithId(std::vector<Frame*> frames, ID3_FrameID id) {
  frames.erase(std::remove_if(frames.begin(), frames.end(),
                              [id](const ID3_Frame* frame) { return frame->GetID() != id; }),
               frames.end());
  return frames;
}

// Undoes what id3lib's ID3v1 parse did to the ID3v2 frames. It rewrites the title, artist,
// album, year, track and genre frames it reads in place (UTF-16 text cut to seven bits), and
// every COMM description its search for its own comment reads; it changes frames in place and
// appends its comment (COMM "ID3v1 Comment") behind the others. So the ID3v2 frames of the
// merged tag line up with those of an ID3v2-only parse, one id at a time, and any frame beyond
// them was added from ID3v1: a value that fills a field the ID3v2 tag lacks. The ID3v1 comment
// is kept only then, as the plain comment (empty description); beside an ID3v2 comment it
// would be written into ID3v2 on the next save and come back on every later one.
void RestoreV2Frames(const FileView& view, ID3_Tag* tag, bool has_v2) {
  ID3_Tag v2_only;
  if (has_v2) view.LinkRepairFrames(&v2_only);
  for (ID3_FrameID id : kV1Frames) {
    const auto originals = WithId(FramesOf(static_cast<const ID3_Tag&>(v2_only)), id);
    const auto merged = WithId(FramesOf(tag), id);
    for (std::size_t i = 0; i < originals.size() && i < merged.size(); ++i) {
      // An empty ID3v2 text is a field the ID3v1 value may fill.
      if (!FieldUtf8(*originals[i], ID3FN_TEXT).empty()) CopyFields(*originals[i], merged[i]);
    }
  }
  const auto originals = WithId(FramesOf(static_cast<const ID3_Tag&>(v2_only)), ID3FID_COMMENT);
  const auto merged = WithId(FramesOf(tag), ID3FID_COMMENT);
  bool has_plain = false;
  for (std::size_t i = 0; i < originals.size() && i < merged.size(); ++i) {
    CopyFields(*originals[i], merged[i]);
    has_plain = has_plain || IsPlainComment(*originals[i]);
  }
  for (std::size_t i = originals.size(); i < merged.size(); ++i) {
    if (has_plain) {
      delete tag->RemoveFrame(merged[i]);
      continue;
    }
    if (ID3_Field* description = merged[i]->GetField(ID3FN_DESCRIPTION)) description->Set("");
    has_plain = true;
  }
}

}  // namespace

std::optional<Bytes> LeadingTagsShown(const std::wstring& path) {
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return std::nullopt;
  BlockReader blocks(file);
  const Head head = ReadHead(file, blocks);
  const std::vector<Segment> segments = head.segments();
  Bytes shown;
  if (!Segmented(segments, blocks).AppendTo(&shown, 0, head.size())) return std::nullopt;
  return shown;
}

LoadResult LoadFileTag(const std::wstring& path, ID3_Tag* tag, Mp3_Headerinfo* header,
                       std::vector<KeptFrame>* kept, WindowSkips skips) {
  LoadResult result;
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return result;
  result.opened = true;
  const FileView view(file, skips);
  const bool completed = view.Link(tag, static_cast<flags_t>(ID3TT_ALL));
  if (completed && view.audio_visible()) {
    if (const Mp3_Headerinfo* found = tag->GetMp3HeaderInfo()) {
      if (const std::optional<Id3libFigures> figures = view.ConfirmedFigures(*tag, *found)) {
        std::memcpy(header, found, sizeof *found);
        SetFigures(*figures, header);
        result.header_found = true;
      }
    }
  }
  if (tag->HasTagType(ID3TT_ID3V1)) RestoreV2Frames(view, tag, tag->HasTagType(ID3TT_ID3V2));
  if (kept != nullptr) {
    for (const CompressedFrame& frame : view.compressed()) {
      Bytes loaded = frame.given.empty() ? Bytes() : RenderParsedFrame(View(frame.given));
      kept->push_back(KeptFrame{std::move(loaded), frame.written});
    }
  }
  return result;
}

}  // namespace zolmp3::mp3info
