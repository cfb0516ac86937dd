#include "frame_guard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "id3v2/frame_header.h"
#include "id3v2/inflate.h"
#include "id3v2/unsync.h"
#include "id3v2_walk.h"

namespace zolmp3::tag_library {
namespace {

using id3v2::ByteView;
using id3v2::InflateBudget;

// The flag bits set on a frame that fails, in each byte of ID3v2.3 and ID3v2.4 frame flags.
constexpr std::uint8_t kV3DiscardOnAlter = 0x80;
constexpr std::uint8_t kV4DiscardOnAlter = 0x40;
// Where a frame's two flag bytes lie behind its start.
constexpr std::size_t kFlagsAt = id3v2::kFrameLayoutV4.flags_offset();

// The two checks of a tag, in one walk: compressed frames within the caps of the tag's budget,
// chapter frames within the nesting limit.
class TagGuard final : public FrameVisitor {
 public:
  TagGuard(const id3v2::TagHeader& header, std::uint64_t tag_bytes)
      : header_(header), budget_(tag_bytes) {}

  bool Inflate(const CompressedFrame& frame, id3v2::Bytes* inflated) override {
    if (inflated == nullptr) {
      return id3v2::CompressedFrameFits(frame.id, frame.data, frame.declared, &budget_);
    }
    auto data = id3v2::InflateFrame(frame.id, frame.data, frame.declared, &budget_);
    if (!data) return false;
    *inflated = std::move(*data);
    return true;
  }
  void Hide(std::size_t offset, ByteView frame) override {
    hidden_.push_back(offset);
    const bool v4 = header_.major >= 4;
    // A frame its writer marked to discard when the tag is altered goes when TagLib alters it.
    if (frame[kFlagsAt] & (v4 ? kV4DiscardOnAlter : kV3DiscardOnAlter)) return;
    id3v2::Bytes kept(frame.data, frame.data + frame.size);
    // TagLib writes no unsynchronised tags: in ID3v2.4 the frame says it is on its own.
    if (v4 && (header_.flags & id3v2::kTagUnsync)) kept[kFlagsAt + 1] |= id3v2::kV4FrameUnsync;
    kept_.push_back(std::move(kept));
  }
  bool Descend(int depth) override { return depth <= kMaxFrameNesting; }

  // The tag's own frames to hide, in the walked body, in order.
  const std::vector<std::size_t>& hidden() const { return hidden_; }
  std::vector<id3v2::Bytes>& kept() { return kept_; }

 private:
  id3v2::TagHeader header_;
  InflateBudget budget_;
  std::vector<std::size_t> hidden_;
  std::vector<id3v2::Bytes> kept_;
};

}  // namespace

TagCheck CheckTagBody(const id3v2::TagHeader& header, ByteView body) {
  TagCheck check;
  TagGuard guard(header, id3v2::kHeaderBytes + std::uint64_t{body.size});
  switch (WalkTagFrames(header, body, &guard)) {
    case WalkEnd::kDone:
      break;
    case WalkEnd::kStopped:
      check.nesting = Nesting::kFramesTooDeep;
      return check;
    case WalkEnd::kTooComplex:
      check.nesting = Nesting::kTooComplex;
      return check;
  }
  std::vector<std::size_t> flags;  // both flag bytes of each hidden frame, in the walked body
  for (const std::size_t frame : guard.hidden()) {
    flags.push_back(frame + kFlagsAt);
    flags.push_back(frame + kFlagsAt + 1);
  }
  const bool resynced = ResynchronisesBody(header);
  const std::vector<std::size_t> at = resynced ? id3v2::RawOffsets(body, flags) : flags;
  if (at.size() != flags.size()) return check;
  const bool v4 = header.major >= 4;
  std::vector<BytePatch> patches;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::uint8_t bit = i % 2 == 0
                                 ? (v4 ? kV4DiscardOnAlter : kV3DiscardOnAlter)
                                 : (v4 ? id3v2::kV4FrameEncrypted : id3v2::kV3FrameEncrypted);
    const std::uint8_t value = static_cast<std::uint8_t>(body[at[i]] | bit);
    // A 0xFF made in front of a 0x00 would swallow that byte when the tag is resynchronised.
    if (resynced && value == 0xFF && body[at[i]] != 0xFF && at[i] + 1 < body.size &&
        body[at[i] + 1] == 0x00) {
      return check;
    }
    patches.push_back(BytePatch{at[i], value});
  }
  check.patches = std::move(patches);
  check.kept = std::move(guard.kept());
  return check;
}

