#include "tag_loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "block_reader.h"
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

// Bytes in segments (a tag rewritten in pieces), read by offset.
class Segmented {
 public:
  explicit Segmented(const std::vector<ByteView>& segments) : segments_(segments) {
    for (const ByteView segment : segments_) size_ += segment.size;
  }
  std::size_t size() const { return size_; }

  // Calls `visit` with the pieces of the `count` bytes from `offset` (within size()), in order.
  template <typename Visitor>
  void Visit(std::size_t offset, std::size_t count, Visitor visit) const {
    for (const ByteView segment : segments_) {
      if (count == 0) return;
      if (offset >= segment.size) {
        offset -= segment.size;
        continue;
      }
      const std::size_t step = std::min(count, segment.size - offset);
      visit(segment.Sub(offset, step));
      offset = 0;
      count -= step;
    }
  }

  void CopyTo(std::uint8_t* out, std::size_t offset, std::size_t count) const {
    Visit(offset, count, [&out](ByteView piece) {
      std::memcpy(out, piece.data, piece.size);
      out += piece.size;
    });
  }

  void AppendTo(Bytes* out, std::size_t offset, std::size_t count) const {
    Visit(offset, count, [out](ByteView piece) { Append(out, piece); });
  }

  bool AllZeroFrom(std::size_t offset) const {
    bool zero = true;
    Visit(offset, size_ - offset,
          [&zero](ByteView piece) { zero = zero && AllZero(piece.data, piece.size); });
    return zero;
  }

 private:
  const std::vector<ByteView>& segments_;
  std::size_t size_ = 0;
};

// The leading tags cut down to the frames the repair reads, so that a picture is not parsed a
// second time. Only one plain ID3v2.3 tag (no flags, well-formed frames, zero padding) is cut
// down; for anything else the caller uses the tags whole.
std::optional<Bytes> RepairFramesOnly(const std::vector<ByteView>& segments) {
  constexpr id3v2::FrameLayout kLayout = id3v2::kFrameLayoutV3;
  const Segmented head(segments);
  if (head.size() < id3v2::kHeaderBytes) return std::nullopt;
  Bytes kept(id3v2::kHeaderBytes);
  head.CopyTo(kept.data(), 0, kept.size());
  auto header = id3v2::ParseTagHeader(View(kept));
  if (!header || header->major != 3 || header->flags != 0 || TagEnd(*header) != head.size()) {
    return std::nullopt;
  }
  std::size_t at = id3v2::kHeaderBytes;
  std::uint8_t frame[kLayout.header_bytes()];
  while (head.size() - at >= kLayout.header_bytes()) {
    head.CopyTo(frame, at, sizeof frame);
    if (frame[0] == 0) break;
    if (!std::all_of(frame, frame + kLayout.id_bytes, id3v2::IsFrameIdByte)) return std::nullopt;
    const std::uint64_t size = id3v2::ReadFrameSize(ByteView{frame, sizeof frame}, 0, kLayout);
    if (size > head.size() - at - kLayout.header_bytes()) return std::nullopt;
    const std::size_t end = at + kLayout.header_bytes() + static_cast<std::size_t>(size);
    if (IsRepairFrame(frame)) head.AppendTo(&kept, at, end - at);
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

// The leading ID3v2 tags as id3lib is to see them. The usual single tag stays in the buffer it
// was read into (a tag may hold a large picture), rewritten in pieces that view it where its
// frames stay as they were; further tags are joined in `read_`.
class Head {
 public:
  std::vector<ByteView> segments() const {
    if (!rewritten_) return {BufferView(read_)};
    return rewritten_->Segments();
  }
  std::size_t size() const { return rewritten_ ? rewritten_->size() : read_.size(); }

  // The first `count` bytes of a tag as read.
  void Add(TagBuffer&& tag, std::size_t count) {
    if (size() == 0) {
      read_ = std::move(tag);
      read_.resize(count);
      return;
    }
    Join(count);
    read_.insert(read_.end(), tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(count));
  }

  // A tag as rewritten from `source`, whose bytes it may view.
  void Add(RewrittenTag&& rewritten, TagBuffer&& source) {
    if (size() == 0) {
      rewritten_ = std::move(rewritten);
      // Kept only where the rewrite views it; its bytes stay where they are.
      if (!rewritten_->viewed.empty()) read_ = std::move(source);
      return;
    }
    Join(rewritten.size());
    for (const ByteView segment : rewritten.Segments()) {
      read_.insert(read_.end(), segment.data, segment.data + segment.size);
    }
  }

  std::uint64_t end = 0;                    // file offset behind the last leading tag
  std::vector<CompressedFrame> compressed;  // of the tags rewritten

 private:
  // Makes read_ hold the head so far, with room for `more` bytes behind it.
  void Join(std::size_t more) {
    if (!rewritten_) return;
    TagBuffer joined;
    joined.reserve(rewritten_->size() + more);
    for (const ByteView segment : rewritten_->Segments()) {
      joined.insert(joined.end(), segment.data, segment.data + segment.size);
    }
    rewritten_.reset();
    read_ = std::move(joined);
  }

  TagBuffer read_;  // the tags as read, or the one tag that rewritten_ was made from
  std::optional<RewrittenTag> rewritten_;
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
  explicit FileView(const platform::ReadOnlyFile& file)
      : file_(file), blocks_(file), large_(file.size_bytes() > kMaxId3libStreamBytes) {
    head_ = ReadHead(file, blocks_);
  }

  const std::vector<CompressedFrame>& compressed() const { return head_.compressed; }

  // Whether id3lib sees the audio where it lies in the file.
  bool audio_visible() const { return !large_; }

  // Links `tag` to the leading tags alone, which are in memory, for the ID3v2 frames that the
  // repair of the ID3v1 merge reads (at least those).
  void LinkRepairFrames(ID3_Tag* tag) const {
    const std::vector<ByteView> head = head_.segments();
    const std::optional<Bytes> reduced = RepairFramesOnly(head);
    SplicedReader reader(reduced ? std::vector<ByteView>{View(*reduced)} : head, blocks_, head_.end,
                         0);
    tag->Link(reader, static_cast<flags_t>(ID3TT_ID3V2));
  }

  // Links `tag` to the view with the tag types `flags`; false when id3lib had to be stopped in a
  // loop (the tag then holds what it read before).
  bool Link(ID3_Tag* tag, flags_t flags) const {
    SplicedReader reader = Reader();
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
    return SplicedReader(head_.segments(), blocks_, tail_offset,
                         static_cast<std::uint32_t>(std::min(tail_bytes, room)));
  }

  const platform::ReadOnlyFile& file_;
  mutable BlockReader blocks_;  // the readers' cache; a const link still fills it
  bool large_;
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

LoadResult LoadFileTag(const std::wstring& path, ID3_Tag* tag, Mp3_Headerinfo* header,
                       std::vector<KeptFrame>* kept) {
  LoadResult result;
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return result;
  result.opened = true;
  const FileView view(file);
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
