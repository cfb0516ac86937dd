#include "frame_guard.h"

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
  explicit TagGuard(std::uint64_t tag_bytes) : budget_(tag_bytes) {}

  bool Inflate(const CompressedFrame& frame, id3v2::Bytes* inflated) override {
    if (inflated == nullptr) {
      return id3v2::CompressedFrameFits(frame.id, frame.data, frame.declared, &budget_);
    }
    auto data = id3v2::InflateFrame(frame.id, frame.data, frame.declared, &budget_);
    if (!data) return false;
    *inflated = std::move(*data);
    return true;
  }
  void Hide(std::size_t offset) override { hidden_.push_back(offset); }
  bool Descend(int depth) override { return depth <= kMaxFrameNesting; }

  // The tag's own frames to hide, in the walked body, in order.
  const std::vector<std::size_t>& hidden() const { return hidden_; }

 private:
  InflateBudget budget_;
  std::vector<std::size_t> hidden_;
};

}  // namespace

TagCheck CheckTagBody(const id3v2::TagHeader& header, ByteView body) {
  TagCheck check;
  TagGuard guard(id3v2::kHeaderBytes + std::uint64_t{body.size});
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
    }
  } else if (block.size() == id3v2::kHeaderBytes) {
    header_ = TagLibTagHeader(
        ByteView{reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
    body_at_ = at + static_cast<long>(id3v2::kHeaderBytes);
  }
  return block;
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
