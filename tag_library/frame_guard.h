// Keeps TagLib from inflating a compressed ID3v2 frame past the caps of id3v2/inflate_limits.h,
// and from recursing into chapter frames nested past kMaxFrameNesting.
//
// TagLib 1.13 inflates every compressed frame it parses, without bound, and frames embedded in
// CHAP and CTOC frames too, and it descends into embedded frames by recursion, without a limit.
// As TagLib reads a tag's body, the frames are walked as TagLib walks them (id3v2_walk.h) and
// each compressed one is inflated under the caps, its bytes not kept. A top-level frame that
// fails (or holds an embedded frame that fails) is shown to TagLib with its encryption flag set,
// which TagLib reads as an opaque frame that it never inflates, and with its "discard on tag
// alter" flag set, which makes a TagLib save leave it out: it is neither inflated into memory
// nor written altered (a save of an MPEG file writes it back as it was, KeepFramesInLeadingTag).
// A tag nested too deep, or one whose flags cannot be set without changing how the rest of it
// reads (an unsynchronised ID3v2.3 tag whose flag byte would turn into 0xFF in front of 0x00),
// reaches TagLib as zeros, and the file is refused.
#ifndef ZOLMP3INFO_TAG_LIBRARY_FRAME_GUARD_H
#define ZOLMP3INFO_TAG_LIBRARY_FRAME_GUARD_H

#include <taglib/tiostream.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "id3v2/bytes.h"
#include "id3v2/tag_header.h"
#include "nesting.h"

namespace zolmp3::tag_library {

// One byte of a tag body as TagLib is to read it.
struct BytePatch {
  std::size_t offset;  // in the body, behind the tag header
  std::uint8_t value;
};

// What a tag's body is to TagLib.
struct TagCheck {
  Nesting nesting = Nesting::kWithinLimits;  // past a limit: the tag is not shown
  // The patches that keep TagLib from inflating past the caps (none when every compressed frame
  // fits); nullopt when the tag cannot be shown safely.
  std::optional<std::vector<BytePatch>> patches;
  // The tag's own frames hidden from TagLib, as a save keeps them: the bytes they were, in the
  // form for a tag without unsynchronisation (frames marked to discard when the tag is altered
  // are left out).
  std::vector<id3v2::Bytes> kept;
};

TagCheck CheckTagBody(const id3v2::TagHeader& header, id3v2::ByteView body);

// The patches of CheckTagBody alone.
std::optional<std::vector<BytePatch>> GuardTagBody(const id3v2::TagHeader& header,
                                                   id3v2::ByteView body);

// How deep the frames of an ID3v2 tag nest as TagLib parses them: `body` is the tag's bytes
// behind its 10-byte header (as far as the file holds them), `major` and `flags` the header's
// version and flags bytes.
Nesting FrameNesting(id3v2::ByteView body, std::uint8_t major, std::uint8_t flags);

// A stream over another (borrowed, it must outlive the view) through which TagLib reads every
// ID3v2 tag it parses, wherever it lies (MPEG, FLAC, TrueAudio, WAV and AIFF chunks), with the
// patches of CheckTagBody applied: TagLib reads a tag's 10-byte header and then its body right
// behind it, and that body is checked and patched as it is read, the only walk over its frames
// besides TagLib's own. Writes go through unchanged.
class FrameGuardView : public TagLib::IOStream {
 public:
  explicit FrameGuardView(TagLib::IOStream* stream) : stream_(stream) {}

  // True once a tag was read that cannot be shown safely; refusal() says why where it is a
  // limit.
  bool refused() const { return refused_; }
  Nesting refusal() const { return refusal_; }
  // The frames (TagCheck::kept) of the tag at the start of the stream, and its major version.
  const std::vector<id3v2::Bytes>& kept_frames() const { return kept_; }
  std::uint8_t kept_major() const { return kept_major_; }
  // Whether a tag was read with frames hidden from TagLib that kept_frames() does not hold (a
  // tag that does not start the stream: in a WAV or AIFF chunk, behind junk), which a save
  // through TagLib would therefore drop.
  bool hid_frames_elsewhere() const { return hid_elsewhere_; }

  TagLib::FileName name() const override { return stream_->name(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0,
              unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return stream_->readOnly(); }
  bool isOpen() const override { return stream_->isOpen(); }
  void seek(long offset, Position p = Beginning) override { stream_->seek(offset, p); }
  void clear() override { stream_->clear(); }
  long tell() const override { return stream_->tell(); }
  long length() override { return stream_->length(); }
  void truncate(long length) override;

 private:
  TagLib::IOStream* stream_;
  // The tag header read last and where its body starts, until anything else is read or written.
  std::optional<id3v2::TagHeader> header_;
  long body_at_ = -1;
  bool refused_ = false;
  Nesting refusal_ = Nesting::kWithinLimits;
  std::vector<id3v2::Bytes> kept_;
  std::uint8_t kept_major_ = 0;
  bool hid_elsewhere_ = false;
};

// Writes the frames `guard` kept from the leading tag back into the ID3v2 tag that TagLib wrote
// at the start of `stream` (a save leaves hidden frames out), as the bytes they were: into the
// tag's padding where it has room, else in place of the padding, the tag grown. False when the
// written tag is not one they fit (another version).
bool KeepFramesInLeadingTag(TagLib::IOStream* stream, const FrameGuardView& guard);

}  // namespace zolmp3::tag_library

#endif