std::optional<std::vector<BytePatch>> GuardTagBody(const id3v2::TagHeader& header, ByteView body) {
  return CheckTagBody(header, body).patches;
}

Nesting FrameNesting(ByteView body, std::uint8_t major, std::uint8_t flags) {
  const id3v2::TagHeader header{major, 0, flags, static_cast<std::uint32_t>(body.size)};
  return CheckTagBody(header, body).nesting;
}

TagLib::ByteVector FrameGuardView::readBlock(unsigned long length) {
  const long at = stream_->tell();
  TagLib::ByteVector block = stream_->readBlock(length);
  const std::optional<id3v2::TagHeader> header = std::exchange(header_, std::nullopt);
  if (header && at == body_at_ && length == header->body_size && !block.isEmpty()) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(block.data());
    const TagCheck check = CheckTagBody(*header, ByteView{bytes, block.size()});
    if (check.nesting != Nesting::kWithinLimits || !check.patches) {
      refused_ = true;
      if (refusal_ == Nesting::kWithinLimits) refusal_ = check.nesting;
      std::memset(bytes, 0, block.size());  // nothing of it reaches TagLib
    } else {
      for (const BytePatch& patch : *check.patches) bytes[patch.offset] = patch.value;
      if (at == static_cast<long>(id3v2::kHeaderBytes)) {
        kept_ = std::move(check.kept);
        kept_major_ = header->major;
      } else if (!check.kept.empty()) {
        hid_elsewhere_ = true;
      }
    }
  } else if (block.size() == id3v2::kHeaderBytes) {
    header_ = TagLibTagHeader(
        ByteView{reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
    body_at_ = at + static_cast<long>(id3v2::kHeaderBytes);
  }
  return block;
}

bool KeepFramesInLeadingTag(TagLib::IOStream* stream, const FrameGuardView& guard) {
  const std::vector<id3v2::Bytes>& frames = guard.kept_frames();
  if (frames.empty()) return true;
  stream->seek(0);
  TagLib::ByteVector head = stream->readBlock(id3v2::kHeaderBytes);
  std::optional<id3v2::TagHeader> header = id3v2::ParseTagHeader(
      ByteView{reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
  // TagLib writes ID3v2.4 for any version above 3, in the layout the frames have.
  constexpr std::uint8_t kLayoutFlags = id3v2::kTagUnsync | id3v2::kTagExtended | id3v2::kTagFooter;
  if (!header || header->major != std::min<std::uint8_t>(guard.kept_major(), 4) ||
      (header->flags & kLayoutFlags) != 0) {
    return false;
  }
  const TagLib::ByteVector body = stream->readBlock(header->body_size);
  if (body.size() != header->body_size) return false;
  const ByteView view{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  // Where TagLib's frames end and its padding starts.
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(header->major);
  std::size_t end = 0;
  while (view.size - end >= layout.header_bytes() && view[end] != 0) {
    end += layout.header_bytes() + id3v2::ReadFrameSize(view, end, layout);
    if (end > view.size) return false;
  }
  TagLib::ByteVector joined;
  for (const id3v2::Bytes& frame : frames) {
    joined.append(TagLib::ByteVector(reinterpret_cast<const char*>(frame.data()),
                                     static_cast<unsigned int>(frame.size())));
  }
  // Into the padding where it has room; in its place, the tag grown, where not.
  const std::size_t padding = view.size - end;
  const std::size_t replaced = std::min<std::size_t>(padding, joined.size());
  const std::uint64_t grown = std::uint64_t{header->body_size} + joined.size() - replaced;
  if (grown > id3v2::kMaxSyncsafe) return false;
  stream->insert(joined, static_cast<unsigned long>(id3v2::kHeaderBytes + end),
                 static_cast<unsigned long>(replaced));
  if (grown != header->body_size) {
    header->body_size = static_cast<std::uint32_t>(grown);
    const auto bytes = id3v2::TagHeaderBytes(*header);
    stream->seek(0);
    stream->writeBlock(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<unsigned int>(bytes.size())));
  }
  return true;
}

void FrameGuardView::writeBlock(const TagLib::ByteVector& data) {
  header_.reset();
  stream_->writeBlock(data);
}

void FrameGuardView::insert(const TagLib::ByteVector& data, unsigned long start,
                            unsigned long replace) {
  header_.reset();
  stream_->insert(data, start, replace);
}

void FrameGuardView::removeBlock(unsigned long start, unsigned long length) {
  header_.reset();
  stream_->removeBlock(start, length);
}

void FrameGuardView::truncate(long length) {
  header_.reset();
  stream_->truncate(length);
}

}  // namespace zolmp3::tag_library
